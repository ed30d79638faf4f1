/*
 * Opens entries, lists folders and builds paths that go through an open descriptor. pathInside and
 * shownPath are counterparts: the first makes a /proc path for use in calls, the second turns it
 * back into a readable one.
 */
#include "platform/file_descriptor.h"

#include <dirent.h>
#include <fcntl.h>

#include <cerrno>
#include <cstring>

namespace tesset::platform {

int openRetrying(int dirfd, const char* name, int flags, mode_t mode) {
    int fd;
    do {
        fd = ::openat(dirfd, name, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

bool entryNames(int folder, std::vector<std::string>& names) {
    // fdopendir takes over its descriptor and closedir closes it, so the caller's own is
    // duplicated first.
    const int copy = ::dup(folder);
    DIR* dir = copy >= 0 ? ::fdopendir(copy) : nullptr;
    if (!dir) {
        const int error = errno;
        if (copy >= 0) ::close(copy);
        errno = error;
        return false;
    }
    // A duplicate shares the read position: start from the top whoever read before.
    ::rewinddir(dir);
    // readdir returns null both at the end and on an error; only an errno zeroed before each call
    // tells them apart.
    errno = 0;
    while (dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
        errno = 0;
    }
    const int error = errno;
    ::closedir(dir);
    errno = error;
    return error == 0;
}

std::string pathInside(int folder, const std::string& name) {
    return "/proc/self/fd/" + std::to_string(folder) + "/" + name;
}

std::string shownPath(const std::string& path) {
    static constexpr std::string_view prefix = "/proc/self/fd/";
    if (!path.starts_with(prefix)) return path;
    const std::size_t slash = path.find('/', prefix.size());
    // "/proc/self/fd/7/a" gives the link "/proc/self/fd/7"; if that leads to "/home/x", the result
    // is "/home/x/a".
    const std::string link = path.substr(0, slash);
    char target[4096];
    const ssize_t length = ::readlink(link.c_str(), target, sizeof target);
    // A full buffer may mean a cut-off target, and a pipe or socket has no absolute path: both
    // return the input.
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target || target[0] != '/') return path;
    std::string shown(target, static_cast<std::size_t>(length));
    if (slash != std::string::npos) shown += path.substr(slash);
    return shown;
}

}  // namespace tesset::platform
