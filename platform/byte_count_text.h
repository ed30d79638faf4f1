#pragma once
// The platform's byte-count text in its decimal file style (1 KB = 1,000 bytes), as both the engine
// and the widget write sizes. Header only: the widget links no library of the engine or the platform.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tesset::platform::ByteCountText {

namespace detail {

// Digits after the point shrink with the unit: none for bytes and KB, one for MB, two from GB up;
// trailing zeros are dropped. Rounding is half to even, the number formatter's default. A value that
// rounds up to 1,000 of a unit is written as 1 of the next one ("1 MB", not "1,000 KB").
inline constexpr std::array<std::string_view, 7> units{"bytes", "KB", "MB", "GB", "TB", "PB", "EB"};

inline int fractionDigits(size_t unit) { return unit <= 1 ? 0 : unit == 2 ? 1 : 2; }

inline unsigned __int128 power(unsigned base, int exponent) {
    unsigned __int128 result = 1;
    for (int i = 0; i < exponent; ++i) result *= base;
    return result;
}

// magnitude * 10^digits / 1000^unit, rounded half to even.
inline unsigned __int128 scaled(uint64_t magnitude, size_t unit, int digits) {
    const unsigned __int128 numerator = static_cast<unsigned __int128>(magnitude) * power(10, digits);
    const unsigned __int128 divisor = power(1000, static_cast<int>(unit));
    unsigned __int128 quotient = numerator / divisor;
    const unsigned __int128 remainder = numerator % divisor;
    if (remainder * 2 > divisor || (remainder * 2 == divisor && (quotient & 1))) ++quotient;
    return quotient;
}

inline std::string decimal(unsigned __int128 value) {
    std::string out;
    do {
        out.insert(out.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
        value /= 10;
    } while (value > 0);
    return out;
}

// The figure of a magnitude of at least 1,000 bytes: "2 KB", "1.5 MB", "1.23 GB".
inline std::string figure(uint64_t magnitude) {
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
    return text + " " + std::string(units[unit]);
}

}  // namespace detail

// "Zero KB" for nothing (the formatter's own word), "1 byte", "999 bytes", "2 KB", "1.5 MB", "-3 GB".
inline std::string string(int64_t bytes) {
    if (bytes == 0) return "Zero KB";
    const bool negative = bytes < 0;
    const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(bytes) : static_cast<uint64_t>(bytes);
    const std::string sign = negative ? "-" : "";
    if (magnitude < 1000) return sign + std::to_string(magnitude) + (magnitude == 1 ? " byte" : " bytes");
    return sign + detail::figure(magnitude);
}

}  // namespace tesset::platform::ByteCountText
