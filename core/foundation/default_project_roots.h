#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace tesset::DefaultProjectRoots {

// The usual code folder names looked for in the home folder, in order.
const std::vector<std::string>& defaultProjectFolderNames();

// The home folder's entries whose precomposed, lower-cased name is one of the default names and
// which are folders (a link to a folder counts); spelled as on disk, in sorted listing order.
// Never fails.
std::vector<std::filesystem::path> defaultProjectRoots(const std::filesystem::path& home);

}  // namespace tesset::DefaultProjectRoots
