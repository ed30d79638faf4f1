#include "widget/free_space.h"

#include <array>
#include <string_view>
#include <sys/statvfs.h>

namespace tesset {

namespace WidgetBytes {

namespace {

// The same figures as the engine's byte text: none, one or two digits after the point (bytes and
// KB, MB, GB up), rounding half to even, a value that rounds up to 1,000 goes to the next unit.
constexpr std::array<std::string_view, 7> units{"bytes", "KB", "MB", "GB", "TB", "PB", "EB"};

int fractionDigits(size_t unit) { return unit <= 1 ? 0 : unit == 2 ? 1 : 2; }

unsigned __int128 power(unsigned base, int exponent) {
    unsigned __int128 result = 1;
    for (int i = 0; i < exponent; ++i) result *= base;
    return result;
}

unsigned __int128 scaled(uint64_t magnitude, size_t unit, int digits) {
    const unsigned __int128 numerator = static_cast<unsigned __int128>(magnitude) * power(10, digits);
    const unsigned __int128 divisor = power(1000, static_cast<int>(unit));
    unsigned __int128 quotient = numerator / divisor;
    const unsigned __int128 remainder = numerator % divisor;
    if (remainder * 2 > divisor || (remainder * 2 == divisor && (quotient & 1))) ++quotient;
    return quotient;
}

std::string decimal(unsigned __int128 value) {
    std::string out;
    do {
        out.insert(out.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
        value /= 10;
    } while (value > 0);
    return out;
}

}  // namespace

std::string string(int64_t bytes) {
    if (bytes == 0) return "Zero KB";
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

}  // namespace WidgetBytes

FreeSpaceProvider::FreeSpaceProvider() : reader_(readVolume) {}

std::optional<FreeSpaceProvider::Capacities> FreeSpaceProvider::readVolume(const std::string& path) {
    struct statvfs stats {};
    if (::statvfs(path.c_str(), &stats) != 0) return std::nullopt;
    const auto unit = static_cast<unsigned __int128>(stats.f_frsize ? stats.f_frsize : stats.f_bsize);
    auto figure = [&](unsigned long blocks) -> std::optional<int64_t> {
        const unsigned __int128 bytes = unit * blocks;
        if (bytes > static_cast<unsigned __int128>(INT64_MAX)) return std::nullopt;
        return static_cast<int64_t>(bytes);
    };
    return Capacities{figure(stats.f_bavail), figure(stats.f_blocks)};
}

FreeSpaceEntry FreeSpaceProvider::placeholder(WidgetDate now) const {
    return {now, placeholderAvailable, placeholderTotal};
}

FreeSpaceTimeline FreeSpaceProvider::timeline(WidgetDate now) const { return {{read(now)}, now + reloadDelay}; }

FreeSpaceEntry FreeSpaceProvider::read(WidgetDate at) const {
    auto capacities = reader_ ? reader_("/") : std::nullopt;
    if (!capacities) return {at, std::nullopt, std::nullopt};
    return {at, capacities->available, capacities->total};
}

std::vector<FreeSpaceView::Element> FreeSpaceView::body() const {
    using Kind = Element::Kind;
    std::vector<Element> elements{{Kind::text, "Free space", Font::caption, true, 1.0, 0, 0}};
    if (entry.available && entry.total && *entry.total > 0) {
        elements.push_back({Kind::text, WidgetBytes::string(*entry.available), Font::title2SemiboldMonospacedDigits,
                            false, 0.6, 0, 0});
        elements.push_back({Kind::bar, {}, Font::caption, false, 1.0, static_cast<double>(*entry.available),
                            static_cast<double>(*entry.total)});
        elements.push_back({Kind::text, "of " + WidgetBytes::string(*entry.total), Font::caption2, true, 1.0, 0, 0});
    } else {
        elements.push_back({Kind::text, "Unknown", Font::title3, false, 1.0, 0, 0});
    }
    return elements;
}

std::string FreeSpaceView::accessibilityLabel() const {
    std::string label;
    for (const Element& element : body()) {
        if (element.kind != Element::Kind::text) continue;
        if (!label.empty()) label += ", ";
        label += element.text;
    }
    return label;
}

std::string FreeSpaceWidget::kind() { return std::string(TESSET_APP_ID_PREFIX) + ".free-space"; }

WidgetConfiguration FreeSpaceWidget::body() const {
    return {kind(), "Free Space", "How much space is free on this Mac. Click to open Mivane.", {"systemSmall"}};
}

}  // namespace tesset
