#pragma once
// Stand-in for the user half of the file flags (the holding lock): Linux gives a user no such
// flags, so they live as decimal text in the xattr "user.tesset.flags" and are advisory only.
#include <cstdint>
#include <filesystem>
#include <optional>

namespace tesset::platform {

// The user-immutable flag: the holding area's lock.
inline constexpr uint32_t userImmutableFlag = 2;

// The flags of the entry itself (a final link is not followed): 0 when none were set, absent when
// nothing can be examined at the path.
std::optional<uint32_t> userFlags(const std::filesystem::path& path);

// Replaces the entry's flags (0 removes the marker). Throws FileOperationError.
void setUserFlags(const std::filesystem::path& path, uint32_t flags);

}  // namespace tesset::platform
