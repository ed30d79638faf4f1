#include "core/devrules/folder_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tesset::FolderWalk {

namespace {

// The names of the real folders in an open folder, sorted; the descriptor stays open.
std::vector<std::string> subfolders(int fd) {
    std::vector<std::string> names;
    int listing = ::dup(fd);
    if (listing < 0) return names;
    DIR* dir = ::fdopendir(listing);
    if (!dir) {
        ::close(listing);
        return names;
    }
    ::rewinddir(dir);
    while (dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN) continue;
        // The listing's type is the type; only a file system that doesn't give one is asked.
        struct stat info {};
        if (entry->d_type == DT_UNKNOWN &&
            (::fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(info.st_mode)))
            continue;
        names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

void walk(int fd, const std::filesystem::path& path, int depth,
          const std::function<bool(const std::filesystem::path&, int)>& visit) {
    for (const std::string& name : subfolders(fd)) {
        const std::filesystem::path child = path / name;
        if (!visit(child, depth)) continue;
        int childFd = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (childFd < 0) continue;
        walk(childFd, child, depth + 1, visit);
        ::close(childFd);
    }
}

}  // namespace

void folders(const std::filesystem::path& root, const std::function<bool(const std::filesystem::path&, int)>& visit) {
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    walk(fd, root, 1, visit);
    ::close(fd);
}

}  // namespace tesset::FolderWalk
