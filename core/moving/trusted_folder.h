#pragma once
#include "core/foundation/protection_policy.h"
#include "platform/file_descriptor.h"

#include <filesystem>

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

}  // namespace tesset::TrustedFolder
