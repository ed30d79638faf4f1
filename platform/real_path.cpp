#include "platform/real_path.h"

#include "platform/file_descriptor.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

namespace tesset::platform {

namespace {
std::optional<std::string> byComponents(const char* path) {
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path, nullptr), &std::free);
    if (!resolved) return std::nullopt;
    return std::string(resolved.get());
}
}  // namespace

std::optional<std::string> realPath(const char* path) {
    // O_PATH follows the links as realpath does, opens nothing for reading and never blocks.
    const FileDescriptor opened(::open(path, O_PATH | O_CLOEXEC));
    // A name that leads nowhere is as unresolved for realpath, which would only walk it again a
    // component at a time; other failures (no descriptor left) are left to it.
    if (!opened.ok() && (errno == ENOENT || errno == ENOTDIR || errno == ELOOP || errno == EACCES)) return std::nullopt;
    if (opened.ok()) {
        char link[40];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", opened.get());
        char named[PATH_MAX + 1];
        const ssize_t length = ::readlink(link, named, sizeof named);
        // Anything but a whole absolute name (no /proc here, a name too long, outside this root,
        // removed since) is resolved the long way.
        if (length > 0 && length < PATH_MAX && named[0] == '/') {
            const std::string_view name(named, static_cast<size_t>(length));
            if (!name.ends_with(" (deleted)")) return std::string(name);
        }
    }
    return byComponents(path);
}

}  // namespace tesset::platform
