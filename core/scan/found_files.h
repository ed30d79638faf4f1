#pragma once
// What the file finders find, kept low so that the space plans can read them.
#include "core/foundation/file_facts.h"
#include "core/foundation/installed_apps.h"
#include "core/foundation/iso_date.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tesset {

// A large personal file left alone for a while.
struct BigFile {
    std::filesystem::path url;
    FileFacts facts;
    std::optional<Date> lastOpened;  // what the date source said
    Date idleSince;                  // lastOpened, else the later of arrival and last change

    std::string id() const { return url.string(); }
    bool operator==(const BigFile&) const = default;
};

// What an installer file is; the raw text is the case name.
enum class InstallerKind { diskImage, package, xip, zippedApp, windowsInstaller, unfinishedDownload };
std::string toString(InstallerKind kind);
std::optional<InstallerKind> parseInstallerKind(std::string_view raw);
// "Disk image", "Installer package", ...
std::string title(InstallerKind kind);

// One installer found on disk, with whether its app is installed.
struct InstallerFile {
    std::filesystem::path url;  // a file, or a package folder
    InstallerKind kind = InstallerKind::diskImage;
    FileFacts facts;
    std::optional<InstalledApp> installedApp;
    std::optional<std::string> installerVersion;
    std::optional<Date> lastOpened;
    bool suggested = false;
    std::string status;  // one sentence for the user

    std::string id() const { return url.string(); }
    bool operator==(const InstallerFile&) const = default;
};

}  // namespace tesset
