#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace tesset::Base64 {

// Standard alphabet (RFC 4648) with "=" padding, no line breaks.
std::string encode(std::string_view bytes);
// Strict: only the standard alphabet, length a multiple of four, padding only at the end; any
// other character (white space and line breaks included) makes it absent.
std::optional<std::string> decode(std::string_view text);

}  // namespace tesset::Base64
