#pragma once
#include <filesystem>

namespace tesset {

// A state file that exists but doesn't read is moved out of the way before a save replaces it, so
// what it held can still be looked at.
namespace UnreadableFile {
// `<name>.unreadable` beside the file.
std::filesystem::path asidePath(const std::filesystem::path& file);
// Moves whatever is at `file` to its aside path without replacing anything: an aside file already
// there is kept (and the new save then replaces this one). Never fails.
void setAside(const std::filesystem::path& file);
}  // namespace UnreadableFile

}  // namespace tesset
