#pragma once
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tesset {

// One row of the list of protected places a front end shows.
struct ProtectedArea {
    enum class Level { always, unlessYouChoose, yours };

    std::filesystem::path url;
    std::string display;
    Level level = Level::always;
    std::string reason;
    bool exists = false;  // an entry exists at the path (a final link is not followed)

    // The level's raw value, ":" and the path ("always:/Users/ann/.ssh").
    std::string id() const;
    bool operator==(const ProtectedArea&) const = default;
};

std::string toString(ProtectedArea::Level level);
std::optional<ProtectedArea::Level> parseProtectedAreaLevel(std::string_view raw);

struct PathExplanation;

// Which places the engine must never touch, which only when the user chose a folder there, and where the
// user's project and cleanup folders are. A plain value: built once, read from any thread. Every decision
// compares keys (see `key`), never raw paths.
class ProtectionPolicy {
public:
    struct Area {
        std::string key;
        std::string display;
        bool operator==(const Area&) const = default;
    };

    // `allowed`, or blocked with a complete sentence saying why.
    struct Verdict {
        std::optional<std::string> blockedReason;

        static Verdict allowed() { return {}; }
        static Verdict blocked(std::string reason) { return {std::move(reason)}; }
        bool isAllowed() const { return !blockedReason.has_value(); }
        bool operator==(const Verdict&) const = default;
    };

    // Callers with no better lists pass `defaultSystemPrefixes()` and no application folders
    // ("/Applications" and the home folder's "Applications" are then used).
    ProtectionPolicy(std::filesystem::path home, std::vector<std::filesystem::path> additionalProtected,
                     std::vector<std::filesystem::path> projectRoots, std::vector<std::filesystem::path> cleanupRoots,
                     std::vector<std::string> systemPrefixes,
                     std::optional<std::vector<std::filesystem::path>> applicationFolders = std::nullopt);

    // Comparison key: standardised, links resolved (on the longest existing prefix of a missing path),
    // precomposed, lower-cased, no trailing "/" (the root stays "/").
    static std::string key(const std::filesystem::path& url);
    // Why a path can't be judged at all (a NUL character, a relative path, a "." or ".." component),
    // or absent. Every verdict on an item refuses such a path first.
    static std::optional<std::string> pathProblem(const std::filesystem::path& url);
    // Whether key `k` lies strictly inside key `folder` (`k` begins with `folder` and "/").
    static bool isInsideKey(std::string_view k, std::string_view folder);
    // The key of the entry `name` of the folder whose key is `folderKey`, judged where it lies (a link
    // is not followed): the folder's key, "/" and the folded name.
    static std::string childKey(std::string_view folderKey, std::string_view name);

    // The path for messages, with the home folder written "~".
    std::string display(const std::filesystem::path& url) const;
    // `display` of a path whose links are resolved already (as `Paths::resolvingLinks` gives it).
    std::string displayResolved(const std::string& real) const;
    // A copy in which `url` is one more never-touch folder.
    ProtectionPolicy adding(const std::filesystem::path& url) const;
    // The always-protected and the default places under the home folder, then the user's folders.
    std::vector<std::filesystem::path> protectedPaths() const;
    // The protected places for display, the user's first; reads the disk.
    std::vector<ProtectedArea> areas() const;

    // Verdicts.
    Verdict check(const std::filesystem::path& url, bool asProjectItem = false, bool asPersonalFile = false) const;
    Verdict checkPicked(const std::filesystem::path& url) const;
    // The same with the processor kind given: `isAppleSilicon` is asked only when it matters.
    Verdict checkPicked(const std::filesystem::path& url, const std::function<bool()>& isAppleSilicon) const;
    // What a caller listing a folder already knows of each entry, so that judging it reads nothing
    // more: the folder's key, the entry's `childKey` (a link's too) and its real place (the folder's
    // real path, "/" and the name). Views into the caller's strings.
    struct KnownPlace {
        std::string_view parentKey;
        std::string_view key;
        std::string_view location;
    };
    // checkPicked(url) with the place already known; the same verdict when `known` is right for `url`.
    Verdict checkPicked(const std::filesystem::path& url, const KnownPlace& known) const;
    Verdict checkPicked(const std::filesystem::path& url, const KnownPlace& known,
                        const std::function<bool()>& isAppleSilicon) const;
    // A copy for judging the entries directly inside the folder whose key is `folderKey`, with the
    // verdicts this policy gives them: it keeps only the areas around that folder or inside it, so
    // each entry is compared with those alone. Wrong for anything else.
    ProtectionPolicy forEntriesOf(std::string_view folderKey) const;
    PathExplanation explain(const std::filesystem::path& url) const;
    // Whether the path lies below the home folder but a folder on the way is a symbolic link (or the
    // item is one), so the item really lies elsewhere than its path says.
    bool leadsOutOfItsFolder(const std::filesystem::path& url) const;
    std::optional<std::string> projectFolderProblem(const std::filesystem::path& url) const;
    std::optional<std::string> cleanupFolderProblem(const std::filesystem::path& url) const;
    std::optional<std::string> privateFolder(const std::filesystem::path& url) const;
    bool holdsOtherData(const std::filesystem::path& url) const;
    bool shouldSkipWhileSearching(const std::filesystem::path& url, const std::filesystem::path& root) const;
    // The same for a folder whose key is `k`, searched from the folder whose key is `rootKey`.
    bool shouldSkipKeyWhileSearching(std::string_view k, std::string_view rootKey) const;
    bool isCloudSynced(const std::filesystem::path& url) const;
    // `isCloudSynced` of a path whose links are resolved already.
    bool isCloudSyncedResolved(const std::string& real) const;
    bool isAppLibraryFolder(const std::filesystem::path& url) const;

    // Operations on keys, for callers that already hold one. `allowingArchivedBackup` lets a whole archived
    // device backup (see `isArchivedDeviceBackup`) past the device-backups area; the caller must already
    // know that the device's current backup is complete and newer.
    std::optional<std::string> hardOrUserBlock(std::string_view key, bool includingContainers,
                                               bool allowingArchivedBackup) const;
    std::optional<Area> defaultArea(std::string_view key) const;
    // The key names a folder directly inside this home's device-backups folder whose name is an archive's.
    bool isArchivedDeviceBackup(std::string_view key) const;

    const std::filesystem::path& home() const { return home_; }
    const std::vector<std::filesystem::path>& userProtected() const { return userProtected_; }
    const std::vector<std::filesystem::path>& projectRoots() const { return projectRoots_; }
    const std::vector<std::filesystem::path>& cleanupRoots() const { return cleanupRoots_; }
    const std::vector<std::filesystem::path>& foldersNeverEntered() const { return foldersNeverEntered_; }
    const std::vector<std::filesystem::path>& applicationFolders() const { return applicationFolders_; }
    const std::string& homeKey() const { return homeKey_; }
    const std::vector<Area>& hardAreas() const { return hardAreas_; }
    const std::vector<Area>& defaultAreas() const { return defaultAreas_; }
    const std::vector<Area>& userAreas() const { return userAreas_; }
    const std::vector<std::string>& projectKeys() const { return projectKeys_; }
    const std::vector<std::string>& cleanupKeys() const { return cleanupKeys_; }
    const std::set<std::string, std::less<>>& structuralKeys() const { return structuralKeys_; }
    const std::vector<std::string>& systemPrefixes() const { return systemPrefixes_; }

    // Fixed tables; paths are relative to the home folder.
    static const std::vector<std::string>& hardProtectedHomeRelative();  // own rows, then the AI tools' rows
    static const std::vector<std::string>& aiToolStateHomeRelative();
    static const std::map<std::string, std::string>& alwaysReasons();
    static const std::vector<std::string>& defaultProtectedHomeRelative();
    static const std::map<std::string, std::string>& unlessReasons();
    static const std::vector<std::string>& cloudFolderPrefixes();
    static const std::vector<std::string>& structuralHomeRelative();
    static const std::vector<std::string>& defaultSystemPrefixes();
    // This system's own system folders, refused as project or cleanup folders beside `systemPrefixes`:
    // those refused with everything inside, and those refused only themselves (they hold the
    // accounts' homes and the mounted drives).
    static const std::vector<std::string>& hostSystemPrefixes();
    static const std::vector<std::string>& hostSystemFolders();
    static const std::set<std::string, std::less<>>& appDataFolderNames();
    static const std::vector<std::string>& appLibraryFoldersHomeRelative();

    bool operator==(const ProtectionPolicy&) const = default;

private:
    // The key of a path whose links are already resolved.
    static std::string keyOfResolved(const std::string& resolved);
    bool cloudSyncedKey(std::string_view k) const;
    std::filesystem::path homeFolder(std::string_view relative) const;
    std::vector<std::string> cloudNamedFolders() const;
    bool archivedBackupMayGo(std::string_view key, const std::function<std::string_view()>& location) const;
    // `credentialNamed`: the item's name (and size) look like a key file's.
    Verdict judgePicked(std::string_view name, bool credentialNamed, std::string_view parentKey, std::string_view key,
                        const std::function<std::string_view()>& location,
                        const std::function<bool()>& isAppleSilicon) const;
    std::optional<std::string> folderProblem(const std::filesystem::path& url) const;
    bool reallyInsideHome(std::string_view location) const;
    bool reallyInsideAny(std::string_view k, std::string_view location, const std::vector<std::string>& keys,
                         const std::vector<std::string>& paths) const;

    std::filesystem::path home_;
    std::vector<std::filesystem::path> userProtected_;
    std::vector<std::filesystem::path> projectRoots_;
    std::vector<std::filesystem::path> cleanupRoots_;
    std::vector<std::filesystem::path> foldersNeverEntered_;
    std::vector<std::filesystem::path> applicationFolders_;
    std::vector<std::string> applicationKeys_;  // same order as the folders
    std::string homeKey_;
    std::vector<Area> hardAreas_;
    std::vector<Area> defaultAreas_;
    std::vector<Area> userAreas_;
    std::vector<std::string> projectKeys_;
    std::vector<std::string> cleanupKeys_;
    std::set<std::string, std::less<>> structuralKeys_;
    // Made once from the home's key: its device-backups folder, the start of what lies in and
    // below its backups folder, and of what lies below its Library.
    std::string mobileSyncKey_;
    std::string backupsPrefix_;
    std::string libraryPrefix_;
    std::vector<std::string> systemPrefixes_;
    // Real paths (links resolved, case kept) of the home folder and the roots, same order as the keys:
    // keys are lower-cased, so an allowance by place is confirmed on these.
    std::string homePath_;
    std::vector<std::string> projectPaths_;
    std::vector<std::string> cleanupPaths_;
};

// Why a path would or would not be moved, in the three roles an item can have.
struct PathExplanation {
    std::filesystem::path url;
    ProtectionPolicy::Verdict asCache;
    ProtectionPolicy::Verdict asProjectItem;
    ProtectionPolicy::Verdict asPersonalFile;

    bool neverMoved() const;
    std::optional<std::string> reason() const;
    std::vector<std::string> allowedAs() const;
    std::string allowedSummary() const;
    bool operator==(const PathExplanation&) const = default;
};

}  // namespace tesset
