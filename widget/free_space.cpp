/*
 * Reads the startup volume's capacities and turns them into a timeline entry, then into the
 * elements and spoken label of the widget. A figure that can't be read stays absent all the way to
 * the view, which then shows "Unknown" instead of a number. The reader can be replaced, so the
 * provider can work without a real volume.
 */
#include "widget/free_space.h"

#include "platform/byte_count_text.h"

#include <sys/statvfs.h>

namespace tesset {

std::string WidgetBytes::string(int64_t bytes) { return platform::ByteCountText::string(bytes); }

FreeSpaceProvider::FreeSpaceProvider() : reader_(readVolume) {}

std::optional<FreeSpaceProvider::Capacities> FreeSpaceProvider::readVolume(const std::string& path) {
    struct statvfs stats {};
    if (::statvfs(path.c_str(), &stats) != 0) return std::nullopt;
    // Block counts are in units of f_frsize; f_bsize stands in when that is zero. The 128-bit type
    // keeps the multiplication below from wrapping: 4,096 × 1,000,000 blocks gives 4,096,000,000
    // bytes.
    const auto unit = static_cast<unsigned __int128>(stats.f_frsize ? stats.f_frsize : stats.f_bsize);
    auto figure = [&](unsigned long blocks) -> std::optional<int64_t> {
        const unsigned __int128 bytes = unit * blocks;
        // A size beyond int64_t becomes absent, not negative, and the other figure is kept.
        if (bytes > static_cast<unsigned __int128>(INT64_MAX)) return std::nullopt;
        return static_cast<int64_t>(bytes);
    };
    // f_bavail counts the blocks open to ordinary users, without those reserved for the superuser.
    return Capacities{figure(stats.f_bavail), figure(stats.f_blocks)};
}

FreeSpaceEntry FreeSpaceProvider::placeholder(WidgetDate now) const {
    return {now, placeholderAvailable, placeholderTotal};
}

// One entry, with a reload asked for 1,800 seconds later, even when the read failed.
FreeSpaceTimeline FreeSpaceProvider::timeline(WidgetDate now) const { return {{read(now)}, now + reloadDelay}; }

FreeSpaceEntry FreeSpaceProvider::read(WidgetDate at) const {
    // Calling an empty std::function would throw, so an unset reader counts as a failed read.
    auto capacities = reader_ ? reader_("/") : std::nullopt;
    if (!capacities) return {at, std::nullopt, std::nullopt};
    return {at, capacities->available, capacities->total};
}

std::vector<FreeSpaceView::Element> FreeSpaceView::body() const {
    using Kind = Element::Kind;
    std::vector<Element> elements{{Kind::text, "Free space", Font::caption, true, 1.0, 0, 0}};
    // Both figures are needed, and a zero total would give the bar no scale. Zero available bytes
    // still count as a known figure.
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
        // The bar has no text and would leave an empty part between two commas. Without figures
        // the label reads "Free space, Unknown".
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
