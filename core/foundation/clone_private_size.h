#pragma once
#include <cstdint>
#include <optional>

namespace tesset::ClonePrivateSize {

// The bytes of a file that no clone of it shares; absent on file systems without clones or on failure.
std::optional<int64_t> bytes(const char* path);

}  // namespace tesset::ClonePrivateSize
