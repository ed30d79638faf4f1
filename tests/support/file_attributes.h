#pragma once
#include <filesystem>

namespace tesset::testing {

// Sets (`on`) or clears a file's inode attribute `flag` (FS_IMMUTABLE_FL, FS_APPEND_FL), not through a final
// link; false when the file system or the user can't.
bool setAttribute(const std::filesystem::path& path, int flag, bool on);
bool setImmutable(const std::filesystem::path& path, bool on);

}  // namespace tesset::testing
