#pragma once
#include "core/finders/old_item.h"
#include "core/foundation/iso_date.h"

#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tesset {

class ProtectionPolicy;

// How far the old-files scan looks: the user's own files, or everywhere (Library, hidden items, apps).
enum class OldFilesScope { yourFiles, everywhere };
std::string toString(OldFilesScope scope);
std::optional<OldFilesScope> parseOldFilesScope(std::string_view raw);
const std::vector<OldFilesScope>& allOldFilesScopes();

// The in-memory picture behind the Old files view: every folder under the roots, every large file,
// and the installed apps, with sizes (allocated bytes) and dates (seconds since 1970, whole; a
// missing date is -infinity). Folders and files are flat lists addressed by 32-bit indexes: a
// folder's children are one contiguous run of larger indexes, its recorded files one run of `files`.
struct AgeIndex {
    static constexpr double noDate = -std::numeric_limits<double>::infinity();

    // Folder flag bits.
    static constexpr uint8_t package = 0x01;
    static constexpr uint8_t holdsGit = 0x02;
    static constexpr uint8_t hidden = 0x04;
    static constexpr uint8_t credentials = 0x08;
    static constexpr uint8_t unreadable = 0x10;
    static constexpr uint8_t root = 0x20;
    static constexpr uint8_t credentialNamed = 0x40;
    static constexpr uint8_t repository = 0x80;
    static constexpr uint8_t rolledUp = repository | unreadable | credentials;

    struct Folder {
        std::string name;  // a root's full canonical path, else one path component
        int32_t parent = -1;
        uint8_t flags = 0;
        int64_t bytes = 0;
        int32_t files = 0;
        double used = noDate;
        double modified = noDate;
        int32_t firstChild = 0;
        int32_t childCount = 0;
        int32_t firstFile = 0;
        int32_t fileRecords = 0;
        bool operator==(const Folder&) const = default;
    };

    struct File {
        std::string name;
        int32_t folder = 0;
        int64_t bytes = 0;
        double used = noDate;
        double modified = noDate;
        double opened = noDate;
        bool operator==(const File&) const = default;
    };

    struct App {
        std::filesystem::path url;  // canonical path of the bundle
        int64_t bytes = 0;
        int64_t files = 0;
        double used = noDate;
        double opened = noDate;
        double modified = noDate;
        bool operator==(const App&) const = default;
    };

    // The home folder itself, a folder inside it, a folder on its device, or another device.
    enum class RootKind { home, folder, shared, drive };

    struct Root {
        std::filesystem::path url;
        RootKind kind = RootKind::folder;
        int32_t index = 0;
        bool operator==(const Root&) const = default;
    };

    std::vector<Folder> folders;
    std::vector<File> files;
    std::vector<App> apps;
    std::map<int32_t, double> opened;  // folder index to the newest opening inside it
    std::vector<Root> roots;
    std::vector<std::filesystem::path> applicationFolders;
    OldFilesScope scope = OldFilesScope::yourFiles;
    std::filesystem::path home;
    Date scannedAt = IsoDate::now();
    bool spotlightAnswered = false;
    int64_t unreadableFolders = 0;
    bool stopped = false;

    AgeIndex(OldFilesScope scope, std::filesystem::path home) : scope(scope), home(std::move(home)) {}

    int64_t folderCount() const { return static_cast<int64_t>(folders.size()); }
    int64_t fileCount() const;
    int64_t bytes() const;

    // Rolls sizes, counts, dates and the flags 0x98 up the tree in one backward pass; once, after the walk.
    void finish();
    // Folds in opening dates keyed by path (as the metadata index reports them); after finish().
    void attribute(const std::map<std::string, double>& opened);
    // What has gone untouched since `untouchedSince` and is at least `minimumBytes`, largest first.
    // A package or repository is offered only whole; a credential-named folder never.
    std::vector<OldItem> items(Date untouchedSince, int64_t minimumBytes, const ProtectionPolicy& policy) const;

    // "/private" in front of paths in /var, /tmp and /etc, as the system reports them.
    static std::string realPath(std::string_view path);
    // ASCII letters lowered in an ASCII path; otherwise NFC, lower-cased.
    static std::string key(std::string_view path);

    bool operator==(const AgeIndex&) const = default;
};

}  // namespace tesset
