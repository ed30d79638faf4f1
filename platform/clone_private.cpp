/*
 * Opens a file without following a link and adds up the bytes of its extents that no other file
 * shares. Both public entry points differ only in how they open; the descriptor then goes through
 * one path that checks the file system, queries the extent map and closes.
 */
#include "platform/clone_private.h"

#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace tesset::platform {

bool supportsClones(int fd) {
    struct statfs fs {};
    if (::fstatfs(fd, &fs) != 0) return false;
    return fs.f_type == BTRFS_SUPER_MAGIC || fs.f_type == XFS_SUPER_MAGIC;
}

// Asks for the map in batches of 64 extents, each query resuming where the last extent ended: a
// file of 100 extents takes two. No extents at all ends the count normally, so an empty file gives
// 0, not an absent value.
static std::optional<int64_t> privateBytesOfOpenFile(int fd) {
    constexpr unsigned batch = 64;
    alignas(struct fiemap) char storage[sizeof(struct fiemap) + batch * sizeof(struct fiemap_extent)];
    auto* map = reinterpret_cast<struct fiemap*>(storage);
    int64_t total = 0;
    uint64_t start = 0;
    for (;;) {
        std::memset(storage, 0, sizeof storage);
        map->fm_start = start;
        map->fm_length = FIEMAP_MAX_OFFSET - start;
        map->fm_extent_count = batch;
        if (::ioctl(fd, FS_IOC_FIEMAP, map) != 0) return std::nullopt;
        if (map->fm_mapped_extents == 0) return total;
        for (unsigned i = 0; i < map->fm_mapped_extents; ++i) {
            const auto& extent = map->fm_extents[i];
            // An 8192-byte shared extent beside a 4096-byte unshared one adds only 4096.
            if (!(extent.fe_flags & FIEMAP_EXTENT_SHARED)) total += static_cast<int64_t>(extent.fe_length);
            if (extent.fe_flags & FIEMAP_EXTENT_LAST) return total;
            start = extent.fe_logical + extent.fe_length;
        }
    }
}

// Takes over the descriptor and closes it on both outcomes; a failed open arrives here as -1.
static std::optional<int64_t> privateBytesOf(int fd) {
    if (fd < 0) return std::nullopt;
    std::optional<int64_t> bytes;
    if (supportsClones(fd)) bytes = privateBytesOfOpenFile(fd);
    ::close(fd);
    return bytes;
}

std::optional<int64_t> clonePrivateBytes(const char* path) {
    // Non-blocking, so that opening a fifo doesn't wait for a writer.
    return privateBytesOf(::open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
}

std::optional<int64_t> clonePrivateBytesAt(int dirfd, const char* name) {
    return privateBytesOf(::openat(dirfd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
}

}  // namespace tesset::platform
