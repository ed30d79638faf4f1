#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tesset::platform {

// Which on-disk object lies at a path right now, read without following a final link.
struct ItemIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    std::optional<int64_t> bornNanoseconds;  // birth time, when the file system records one

    // The same object: same device and inode and, when both readings carry one, the same birth
    // time (an inode number freed by a move and given to a newly made item gets a new birth time).
    bool isSameObject(const ItemIdentity& other) const;

    bool operator==(const ItemIdentity&) const = default;
};

// Absent when nothing can be examined at the path (errno says why; see platform/look.h for the
// three answers).
std::optional<ItemIdentity> itemIdentity(const std::filesystem::path& path);
// The same for the entry `name` of the open folder `folder`.
std::optional<ItemIdentity> itemIdentityAt(int folder, const std::string& name);

}  // namespace tesset::platform
