#include "platform/item_identity.h"

#include "platform/look.h"

#include <fcntl.h>

namespace tesset::platform {

bool ItemIdentity::isSameObject(const ItemIdentity& other) const {
    if (device != other.device || inode != other.inode) return false;
    if (bornNanoseconds && other.bornNanoseconds) return *bornNanoseconds == *other.bornNanoseconds;
    return true;
}

std::optional<ItemIdentity> itemIdentity(const std::filesystem::path& path) { return itemIdentityAt(AT_FDCWD, path); }

std::optional<ItemIdentity> itemIdentityAt(int folder, const std::string& name) {
    // errno stays the look's, for callers that tell "absent" from "couldn't look".
    return lookAt(folder, name).identity;
}

}  // namespace tesset::platform
