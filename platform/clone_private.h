#pragma once
#include <cstdint>
#include <optional>

namespace tesset::platform {

// Stand-in for the private-size attribute: FIEMAP extents not flagged shared, on file systems
// with reflinks (btrfs, xfs); absent elsewhere and on any failure.
std::optional<int64_t> clonePrivateBytes(const char* path);
// The same for `name` inside the open folder `dirfd`; links are not followed.
std::optional<int64_t> clonePrivateBytesAt(int dirfd, const char* name);
// Whether the file system holding the open file or folder can share extents between files.
bool supportsClones(int fd);

}  // namespace tesset::platform
