#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

// What the fuzz harnesses share: the input as text, cut into pieces for parsers that take several.
namespace tesset::fuzz {

inline std::string_view text(const uint8_t* data, size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// The input cut at its first `count - 1` NUL bytes; missing pieces are empty.
std::vector<std::string_view> pieces(std::string_view input, size_t count);

}  // namespace tesset::fuzz
