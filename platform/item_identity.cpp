#include "platform/item_identity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace tesset::platform {

bool ItemIdentity::isSameObject(const ItemIdentity& other) const {
    if (device != other.device || inode != other.inode) return false;
    if (bornNanoseconds && other.bornNanoseconds) return *bornNanoseconds == *other.bornNanoseconds;
    return true;
}

std::optional<ItemIdentity> itemIdentity(const std::filesystem::path& path) { return itemIdentityAt(AT_FDCWD, path); }

std::optional<ItemIdentity> itemIdentityAt(int folder, const std::string& name) {
    struct statx sx {};
    if (::statx(folder, name.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_INO | STATX_BTIME, &sx) != 0)
        return std::nullopt;
    ItemIdentity identity;
    // Encoded as stat's st_dev, so it compares with what lstat reports for the same item.
    identity.device = static_cast<uint64_t>(::makedev(sx.stx_dev_major, sx.stx_dev_minor));
    identity.inode = sx.stx_ino;
    if (sx.stx_mask & STATX_BTIME)
        identity.bornNanoseconds = static_cast<int64_t>(sx.stx_btime.tv_sec) * 1000000000 + sx.stx_btime.tv_nsec;
    return identity;
}

}  // namespace tesset::platform
