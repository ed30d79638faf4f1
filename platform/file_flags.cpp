#include "platform/file_flags.h"

#include "platform/file_dates.h"
#include "platform/tree_walk.h"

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
    return fileFlags(path, st);
}

namespace {

std::optional<FileFlags> flagsOf(int folder, const char* name, const struct stat& st) {
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return std::nullopt;
    const int fd = ::openat(folder, name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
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

}  // namespace

std::optional<FileFlags> fileFlags(const std::filesystem::path& path, const struct stat& st) {
    return flagsOf(AT_FDCWD, path.c_str(), st);
}

std::optional<FileFlags> fileFlagsIn(int folder, const char* name, const struct stat& st) {
    return flagsOf(folder, name, st);
}

bool lookIn(int folder, const char* name, EntryLook& out) {
    struct statx sx;
    if (::statx(folder, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_BASIC_STATS, &sx) != 0) return false;
    out.status = statusOf(sx);
    out.immutable.reset();
    if (sx.stx_attributes_mask & STATX_ATTR_IMMUTABLE) out.immutable = (sx.stx_attributes & STATX_ATTR_IMMUTABLE) != 0;
    out.mountRoot.reset();
    if (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) out.mountRoot = (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    return true;
}

bool mayBeImmutable(const std::filesystem::path& path) {
    struct statx status {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, 0, &status) != 0) return true;
    const bool kept = (status.stx_attributes_mask & STATX_ATTR_IMMUTABLE) != 0;
    return !kept || (status.stx_attributes & STATX_ATTR_IMMUTABLE) != 0;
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

namespace {

constexpr uint32_t kLoosened = 0x6;  // user-immutable and user-append-only


// Changes to an entry opened without following a link go through its /proc name, which always
// leads to the opened object itself.
std::string procName(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

void clearMarker(const std::string& at) {
    char text[32];
    const ssize_t size = ::getxattr(at.c_str(), kMarker, text, sizeof text);
    if (size <= 0) return;
    uint32_t flags = 0;
    const auto [end, error] = std::from_chars(text, text + size, flags);
    if (error != std::errc() || end != text + size || (flags & kLoosened) == 0) return;
    const uint32_t changed = flags & ~kLoosened;
    if (changed == 0) {
        ::removexattr(at.c_str(), kMarker);
    } else {
        const std::string value = std::to_string(changed);
        ::setxattr(at.c_str(), kMarker, value.data(), value.size(), 0);
    }
}

// One entry the user owns: its marker's lock bits cleared, a folder opened up for its owner before the
// walk enters it.
void loosenEntry(const WalkEntry& entry) {
    const struct stat& st = entry.status;
    if (entry.isLink() || st.st_uid != ::geteuid()) return;
    const std::string at = procName(entry.fd);
    if (entry.isFile() || entry.isFolder()) clearMarker(at);
    if (entry.isFolder() && (st.st_mode & 0700) != 0700) ::chmod(at.c_str(), (st.st_mode & 07777) | 0700);
}

}  // namespace

void loosenTreeIn(int folder, const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return;
    TreeWalk walk;
    // Deep enough for any real tree, and no deeper than the descriptors allow.
    walk.depthLimit = 256;
    walk.before = [](const WalkEntry& entry) {
        loosenEntry(entry);
        return WalkStep::enter;
    };
    // What can't be opened stays as it is; what is mounted inside is not part of the tree.
    walk.problem = [](const WalkProblem&) { return WalkStep::skip; };
    walk.run(folder, name);
}

}  // namespace tesset::platform
