/*
 * Strips one leading "+", which std::from_chars doesn't accept, and parses the rest.
 */
#include "core/foundation/decimal_integer.h"

#include <charconv>

namespace tesset::DecimalInteger {

std::optional<int64_t> parse(std::string_view text) {
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    // Without the last test, "+-5" would lose its plus and parse as -5.
    if (digits.empty() || digits.front() == '+' || (digits.front() == '-' && text.front() == '+')) return std::nullopt;
    int64_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // In "12a" parsing stops at the "a", short of the end, so the text is refused.
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

}  // namespace tesset::DecimalInteger
