#include "platform/file_flags.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <string>

namespace tesset::platform {

std::optional<FileFlags> fileFlags(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return std::nullopt;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    int flags = 0;
    const bool read = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    ::close(fd);
    if (!read) return std::nullopt;
    return FileFlags{.restricted = false,
                     .immutable = (flags & FS_IMMUTABLE_FL) != 0,
                     .appendOnly = (flags & FS_APPEND_FL) != 0,
                     .compressed = (flags & FS_COMPR_FL) != 0};
}

namespace {

constexpr const char* kMarker = "user.tesset.flags";
constexpr uint32_t kUserImmutable = 0x2;

// The marked flag word: 0 when there is no marker (or a link, which can't carry one); absent when
// the item can't be examined.
std::optional<uint32_t> markedFlags(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    if (S_ISLNK(st.st_mode)) return 0u;
    char text[32];
    const ssize_t size = ::lgetxattr(path.c_str(), kMarker, text, sizeof text);
    if (size < 0) return errno == EACCES ? std::nullopt : std::optional<uint32_t>(0u);
    uint32_t flags = 0;
    const auto [end, error] = std::from_chars(text, text + size, flags);
    if (error != std::errc() || end != text + size) return 0u;
    return flags;
}

}  // namespace

std::optional<bool> isUserLocked(const std::filesystem::path& path) {
    const auto flags = markedFlags(path);
    if (!flags) return std::nullopt;
    return (*flags & kUserImmutable) != 0;
}

bool setUserLocked(const std::filesystem::path& path, bool locked) {
    const auto flags = markedFlags(path);
    if (!flags) return false;
    const uint32_t changed = locked ? (*flags | kUserImmutable) : (*flags & ~kUserImmutable);
    if (changed == 0) return ::lremovexattr(path.c_str(), kMarker) == 0 || errno == ENODATA;
    const std::string text = std::to_string(changed);
    return ::lsetxattr(path.c_str(), kMarker, text.data(), text.size(), 0) == 0;
}

}  // namespace tesset::platform
