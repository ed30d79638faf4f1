#include "core/space/space_explorer.h"

#include "core/foundation/data_volume.h"
#include "core/foundation/paths.h"
#include "core/space/space_analyzer.h"
#include "core/space/tree_probe.h"
#include "core/foundation/text.h"
#include "platform/file_flags.h"
#include "platform/package_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tesset {

namespace {

const char* const kInRepository =
    "It's part of a git repository. Mivane moves only the build folders git ignores, from Everything found.";
const char* const kInPackage = "It is inside an app or package.";
const char* const kAppLibrary = "A library an app manages, such as Photos or Music. Remove things from it in that app.";
const char* const kTooBig = "It's too big to check for git repositories in time, so it stays. Choose a folder inside it.";
const char* const kHoldsRepository =
    "It holds a git repository. Mivane moves only the build folders git ignores, from Everything found.";
const char* const kGone = "It is no longer there.";
const char* const kSystemProtected = "It is part of macOS, which protects it. Nothing can remove it.";
const char* const kLocked = "It is locked. Untick Locked in its Get Info window in Finder first.";
const char* const kOtherOwner =
    "It belongs to the system or another user, so Finder moves it and asks for an administrator's password.";
const char* const kAppsOnlyFinder = "macOS lets only Finder change apps, so Finder moves it, as when you drag it to the Trash.";
const char* const kNotDirectly = "macOS doesn't let Mivane move it directly, so Finder moves it and may ask for your password.";

// The URL's path as the browser sees it: collapsed slashes, no trailing "/".
std::string browserPath(const std::filesystem::path& url) {
    const std::string& raw = url.native();
    if (raw.empty() || raw.front() != '/') return raw;
    return Paths::standardized(raw);
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::string lowerExtension(const std::string& path) { return Text::lowercased(Paths::extension(path)); }

}  // namespace

SpaceExplorer::SpaceExplorer(std::filesystem::path home, ProtectionPolicy policy,
                             std::optional<std::vector<std::filesystem::path>> applicationFolders,
                             std::optional<std::vector<std::filesystem::path>> sharedFolders)
    : home(std::move(home)), policy(std::move(policy)) {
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
        if (k == walked || ProtectionPolicy::isInsideKey(walked, k)) continue;
        kept.push_back(std::move(candidate));
    }
    std::vector<FolderSkip::Rule> rules;
    for (const auto& parent : SpaceAnalyzer::appleFolderParents()) rules.emplace_back(home / parent, "com.apple.");
    return FolderSkip(kept, std::move(rules));
}

std::optional<std::filesystem::path> SpaceExplorer::repositoryAbove(const std::filesystem::path& url) {
    std::string dir = Paths::parent(browserPath(url));
    while (dir.size() > 1) {
        if (exists(Paths::join(dir, ".git"))) return std::filesystem::path(dir);
        dir = Paths::parent(dir);
    }
    return std::nullopt;
}

std::optional<bool> SpaceExplorer::containsRepository(const std::filesystem::path& url, Deadline deadline) {
    const std::string path = browserPath(url);
    if (exists(Paths::join(path, ".git"))) return true;
    return TreeProbe::anyEntry(path, deadline, [](std::string_view entry) { return entry.ends_with("/.git"); });
}

std::optional<std::string> SpaceExplorer::moveProblem(const std::filesystem::path& url, Deadline deadline) {
    const std::string path = browserPath(url);
    if (repositoryAbove(path)) return kInRepository;

    for (std::string dir = Paths::parent(path); dir.size() > 1; dir = Paths::parent(dir)) {
        if (platform::isPackage(dir) == true) return kInPackage;
    }
    if (appLibraryExtensions().contains(lowerExtension(path))) return kAppLibrary;

    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    // A package moves whole, so it is not searched.
    if (platform::isPackage(path) == true) return std::nullopt;

    const auto holds = containsRepository(path, deadline);
    if (!holds) return kTooBig;
    if (*holds) return kHoldsRepository;
    return std::nullopt;
}

SpaceExplorer::MoveRoute SpaceExplorer::route(const std::filesystem::path& url, bool isDirectory) {
    const std::string path = browserPath(url);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return MoveRoute::never(kGone);
    return route(path, st, isDirectory, RouteFolder::of(Paths::parent(path)));
}

SpaceExplorer::RouteFolder SpaceExplorer::RouteFolder::of(const std::string& folder) {
    RouteFolder facts;
    facts.me = ::getuid();
    facts.writable = ::access(folder.c_str(), W_OK) == 0;
    if (facts.writable) {
        struct stat st {};
        if (::lstat(folder.c_str(), &st) == 0) facts.status = st;
    }
    return facts;
}

SpaceExplorer::MoveRoute SpaceExplorer::route(const std::string& path, const struct stat& st, bool isDirectory,
                                              const RouteFolder& folder) {
    // Linux keeps no restricted flag, so an item that can't be immutable needn't be opened.
    if (platform::mayBeImmutable(path)) {
        if (const auto flags = platform::fileFlags(path, st)) {
            if (flags->restricted) return MoveRoute::never(kSystemProtected);
            if (flags->immutable) return MoveRoute::never(kLocked);
        }
    }

    const bool writableInPlace = folder.writable && (!isDirectory || ::access(path.c_str(), W_OK) == 0);
    if (writableInPlace) {
        if (!folder.status || st.st_uid == folder.me || (folder.status->st_mode & S_ISVTX) == 0)
            return MoveRoute::tesset();
        return MoveRoute::finder(kOtherOwner);
    }
    if (st.st_uid != folder.me) return MoveRoute::finder(kOtherOwner);
    if (lowerExtension(path) == "app" && (st.st_mode & S_IWUSR) != 0) return MoveRoute::finder(kAppsOnlyFinder);
    return MoveRoute::finder(kNotDirectly);
}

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
