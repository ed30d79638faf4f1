/*
 * Lists a folder through raw getdents64 batches and reads one entry's attributes with statx. A
 * caller fills a buffer with readFolderBatch, decodes the records in it with folderRecordAt, and
 * asks entryAttributes about a name relative to the same folder descriptor. Both routes number
 * file types through vnodeType, so a type from the listing can be compared with one from the
 * attributes.
 */
#include "platform/bulk_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>


namespace tesset::platform {

namespace {
// The kernel's getdents64 record.
struct RawRecord {
    uint64_t inode;
    int64_t offset;
    // The whole record's size in bytes, padding included: the distance to the next record.
    unsigned short length;
    unsigned char type;
    char name[];
};

uint32_t vnodeType(uint16_t mode) {
    switch (mode & S_IFMT) {
        case S_IFREG: return VREG;
        case S_IFDIR: return VDIR;
        case S_IFBLK: return VBLK;
        case S_IFCHR: return VCHR;
        case S_IFLNK: return VLNK;
        case S_IFSOCK: return VSOCK;
        case S_IFIFO: return VFIFO;
        default: return VNON;
    }
}
}  // namespace

ssize_t readFolderBatch(int dirfd, char* buffer, size_t size) {
    // 0 means the folder has no more entries; on -1 errno gives the reason.
    const long n = ::syscall(SYS_getdents64, dirfd, buffer, size);
    return n < 0 ? -1 : static_cast<ssize_t>(n);
}

FolderRecord folderRecordAt(const char* record) {
    const auto* raw = reinterpret_cast<const RawRecord*>(record);
    // The listing's type, numbered as the folder's own entries are (DT_* is IFTODT of the mode).
    const uint32_t type = raw->type == DT_UNKNOWN ? VNON : vnodeType(static_cast<uint16_t>(DTTOIF(raw->type)));
    return FolderRecord{std::string_view(raw->name), raw->length, type};
}

namespace {
constexpr unsigned wantedAttributes = STATX_TYPE | STATX_MODE | STATX_NLINK | STATX_INO | STATX_SIZE | STATX_BLOCKS |
                                     STATX_MTIME | STATX_BTIME | STATX_CTIME;
// A link is described itself, not its target, and looking at an automount point doesn't mount it.
constexpr int statxFlags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT;

void fill(const struct statx& sx, EntryAttributes& out) {
    // Clears what an earlier entry left in `out`, since the fields below are set only when the
    // kernel's mask says they were filled.
    out = EntryAttributes{};
    out.device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    if (sx.stx_mask & STATX_TYPE) out.type = vnodeType(sx.stx_mode);
    if (sx.stx_mask & STATX_INO) out.inode = sx.stx_ino;
    if (sx.stx_mask & STATX_MTIME) {
        out.modifiedSeconds = sx.stx_mtime.tv_sec;
        out.hasModified = true;
    }
    // Not every filesystem records a creation time, so hasCreated may stay unset.
    if (sx.stx_mask & STATX_BTIME) {
        out.createdSeconds = sx.stx_btime.tv_sec;
        out.hasCreated = true;
    }
    if (sx.stx_mask & STATX_CTIME) {
        out.changedSeconds = sx.stx_ctime.tv_sec;
        out.hasChanged = true;
    }
    // The first test asks whether the kernel reports this attribute at all; without it the answer
    // is false.
    out.isMountRoot = (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT);
    if (sx.stx_mask & STATX_NLINK) out.linkCount = sx.stx_nlink;
    if (sx.stx_mask & STATX_SIZE) {
        out.size = static_cast<int64_t>(sx.stx_size);
        out.hasSize = true;
    }
    if (sx.stx_mask & STATX_BLOCKS) {
        // statx counts in 512-byte units whatever the filesystem's block size: 8 blocks are 4096
        // bytes.
        out.allocated = static_cast<int64_t>(sx.stx_blocks) * 512;
        out.hasAllocated = true;
    }
}
}  // namespace

bool entryAttributes(int dirfd, const char* name, EntryAttributes& out) {
    struct statx sx;  // filled whole by the kernel on success; not cleared once per entry
    // On failure `out` is left as it was and errno holds the reason.
    if (::statx(dirfd, name, statxFlags, wantedAttributes, &sx) != 0) return false;
    fill(sx, out);
    return true;
}

}  // namespace tesset::platform
