#pragma once
#include "core/scan/found_files.h"
#include "core/foundation/file_facts.h"
#include "core/foundation/installed_apps.h"
#include "core/foundation/iso_date.h"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tesset {

class CancelFlag;
class CommandRunning;
class ProtectionPolicy;

namespace platform {
class Spotlight;
}

// Finds files that only serve to install something, and says whether their app is here already.
struct InstallerFinder {
    std::vector<InstalledApp> apps;
    std::shared_ptr<const CommandRunning> runner;  // runs zipinfo
    const platform::Spotlight* spotlight;           // last-opened dates; the system's index by default

    InstallerFinder(std::vector<InstalledApp> apps, std::shared_ptr<const CommandRunning> runner);

    // Lower-case extension to kind; "zip" is not in it (a zip counts only with an app at its top).
    static const std::map<std::string, InstallerKind>& extensions();

    // Every installer under the roots, largest first; each once even when roots overlap.
    std::vector<InstallerFile> find(const std::vector<std::filesystem::path>& roots, const ProtectionPolicy& policy,
                                    const CancelFlag* cancel, Date now) const;
    // The app (without ".app") a zip of at least 1,000,000 bytes holds at its top; never opens a
    // cloud-only file.
    std::optional<std::string> zippedAppName(const std::filesystem::path& url) const;
    // Facts of a package folder (its size is the tree's allocated bytes); absent for anything else.
    static std::optional<FileFacts> packageFacts(const std::filesystem::path& url);
    InstallerFile describe(const std::filesystem::path& url, InstallerKind kind, const FileFacts& facts,
                           const std::optional<std::string>& appNameInside, Date now) const;
    // When the file was last opened, unless that "use" was the download being written (within 60 s
    // of its creation).
    static std::optional<Date> lastOpened(const std::filesystem::path& url);
    static std::optional<Date> lastOpened(const std::filesystem::path& url, const platform::Spotlight& spotlight);
};

}  // namespace tesset
