/*
 * Tells whether another mount begins at an entry or below it, and turns the answer into a reason
 * to leave the item alone. The entry itself is asked about through statx; only when it is no mount
 * point is the mount table searched for paths below it. From isMountPoint and hasMountInside an
 * empty optional means unknown, while from mountProblem it means no objection.
 */
#include "platform/mount_point.h"

#include "platform/file_descriptor.h"
#include "platform/mounted_volumes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tesset::platform {

namespace {

bool look(int folder, const char* name, int flags, struct statx& out) {
    return ::statx(folder, name, flags | AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE | STATX_MNT_ID, &out) == 0;
}

}  // namespace

std::optional<bool> isMountPoint(int folder, const std::string& name) {
    struct statx entry {};
    if (!look(folder, name.c_str(), 0, entry)) return std::nullopt;
    // The mask says whether the mark was reported at all; without it a clear bit proves nothing,
    // so the ids are compared instead.
    if (entry.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) return (entry.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    struct statx parent {};
    // An empty name with AT_EMPTY_PATH looks at the open folder itself.
    if (!look(folder, "", AT_EMPTY_PATH, parent)) return std::nullopt;
    if ((entry.stx_mask & STATX_MNT_ID) && (parent.stx_mask & STATX_MNT_ID)) return entry.stx_mnt_id != parent.stx_mnt_id;
    return entry.stx_dev_major != parent.stx_dev_major || entry.stx_dev_minor != parent.stx_dev_minor;
}

std::optional<bool> hasMountInside(int folder, const std::string& name) {
    if (const auto here = isMountPoint(folder, name); !here || *here) return here;
    // The entry's path as the kernel knows it, read through a descriptor of the entry itself.
    const FileDescriptor entry(openRetrying(folder, name.c_str(), O_PATH | O_NOFOLLOW));
    if (!entry.ok()) return std::nullopt;
    char target[4096];
    const ssize_t size = ::readlink(("/proc/self/fd/" + std::to_string(entry.get())).c_str(), target, sizeof target);
    // readlink cuts a long path without an error, so a result that fills the buffer counts as
    // unknown.
    if (size <= 0 || static_cast<size_t>(size) >= sizeof target || target[0] != '/') return std::nullopt;
    std::string path(target, static_cast<size_t>(size));
    // The closing slash keeps "/a/b" from matching a mount at "/a/bc".
    if (path != "/") path += '/';
    const std::string table = mountInfoText();
    // An empty table means it wasn't read, not that nothing is mounted.
    if (table.empty()) return std::nullopt;
    for (const auto& volume : parseMountInfo(table))
        if (volume.path.native().starts_with(path)) return true;
    return false;
}

std::optional<std::string> mountProblem(int folder, const std::string& name) {
    const auto mounted = hasMountInside(folder, name);
    if (!mounted) return mountsUnknown;
    if (*mounted) return mountedInside;
    return std::nullopt;
}

std::optional<std::string> mountProblem(const std::filesystem::path& path) {
    auto parent = path.parent_path();
    if (parent.empty()) parent = ".";
    const FileDescriptor folder(openRetrying(AT_FDCWD, parent.c_str(), O_RDONLY | O_DIRECTORY));
    if (!folder.ok() || !path.has_filename()) return mountsUnknown;
    return mountProblem(folder.get(), path.filename().string());
}

}  // namespace tesset::platform
