#pragma once
#include "core/foundation/protection_policy.h"
#include "platform/file_descriptor.h"
#include "platform/item_identity.h"
#include "platform/opened_item.h"

#include <filesystem>
#include <optional>

// Reaching a user's item without trusting its path: a folder on the way may have become a link
// since the item was judged, and a move by path would follow it.
namespace tesset::TrustedFolder {

// The deepest of the home folder and the user's roots that holds `path`: the way to it is trusted,
// nothing below it.
std::filesystem::path start(const ProtectionPolicy& policy, const std::filesystem::path& path);

// Opens the parent folder of `path` from its trusted start, one component at a time and without
// following a link; with `makeMissing`, missing folders on the way are made. Throws tesset::Error
// when a folder on the way is a link, platform::FileOperationError otherwise.
platform::FileDescriptor openParent(const ProtectionPolicy& policy, const std::filesystem::path& path,
                                    bool makeMissing);

// The item at `path`, reached the same way; with `judged`, only while it is that object
// (platform::FileOperationError with ESTALE otherwise). Throws as openParent does.
platform::OpenedItem open(const ProtectionPolicy& policy, const std::filesystem::path& path,
                          const std::optional<platform::ItemIdentity>& judged = std::nullopt);

}  // namespace tesset::TrustedFolder
