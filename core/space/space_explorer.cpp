/*
 * Works out what a size walk of a browsed folder leaves out, and who can move an item to the
 * Trash. For a move, the public route reads the item and its parent folder from disk, and the
 * private overload decides from those facts alone, so a caller that already holds them can use it
 * directly. settleRoute then writes the outcome into the browser's row.
 */
#include "core/space/space_explorer.h"

#include "core/foundation/data_volume.h"
#include "core/foundation/paths.h"
#include "core/space/space_analyzer.h"
#include "core/foundation/text.h"
#include "platform/file_flags.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace tesset {

namespace {

// The first three sentences go with a `never` route, the other three with a `finder` route;
// settleRoute copies them into the row.
const char* const kGone = "It is no longer there.";
const char* const kSystemProtected = "It is part of macOS, which protects it. Nothing can remove it.";
const char* const kLocked = "It is locked. Untick Locked in its Get Info window in Finder first.";
const char* const kOtherOwner =
    "It belongs to the system or another user, so Finder moves it and asks for an administrator's password.";
const char* const kAppsOnlyFinder = "macOS lets only Finder change apps, so Finder moves it, as when you drag it to the Trash.";
const char* const kNotDirectly = "macOS doesn't let Mivane move it directly, so Finder moves it and may ask for your password.";

std::string lowerExtension(std::string_view path) { return Text::lowercased(Paths::extension(path)); }

}  // namespace

SpaceExplorer::SpaceExplorer(std::filesystem::path home, ProtectionPolicy policy,
                             std::optional<std::vector<std::filesystem::path>> applicationFolders,
                             std::optional<std::vector<std::filesystem::path>> sharedFolders)
    : home(std::move(home)), policy(std::move(policy)) {
    // The parameters hide the members of the same name, and `policy` has been moved from by now,
    // so the member must be read through `this`. A list that is given but empty is kept as it is.
    this->applicationFolders = applicationFolders ? std::move(*applicationFolders) : this->policy.applicationFolders();
    this->sharedFolders =
        sharedFolders ? std::move(*sharedFolders) : DataVolume::sharedFolders(DataVolume::root(), std::nullopt);
}

const std::vector<std::string>& SpaceExplorer::cloudFoldersHomeRelative() {
    static const std::vector<std::string> folders{"iCloud Drive", "Library/Mobile Documents", "Library/CloudStorage"};
    return folders;
}

FolderSkip SpaceExplorer::skip(const std::filesystem::path& folder) const {
    std::vector<std::filesystem::path> candidates;
    std::vector<std::string> rootKeys;
    for (const auto& root : policy.cleanupRoots()) rootKeys.push_back(ProtectionPolicy::key(root));
    for (const auto& never : policy.foldersNeverEntered()) {
        // Only an exact match with a chosen cleanup root lifts the ban; a never-entered folder
        // above or below a root stays a candidate.
        if (std::find(rootKeys.begin(), rootKeys.end(), ProtectionPolicy::key(never)) == rootKeys.end())
            candidates.push_back(never);
    }
    for (const auto& relative : SpaceAnalyzer::personalDataHomeRelative()) candidates.push_back(home / relative);
    for (const auto& relative : cloudFoldersHomeRelative()) candidates.push_back(home / relative);
    for (const auto& absolute : SpaceAnalyzer::sharedFoldersSkipped()) candidates.push_back(absolute);

    const std::string walked = ProtectionPolicy::key(folder);
    std::vector<std::filesystem::path> kept;
    for (auto& candidate : candidates) {
        const std::string k = ProtectionPolicy::key(candidate);
        // A candidate at or around the walked folder would shut out the walk's own start. Walking
        // Library/Containers/x drops Library/Containers from the list but keeps Library/Safari.
        if (k == walked || ProtectionPolicy::isInsideKey(walked, k)) continue;
        kept.push_back(std::move(candidate));
    }
    std::vector<FolderSkip::Rule> rules;
    for (const auto& parent : SpaceAnalyzer::appleFolderParents()) rules.emplace_back(home / parent, "com.apple.");
    return FolderSkip(kept, std::move(rules));
}

SpaceExplorer::MoveRoute SpaceExplorer::route(const std::filesystem::path& url, bool isDirectory) {
    const std::string path = HandPickedCheck::browserPath(url);
    struct stat st {};
    // lstat judges a link itself, not its target, so a link whose target is missing still gets a
    // route.
    if (::lstat(path.c_str(), &st) != 0) return MoveRoute::never(kGone);
    // Linux keeps no restricted flag, so an item that can't be immutable needn't be opened.
    const std::string name = Paths::lastComponent(path);
    // The item only refers to `name` and `st`, so both must outlive the call. The two lambdas put
    // off the flag and access reads until the decision needs them.
    const RouteItem item{name, st,
                         [&] { return platform::mayBeImmutable(path) ? platform::fileFlags(path, st) : std::nullopt; },
                         [&] { return ::access(path.c_str(), W_OK) == 0; }};
    return route(item, isDirectory, RouteFolder::of(Paths::parent(path)));
}

SpaceExplorer::RouteFolder SpaceExplorer::RouteFolder::of(const std::string& folder) {
    RouteFolder facts;
    // access also checks with the real user ID, so both facts are about the same user.
    facts.me = ::getuid();
    facts.writable = ::access(folder.c_str(), W_OK) == 0;
    if (facts.writable) {
        struct stat st {};
        if (::lstat(folder.c_str(), &st) == 0) facts.status = st;
    }
    return facts;
}

SpaceExplorer::MoveRoute SpaceExplorer::route(const RouteItem& item, bool isDirectory, const RouteFolder& folder) {
    const struct stat& st = item.status;
    // Flags come first because they rule out a move whatever the permissions say; absent flags
    // leave the decision to the permissions.
    if (const auto flags = item.flags()) {
        if (flags->restricted) return MoveRoute::never(kSystemProtected);
        if (flags->immutable) return MoveRoute::never(kLocked);
    }

    // Moving an item changes its parent folder, so that must be writable. A folder that gets a new
    // parent must be writable too, as its ".." entry changes; a plain file need not be.
    const bool writableInPlace = folder.writable && (!isDirectory || item.writable());
    if (writableInPlace) {
        // The sticky bit, as on /tmp with mode 1777, keeps users from moving each other's items.
        // With user 1000 and an item of user 0, a folder of mode 1777 leads to Finder, one of mode
        // 0777 to a direct move. An absent status counts as no sticky bit.
        if (!folder.status || st.st_uid == folder.me || (folder.status->st_mode & S_ISVTX) == 0)
            return MoveRoute::tesset();
        return MoveRoute::finder(kOtherOwner);
    }
    // Ownership is asked before the app test, so another user's app gets the password reason.
    if (st.st_uid != folder.me) return MoveRoute::finder(kOtherOwner);
    // The user's own app with mode 0755 gets the app reason; with mode 0555 it lacks the owner's
    // write bit and falls through to the general one.
    if (lowerExtension(item.name) == "app" && (st.st_mode & S_IWUSR) != 0) return MoveRoute::finder(kAppsOnlyFinder);
    return MoveRoute::finder(kNotDirectly);
}

// `viaFinder` is written only for a `finder` route; the other two leave it as it was.
void SpaceExplorer::settleRoute(ExplorerEntry& row, const MoveRoute& route) {
    switch (route.kind) {
        case MoveRoute::Kind::finder:
            row.stays.reset();
            row.viaFinder = route.reason;
            break;
        case MoveRoute::Kind::never: row.stays = route.reason; break;
        case MoveRoute::Kind::tesset: row.stays.reset(); break;
    }
}

}  // namespace tesset
