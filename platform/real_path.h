#pragma once
#include <optional>
#include <string>

namespace tesset::platform {

// The absolute path of what `path` names with every symbolic link, "." and ".." resolved, as
// realpath(3) gives it; absent when it can't be resolved (a part missing, a loop, no permission).
// Where the kernel can name an opened object, that costs one lookup rather than one per component.
std::optional<std::string> realPath(const char* path);

}  // namespace tesset::platform
