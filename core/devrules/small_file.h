#pragma once
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace tesset {

// The bytes of a small tool or project file, or absent when it can't be read or holds more than
// `limit` bytes.
std::optional<std::string> readSmallFile(const std::filesystem::path& path, size_t limit);

}  // namespace tesset
