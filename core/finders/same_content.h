#pragma once
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace tesset {

class CancelFlag;

namespace SameContent {
// Up to `size` bytes of `fd` at `offset` into `buffer`, looping on short reads: fewer only at the
// end of the file, or once `end` (the size it was listed with; -1 when unknown) is reached, which
// spares a second read to see the end. The count read, or -1 on a read error.
ssize_t readAt(int fd, void* buffer, size_t size, off_t offset, off_t end = -1);
// The SHA-256 text of each of `files` (open regular files of one size), read side by side: each
// file is compared byte for byte with the first of those still alike, and only that first one is
// hashed, so that copies cost one hash and files that part stop being read where they do. Absent
// for a file that couldn't be read to its end, and for every file once `cancel` is set.
std::vector<std::optional<std::string>> hashes(const std::vector<int>& files, const CancelFlag* cancel);
}  // namespace SameContent

}  // namespace tesset
