#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

namespace tesset::DecimalInteger {

// An optional "+" or "-" and then decimal digits only, within the signed 64-bit range; absent
// for anything else (white space, an empty text, a lone sign, a second sign).
std::optional<int64_t> parse(std::string_view text);

}  // namespace tesset::DecimalInteger
