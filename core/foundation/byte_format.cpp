#include "core/foundation/byte_format.h"

#include <array>
#include <string_view>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace tesset::ByteFormat {

namespace {

// Decimal units (1 KB = 1,000 bytes). Digits after the point shrink with the unit as the
// platform's adaptive file style does: none for bytes and KB, one for MB, two from GB up;
// trailing zeros are dropped. Rounding is half to even, the number formatter's default. A value
// that rounds up to 1,000 of a unit is written as 1 of the next one ("1 MB", not "1,000 KB").
constexpr std::array<std::string_view, 7> units{"bytes", "KB", "MB", "GB", "TB", "PB", "EB"};

int fractionDigits(size_t unit) { return unit <= 1 ? 0 : unit == 2 ? 1 : 2; }

unsigned __int128 power(unsigned base, int exponent) {
    unsigned __int128 result = 1;
    for (int i = 0; i < exponent; ++i) result *= base;
    return result;
}

// magnitude * 10^digits / 1000^unit, rounded half to even.
unsigned __int128 scaled(uint64_t magnitude, size_t unit, int digits) {
    const unsigned __int128 numerator = static_cast<unsigned __int128>(magnitude) * power(10, digits);
    const unsigned __int128 divisor = power(1000, static_cast<int>(unit));
    unsigned __int128 quotient = numerator / divisor;
    const unsigned __int128 remainder = numerator % divisor;
    if (remainder * 2 > divisor || (remainder * 2 == divisor && (quotient & 1))) ++quotient;
    return quotient;
}

std::string decimal(unsigned __int128 value) {
    if (value == 0) return "0";
    std::string out;
    while (value > 0) {
        out.insert(out.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
        value /= 10;
    }
    return out;
}

}  // namespace

std::string string(int64_t bytes) {
    if (bytes == 0) return "0 KB";
    const bool negative = bytes < 0;
    const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(bytes) : static_cast<uint64_t>(bytes);
    const std::string sign = negative ? "-" : "";
    if (magnitude < 1000) return sign + std::to_string(magnitude) + (magnitude == 1 ? " byte" : " bytes");

    size_t unit = 1;
    while (unit + 1 < units.size() && magnitude >= power(1000, static_cast<int>(unit + 1))) ++unit;
    int digits = fractionDigits(unit);
    unsigned __int128 value = scaled(magnitude, unit, digits);
    if (value >= 1000 * power(10, digits) && unit + 1 < units.size()) {
        ++unit;
        digits = fractionDigits(unit);
        value = scaled(magnitude, unit, digits);
    }
    const unsigned __int128 one = power(10, digits);
    std::string text = decimal(value / one);
    if (digits > 0 && value % one != 0) {
        std::string fraction = decimal(value % one);
        fraction.insert(0, static_cast<size_t>(digits) - fraction.size(), '0');
        while (fraction.back() == '0') fraction.pop_back();
        text += "." + fraction;
    }
    return sign + text + " " + std::string(units[unit]);
}

Parts parts(int64_t bytes) {
    const std::string text = string(bytes);
    // The last white-space character of any kind (the platform may use a no-break space).
    size_t lastStart = std::string::npos, lastEnd = 0;
    int32_t i = 0;
    const auto length = static_cast<int32_t>(text.size());
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    while (i < length) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c >= 0 && u_isUWhiteSpace(c)) {
            lastStart = static_cast<size_t>(start);
            lastEnd = static_cast<size_t>(i);
        }
    }
    if (lastStart == std::string::npos) return {text, ""};
    return {text.substr(0, lastStart), text.substr(lastEnd)};
}

}  // namespace tesset::ByteFormat
