/*
 * Holds the tables of protected places and turns them, with the folders the caller names, into
 * keys that can be compared as text. A key is a path with its links resolved, its letters folded
 * and its trailing slashes gone. The constructor works the keys out once, beside the unfolded
 * paths needed for display; `adding` and `forEntriesOf` return changed copies and leave the policy
 * itself as it was. `areas` and `protectedPaths` go back to the tables and the caller's own paths
 * instead of the keys.
 */
#include "core/foundation/protection_policy.h"

#include "core/foundation/device_backups.h"
#include "core/foundation/file_system.h"
#include "core/foundation/paths.h"
#include "core/foundation/text.h"
#include "core/foundation/enum_table.h"

#include <algorithm>
#include <sys/stat.h>
#include <utility>

namespace tesset {

namespace {

// One table entry: a path relative to the home folder and the reason shown for it. Keeping them
// together lets the path list and the reason map be built from the same rows.
struct Row {
    const char* path;
    const char* reason;
};

constexpr Row kHardRows[] = {
    {".ssh", "SSH keys"},
    {".gnupg", "GPG keys"},
    {".aws", "AWS credentials"},
    {".config", "Settings and tokens for many command-line tools"},
    {".kube", "Kubernetes credentials"},
    {".docker", "Docker's settings and sign-in"},
    {".Trash", "The Trash itself"},
    {"Applications", "Your own apps"},
    {"Parallels", "Parallels virtual machines"},
    {"VirtualBox VMs", "VirtualBox virtual machines"},
    {"Library/Mail", "Mail's messages"},
    {"Library/Messages", "Messages history"},
    {"Library/Keychains", "Keychains with your passwords"},
    {"Library/Photos", "Photos libraries"},
    {"Library/Application Support/MobileSync",
     "iPhone and iPad backups. Only an archived copy, whole, can be offered, for you to choose, while that "
     "device's current backup stays"},
    {"Library/Containers/com.apple.mail", "Mail's data"},
    {"Library/Containers/com.apple.MobileSMS", "Messages data"},
    {"Library/Containers/com.docker.docker", "Docker's disk image: images, containers and volumes"},
    {"Library/Containers/com.utmapp.UTM", "UTM virtual machines"},
    {"Library/Group Containers/group.com.apple.mail", "Mail's data"},
    {"Library/Application Support/Google/DriveFS", "Google Drive's local store, with what it hasn't uploaded yet"},
};

constexpr const char* kAIToolReason = "An AI coding tool's conversations, memory and settings";

constexpr Row kDefaultRows[] = {
    {"Desktop", "Your files"},
    {"Documents", "Your files"},
    {"Downloads", "Your downloads"},
    {"Movies", "Your videos"},
    {"Music", "Your music"},
    {"Pictures", "Your photos and pictures"},
    {"Public", "Files you share"},
    {"iCloud Drive", "Synced with iCloud"},
    {"Library/Mobile Documents", "iCloud Drive's files"},
    {"Library/CloudStorage", "Cloud folders such as Dropbox, OneDrive and Google Drive"},
};

// A lone "/" stays, so the root never turns into an empty text.
std::string stripTrailingSlashes(std::string text) {
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

// The place of a level in the list that `areas` returns: the user's own first, then those always
// protected, then those the user may choose. It is kept apart from the enum's own values, so
// reordering the enum doesn't reorder the list.
int levelRank(ProtectedArea::Level level) {
    switch (level) {
        case ProtectedArea::Level::yours: return 0;
        case ProtectedArea::Level::always: return 1;
        case ProtectedArea::Level::unlessYouChoose: return 2;
    }
    return 3;
}

}  // namespace

namespace {
using Level = ProtectedArea::Level;
// One table serves both directions, so what `toString` writes `parseProtectedAreaLevel` can read.
// These texts also begin every area's id, so changing one changes those ids.
constexpr auto levels =
    enumTable<Level>({{Level::always, "always"}, {Level::unlessYouChoose, "unlessYouChoose"}, {Level::yours, "yours"}});
}  // namespace

std::string toString(ProtectedArea::Level level) { return levels.raw(level); }
std::optional<ProtectedArea::Level> parseProtectedAreaLevel(std::string_view raw) { return levels.parse(raw); }

// The level is part of the id because one folder can be listed at two levels, once from a table
// and once by the user. "/a" and "/a/" give the same id at the same level.
std::string ProtectedArea::id() const { return toString(level) + ":" + stripTrailingSlashes(url.string()); }

// Tables.

const std::vector<std::string>& ProtectionPolicy::aiToolStateHomeRelative() {
    // Only the named parts of ".cursor" are listed, so the rest of that folder gets no area from
    // this table.
    static const std::vector<std::string> paths{".claude",
                                                ".claude.json",
                                                ".codex",
                                                ".gemini",
                                                ".continue",
                                                ".codeium",
                                                ".kiro",
                                                ".aider",
                                                ".copilot",
                                                ".cline",
                                                ".cursor/rules",
                                                ".cursor/projects",
                                                ".cursor/chats",
                                                ".cursor/commands",
                                                ".cursor/mcp.json",
                                                "Library/Application Support/Claude",
                                                "Library/Application Support/Cursor",
                                                "Library/Application Support/Windsurf"};
    return paths;
}

namespace {

template <size_t N>
std::vector<std::string> pathsOf(const Row (&rows)[N], const std::vector<std::string>& more = {}) {
    std::vector<std::string> out;
    for (const auto& row : rows) out.emplace_back(row.path);
    out.insert(out.end(), more.begin(), more.end());
    return out;
}

// `emplace` keeps the first entry for a path, so a path in both `rows` and `more` keeps its row's
// own reason and not `moreReason`.
template <size_t N>
std::map<std::string, std::string> reasonsOf(const Row (&rows)[N], const std::vector<std::string>& more = {},
                                             const char* moreReason = "") {
    std::map<std::string, std::string> out;
    for (const auto& row : rows) out.emplace(row.path, row.reason);
    for (const auto& p : more) out.emplace(p, moreReason);
    return out;
}

}  // namespace

// The AI tools' paths come after the table's rows and are protected at the same level.
// `alwaysReasons` joins the same two sources; a path added to only one of the functions would show
// up in `areas` with the fallback reason or not at all.
const std::vector<std::string>& ProtectionPolicy::hardProtectedHomeRelative() {
    static const std::vector<std::string> paths = pathsOf(kHardRows, aiToolStateHomeRelative());
    return paths;
}

const std::map<std::string, std::string>& ProtectionPolicy::alwaysReasons() {
    static const std::map<std::string, std::string> reasons =
        reasonsOf(kHardRows, aiToolStateHomeRelative(), kAIToolReason);
    return reasons;
}

const std::vector<std::string>& ProtectionPolicy::defaultProtectedHomeRelative() {
    static const std::vector<std::string> paths = pathsOf(kDefaultRows);
    return paths;
}

const std::map<std::string, std::string>& ProtectionPolicy::unlessReasons() {
    static const std::map<std::string, std::string> reasons = reasonsOf(kDefaultRows);
    return reasons;
}

const std::vector<std::string>& ProtectionPolicy::cloudFolderPrefixes() {
    // Compared as prefixes with a folded name, so entries must be written in folded form. A longer
    // name, such as one with an account after the service, still matches.
    static const std::vector<std::string> prefixes{"dropbox",      "box", "onedrive", "google drive",
                                                   "creative cloud files", "pcloud drive"};
    return prefixes;
}

const std::vector<std::string>& ProtectionPolicy::structuralHomeRelative() {
    // Each folder becomes a single key in `structuralKeys_`. Having "Library" there doesn't bring
    // in "Library/Caches", which is why every level is listed by itself.
    static const std::vector<std::string> paths{"Library",
                                                "Library/Caches",
                                                "Library/Developer",
                                                "Library/Developer/Xcode",
                                                "Library/Developer/CoreSimulator",
                                                "Library/Application Support",
                                                "Library/Containers",
                                                "Library/Group Containers",
                                                "Library/Preferences",
                                                "Library/LaunchAgents",
                                                "Library/Logs",
                                                "Library/Android",
                                                "Library/Android/sdk"};
    return paths;
}

const std::vector<std::string>& ProtectionPolicy::defaultSystemPrefixes() {
    static const std::vector<std::string> prefixes{"/system", "/library", "/usr",  "/bin", "/sbin",
                                                   "/private", "/cores",  "/applications", "/opt", "/etc",
                                                   "/var",    "/tmp",     "/dev",  "/users"};
    return prefixes;
}

const std::vector<std::string>& ProtectionPolicy::hostSystemPrefixes() {
    static const std::vector<std::string> prefixes{"/proc", "/sys", "/boot", "/run", "/srv", "/etc", "/var", "/usr",
                                                   "/opt",  "/bin", "/sbin", "/dev", "/lib", "/lib32", "/lib64",
                                                   "/libx32"};
    return prefixes;
}

const std::vector<std::string>& ProtectionPolicy::hostSystemFolders() {
    static const std::vector<std::string> folders{"/home", "/root", "/mnt", "/media"};
    return folders;
}

const std::set<std::string, std::less<>>& ProtectionPolicy::appDataFolderNames() {
    // The transparent `std::less<>` allows lookups with a string_view without building a string
    // first.
    static const std::set<std::string, std::less<>> names{"local storage", "indexeddb", "attachments.noindex", "tdata",
                                             "resolve disk database"};
    return names;
}

const std::vector<std::string>& ProtectionPolicy::appLibraryFoldersHomeRelative() {
    static const std::vector<std::string> paths{"Music/Music", "Music/iTunes", "Movies/TV"};
    return paths;
}

// Model.

std::string ProtectionPolicy::key(const std::filesystem::path& url) {
    const std::string& path = url.native();
    // Every system call would stop at a NUL, and a relative path depends on where the caller stands:
    // such a path gets a key that no real key equals, lies inside or contains.
    if (!path.starts_with("/") || path.find('\0') != std::string::npos) return std::string(1, '\0') + path;
    // Links are resolved before the letters are folded: the folded text may no longer name
    // anything on a case-sensitive volume, and its links would go unfollowed.
    return keyOfResolved(Paths::resolvingLinks(path));
}

// For callers that hold a resolved path already and can spare the disk access. Given an unresolved
// path, it returns a key for the link's own place and not for where the link leads.
std::string ProtectionPolicy::keyOfResolved(const std::string& resolved) {
    return stripTrailingSlashes(Text::foldKey(resolved));
}

// Judges the text alone, without touching the disk, and reports the first problem found, or
// nothing when there is none. It is stricter than `key`, which resolves a path holding "." or ".."
// where this one refuses it.
std::optional<std::string> ProtectionPolicy::pathProblem(const std::filesystem::path& url) {
    const std::string& path = url.native();
    if (path.find('\0') != std::string::npos)
        return "Its path holds a NUL character, which would make the system act on another path.";
    // An empty path ends here too.
    if (!path.starts_with("/")) return "Its path doesn't start at the top of the disk.";
    if (Paths::hasDotComponent(path))
        return "Its path holds \".\" or \"..\", so where it leads can't be judged safely.";
    return std::nullopt;
}

// Makes an entry's key from its folder's key without asking the disk, which suits a walk over many
// entries. `folderKey` must already be a key. The name isn't resolved, so an entry that is a link
// gets the key of its own place, not its target's.
std::string ProtectionPolicy::childKey(std::string_view folderKey, std::string_view name) {
    std::string k(folderKey);
    // The root's key already ends in "/"; a second one would give "//name", which equals no
    // resolved key.
    if (k != "/") k += '/';
    k += Text::foldKey(name);
    return k;
}

// Strictly inside: a key isn't inside itself. The separator test keeps "/a/bc" out of "/a/b",
// because the character at index 4 is "c". Both arguments must be keys, since nothing is folded or
// resolved here.
bool ProtectionPolicy::isInsideKey(std::string_view k, std::string_view folder) {
    return k.size() > folder.size() && k.starts_with(folder) && k[folder.size()] == '/';
}

std::filesystem::path ProtectionPolicy::homeFolder(std::string_view relative) const {
    return std::filesystem::path(Paths::join(home_.native(), relative));
}

// Reads the home folder anew at each call, so `areas` shows the cloud folders there at that
// moment, while the constructor's lists keep those it found.
std::vector<std::string> ProtectionPolicy::cloudNamedFolders() const {
    std::vector<std::string> cloud;
    for (const auto& name : FileSystem::childNames(home_)) {
        const std::string folded = Text::foldKey(name);
        for (const auto& prefix : cloudFolderPrefixes()) {
            if (folded.starts_with(prefix)) {
                // The name goes in as it is spelled on disk, not folded, because paths are built
                // from it. The `break` keeps a name that matches two prefixes from being listed
                // twice.
                cloud.push_back(name);
                break;
            }
        }
    }
    return cloud;
}

ProtectionPolicy::ProtectionPolicy(std::filesystem::path home, std::vector<std::filesystem::path> additionalProtected,
                                   std::vector<std::filesystem::path> projectRoots,
                                   std::vector<std::filesystem::path> cleanupRoots,
                                   std::vector<std::string> systemPrefixes,
                                   std::optional<std::vector<std::filesystem::path>> applicationFolders)
    : home_(std::move(home)),
      userProtected_(std::move(additionalProtected)),
      projectRoots_(std::move(projectRoots)),
      cleanupRoots_(std::move(cleanupRoots)),
      systemPrefixes_(std::move(systemPrefixes)) {
    // An absent list means the two usual folders, while an empty list that was passed in stays
    // empty and means none.
    applicationFolders_ = applicationFolders ? std::move(*applicationFolders)
                                             : std::vector<std::filesystem::path>{"/Applications",
                                                                                  homeFolder("Applications")};
    for (const auto& folder : applicationFolders_) applicationKeys_.push_back(key(folder));
    for (const auto& root : cleanupRoots_) {
        // The key and the path of one root share an index in the two lists. `forEntriesOf` relies
        // on that, so add to both or to neither.
        cleanupKeys_.push_back(key(root));
        cleanupPaths_.push_back(Paths::resolvingLinks(root.native()));
    }
    // The next three members are built from this key and must come after it. Their own text is in
    // lower case to match folded keys. Two of them end in "/", so as prefixes they match what lies
    // inside the folder but not the folder itself.
    homeKey_ = key(home_);
    mobileSyncKey_ = homeKey_ + "/library/application support/mobilesync";
    backupsPrefix_ = homeKey_ + "/" + Text::lowercased(DeviceBackups::folder) + "/";
    libraryPrefix_ = homeKey_ + "/library/";
    // Kept unfolded, unlike the key, because `displayResolved` compares it with real paths and
    // cuts the remainder out for the user to read.
    homePath_ = Paths::resolvingLinks(home_.native());
    for (const auto& relative : hardProtectedHomeRelative())
        hardAreas_.push_back({key(homeFolder(relative)), "~/" + relative});
    // Read once and used for both lists below, so that the default areas and the folders never
    // entered name the same cloud folders even if the home folder changes meanwhile.
    const std::vector<std::string> cloud = cloudNamedFolders();
    for (const auto& relative : defaultProtectedHomeRelative())
        defaultAreas_.push_back({key(homeFolder(relative)), "~/" + relative});
    for (const auto& name : cloud) defaultAreas_.push_back({key(homeFolder(name)), "~/" + name});
    for (const auto* list : {&hardProtectedHomeRelative(), &defaultProtectedHomeRelative(), &cloud})
        for (const auto& relative : *list) foldersNeverEntered_.push_back(homeFolder(relative));
    for (const auto& url : userProtected_) {
        foldersNeverEntered_.push_back(url);
        userAreas_.push_back({key(url), stripTrailingSlashes(url.string())});
    }
    for (const auto& root : projectRoots_) {
        projectKeys_.push_back(key(root));
        projectPaths_.push_back(Paths::resolvingLinks(root.native()));
    }
    for (const auto& relative : structuralHomeRelative()) structuralKeys_.insert(key(homeFolder(relative)));
}

// Resolves links first, so a folder reached through a link is shown at its real place.
// `displayResolved` does the rest and needs a path already resolved.
std::string ProtectionPolicy::display(const std::filesystem::path& url) const {
    return displayResolved(Paths::resolvingLinks(url.native()));
}

std::string ProtectionPolicy::displayResolved(const std::string& path) const {
    // The home's real path was worked out when the policy was made.
    if (path == homePath_) return "~";
    // With a home of "/Users/me", "/Users/me/Docs" becomes "~/Docs". "/Users/me2" stays whole,
    // because its character at index 9 is "2" and not "/".
    if (path.size() > homePath_.size() && path.starts_with(homePath_) && path[homePath_.size()] == '/')
        return "~" + path.substr(homePath_.size());
    return path;
}

// Three lists describe the user's folders, and all three have to grow together: the paths for
// `areas` and `protectedPaths`, the folders never entered, and the keyed areas. The new key is
// resolved now, so a link changed later doesn't alter it.
ProtectionPolicy ProtectionPolicy::adding(const std::filesystem::path& url) const {
    ProtectionPolicy copy = *this;
    copy.userProtected_.push_back(url);
    copy.foldersNeverEntered_.push_back(url);
    copy.userAreas_.push_back({key(url), display(url)});
    return copy;
}

// Returns a copy that is only good for judging direct entries of `folderKey`, with fewer areas to
// compare for each. Don't use it for other folders or for anything deeper: the cleanup folders
// below `folderKey` are gone from it. Members other than the area and cleanup lists keep their
// full contents.
ProtectionPolicy ProtectionPolicy::forEntriesOf(std::string_view folderKey) const {
    // An entry's key is the folder's key and one more name. An area that neither holds the folder nor
    // lies inside it can't hold the entry, be it, or lie inside it, so no verdict on an entry reads it.
    const auto bears = [&](std::string_view k) {
        // For the folder "/h/library", the areas "/h" and "/h/library/mail" stay, the first
        // holding the folder and the second lying in it, while "/h/desktop" goes.
        return k == folderKey || isInsideKey(folderKey, k) || isInsideKey(k, folderKey);
    };
    ProtectionPolicy narrowed = *this;
    // `isInsideKey` would look for a "/" right after the root's own and find none, so the filter
    // below can't be used for the root.
    if (folderKey == "/") return narrowed;  // every key lies in it
    for (auto* areas : {&narrowed.hardAreas_, &narrowed.userAreas_, &narrowed.defaultAreas_})
        std::erase_if(*areas, [&](const Area& area) { return !bears(area.key); });
    // An entry lies inside a cleanup folder only when the folder is that one or lies inside it.
    narrowed.cleanupKeys_.clear();
    narrowed.cleanupPaths_.clear();
    for (size_t i = 0; i < cleanupKeys_.size() && i < cleanupPaths_.size(); ++i) {
        // Unlike the areas, a cleanup folder below this one is dropped. In "/h/library" the entry
        // "/h/library/caches" can be that cleanup folder but can't lie inside it.
        if (cleanupKeys_[i] != folderKey && !isInsideKey(folderKey, cleanupKeys_[i])) continue;
        narrowed.cleanupKeys_.push_back(cleanupKeys_[i]);
        narrowed.cleanupPaths_.push_back(cleanupPaths_[i]);
    }
    return narrowed;
}

// Lists the tables' paths and then the user's, whether or not they exist. The folders recognised
// by a cloud service's name aren't among them; `foldersNeverEntered_` has those too.
std::vector<std::filesystem::path> ProtectionPolicy::protectedPaths() const {
    std::vector<std::filesystem::path> paths;
    for (const auto* list : {&hardProtectedHomeRelative(), &defaultProtectedHomeRelative()})
        for (const auto& relative : *list) paths.push_back(homeFolder(relative));
    paths.insert(paths.end(), userProtected_.begin(), userProtected_.end());
    return paths;
}

std::vector<ProtectedArea> ProtectionPolicy::areas() const {
    std::vector<ProtectedArea> rows;
    auto add = [&](std::filesystem::path url, std::string shown, ProtectedArea::Level level, std::string reason) {
        // Looked up before the row is built, because `url` is moved from in the row's first field
        // and would be empty by the time the last one is filled.
        const bool exists = FileSystem::hasEntry(url);
        rows.push_back({std::move(url), std::move(shown), level, std::move(reason), exists});
    };
    auto reasonFor = [](const std::map<std::string, std::string>& reasons, const std::string& relative,
                        const char* fallback) {
        // The maps are keyed by the exact relative path of the tables, so the fallback appears
        // only for a path that has no reason there.
        auto it = reasons.find(relative);
        return it == reasons.end() ? std::string(fallback) : it->second;
    };
    for (const auto& relative : hardProtectedHomeRelative())
        add(homeFolder(relative), "~/" + relative, ProtectedArea::Level::always,
            reasonFor(alwaysReasons(), relative, "Personal data"));
    for (const auto& relative : defaultProtectedHomeRelative())
        add(homeFolder(relative), "~/" + relative, ProtectedArea::Level::unlessYouChoose,
            reasonFor(unlessReasons(), relative, "Your files"));
    for (const auto& name : cloudNamedFolders())
        add(homeFolder(name), "~/" + name, ProtectedArea::Level::unlessYouChoose,
            "Synced by a cloud service, so a move there changes your other devices too");
    for (const auto& url : userProtected_)
        add(url, display(url), ProtectedArea::Level::yours, "You added it to Never touch");
    // The stable sort keeps the table's order, or the order in which the user's folders were
    // added, among rows that tie.
    std::stable_sort(rows.begin(), rows.end(), [](const ProtectedArea& a, const ProtectedArea& b) {
        const int ra = levelRank(a.level), rb = levelRank(b.level);
        if (ra != rb) return ra < rb;
        // Within a level, existing places come before missing ones. Two that both exist, or both
        // don't, give false either way round, which the sort needs to treat them as equal.
        return a.exists && !b.exists;
    });
    return rows;
}

}  // namespace tesset
