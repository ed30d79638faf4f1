#pragma once
#include <optional>
#include <string>
#include <vector>

namespace tesset {

class CancelFlag;

namespace SameContent {
// The SHA-256 text of each of `files` (open regular files of one size), read side by side: each
// file is compared byte for byte with the first of those still alike, and only that first one is
// hashed, so that copies cost one hash and files that part stop being read where they do. Absent
// for a file that couldn't be read to its end, and for every file once `cancel` is set.
std::vector<std::optional<std::string>> hashes(const std::vector<int>& files, const CancelFlag* cancel);
}  // namespace SameContent

}  // namespace tesset
