#pragma once
#include <optional>
#include <string>

namespace tesset::platform {

// Lower-case hexadecimal SHA-256 of the content of the entry `name` of the open folder `folder`: its
// kind, and a file's data, a link's target, or a folder's entries in name order (each name with its
// content), read through descriptors without following a link. Owners, modes and times are left
// out. Absent with errno set when something in it can't be read, it nests deeper than 1000 folders, or
// another file system is mounted inside it (EXDEV), a bind mount of the same disk too.
std::optional<std::string> contentDigest(int folder, const std::string& name);

}  // namespace tesset::platform
