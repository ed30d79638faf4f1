#include "core/git/repo_discovery.h"

#include "core/foundation/file_system.h"
#include "core/foundation/parallel_work.h"
#include "core/foundation/paths.h"
#include "core/foundation/protection_policy.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <mutex>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace tesset {

namespace {

// Every folder the walk reaches is a real folder of the resolved root, entered without following a
// link: its key is its parent's key and its name, with no look at the disk.
struct Walk {
    const ProtectionPolicy& policy;
    const std::string rootKey;
    int maxDepth;
    std::set<std::string>& seen;
    std::vector<DiscoveredRepo>& found;
    std::mutex lock{};  // guards `seen` and `found`: the top folders are searched at once

    void add(const std::filesystem::path& folder, std::string key, bool linked) {
        std::lock_guard guard(lock);
        if (seen.insert(std::move(key)).second) found.push_back({folder, linked});
    }

    // Reads the folder open at `fd` (taken over and closed here), whose key is `key`; its entries are at `level`.
    void folder(int fd, const std::filesystem::path& path, const std::string& key, int level) {
        DIR* dir = ::fdopendir(fd);
        if (!dir) {
            ::close(fd);
            return;
        }
        std::vector<std::pair<std::string, std::string>> subfolders;  // name, key
        while (dirent* entry = ::readdir(dir)) {
            std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            if (name == ".git") {
                struct stat st {};
                bool linked = ::fstatat(::dirfd(dir), ".git", &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
                add(path, key, linked);
                continue;
            }
            bool isFolder = false;
            if (entry->d_type == DT_UNKNOWN) {
                struct stat st {};
                if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
                isFolder = S_ISDIR(st.st_mode);
            } else {
                isFolder = entry->d_type == DT_DIR;  // a link is DT_LNK and never followed
            }
            if (!isFolder || RepoDiscovery::skippedNames().contains(name)) continue;
            std::string childKey = ProtectionPolicy::childKey(key, name);
            if (policy.shouldSkipKeyWhileSearching(childKey, rootKey)) continue;
            if (level >= maxDepth) continue;
            subfolders.emplace_back(std::move(name), std::move(childKey));
        }
        auto search = [&](int i) {
            const auto& [name, childKey] = subfolders[static_cast<size_t>(i)];
            // O_NOFOLLOW: a folder swapped for a link since it was listed is not entered.
            int child = ::openat(::dirfd(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child >= 0) folder(child, path / name, childKey, level + 1);
        };
        const int count = static_cast<int>(subfolders.size());
        // The folders at the top are searched four at a time; what is found is sorted at the end.
        if (level == 1) {
            ParallelWork::run(count, 4, search);
        } else {
            for (int i = 0; i < count; ++i) search(i);
        }
        ::closedir(dir);
    }
};

}  // namespace

const std::set<std::string>& RepoDiscovery::skippedNames() {
    static const std::set<std::string> names{"node_modules", "Pods",  ".venv", "venv",   "DerivedData",
                                             ".build",       "build", ".gradle", "dist", ".next",
                                             ".turbo",       "target", ".Trash", "Library"};
    return names;
}

std::vector<DiscoveredRepo> RepoDiscovery::find(const std::vector<std::filesystem::path>& roots,
                                                const ProtectionPolicy& policy, int maxDepth) {
    std::set<std::string> seen;
    std::vector<DiscoveredRepo> found;
    for (const std::filesystem::path& given : roots) {
        if (policy.projectFolderProblem(given)) continue;
        std::filesystem::path root = Paths::resolvingLinks(given);
        Walk walk{policy, ProtectionPolicy::key(root), maxDepth, seen, found};
        struct stat st {};
        if (::lstat((root / ".git").c_str(), &st) == 0) walk.add(root, walk.rootKey, S_ISREG(st.st_mode));
        int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) walk.folder(fd, root, walk.rootKey, 1);
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const DiscoveredRepo& a, const DiscoveredRepo& b) { return a.root.string() < b.root.string(); });
    return found;
}

std::vector<std::filesystem::path> RepoDiscovery::notAllowed(const std::vector<std::filesystem::path>& roots) {
    std::vector<std::filesystem::path> refused;
    for (const std::filesystem::path& given : roots) {
        std::filesystem::path root = Paths::resolvingLinks(given);
        if (!FileSystem::isFolder(root)) continue;
        DIR* dir = ::opendir(root.c_str());
        if (dir) {
            ::closedir(dir);
            continue;
        }
        if (errno == EPERM || errno == EACCES) refused.push_back(given);
    }
    return refused;
}

bool RepoDiscovery::isGitFolder(int fd) {
    struct stat st {};
    // Followed links count: git follows them too, and a repository missed here is work put at risk.
    return ::fstatat(fd, "HEAD", &st, 0) == 0 && S_ISREG(st.st_mode) && ::fstatat(fd, "objects", &st, 0) == 0 &&
           S_ISDIR(st.st_mode) && ::fstatat(fd, "refs", &st, 0) == 0 && S_ISDIR(st.st_mode);
}

bool RepoDiscovery::isGitFolder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    const bool git = isGitFolder(fd);
    ::close(fd);
    return git;
}

const std::set<std::string>& ProjectFolderFinder::ignoredNames() {
    static const std::set<std::string> names{"Library", "Applications"};
    return names;
}

std::vector<std::filesystem::path> ProjectFolderFinder::suggestions(const std::filesystem::path& home,
                                                                    const ProtectionPolicy& policy, int maxDepth) {
    std::vector<std::filesystem::path> kept;
    for (const std::string& name : FileSystem::childNames(home)) {
        std::filesystem::path entry = home / name;
        if (name.front() == '.' || ignoredNames().contains(name)) continue;
        if (!FileSystem::isFolder(Paths::resolvingLinks(entry))) continue;
        if (policy.shouldSkipWhileSearching(entry, home) || policy.projectFolderProblem(entry)) continue;
        if (!RepoDiscovery::find({entry}, policy, maxDepth).empty()) kept.push_back(entry);
    }
    return kept;
}

}  // namespace tesset
