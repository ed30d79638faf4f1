/*
 * Holds the guided tour's fixed stops and the geometry for showing them. A front end passes the
 * targets on screen to stops(), gets each stop's highlighted area from area() using the targets'
 * frames, and gives that area to place() to position the card. Targets are the link between the
 * steps: a stop is kept for any one visible target, and its area covers those with a usable frame.
 */
#include "core/frontend/guided_tour.h"

#include <algorithm>

namespace tesset {

Rect Rect::united(const Rect& other) const {
    // Only the null rectangle is ignored. One with zero size still has a position and stretches
    // the result to reach it.
    if (isNull) return other;
    if (other.isNull) return *this;
    double x0 = std::min(minX(), other.minX()), y0 = std::min(minY(), other.minY());
    double x1 = std::max(maxX(), other.maxX()), y1 = std::max(maxY(), other.maxY());
    return {{x0, y0}, {x1 - x0, y1 - y0}, false};
}

namespace {
// Indexed by the enum value, so the names must keep the declaration order of TourTarget.
const char* targetNames[] = {"places", "pages", "answer", "safe", "decide", "elsewhere", "disk", "move", "help", "settings", "scan"};
}  // namespace

const std::vector<TourTarget>& allTourTargets() {
    static const std::vector<TourTarget> list = [] {
        std::vector<TourTarget> made;
        // The bound must equal both the number of enum values and the number of names above; a new
        // target needs all three changed together.
        for (int i = 0; i < 11; ++i) made.push_back(static_cast<TourTarget>(i));
        return made;
    }();
    return list;
}

std::string toString(TourTarget target) { return targetNames[static_cast<int>(target)]; }

std::optional<TourTarget> parseTourTarget(std::string_view raw) {
    for (auto target : allTourTargets()) {
        if (toString(target) == raw) return target;
    }
    return std::nullopt;
}

namespace TourPlan {

const std::vector<TourStop>& all() {
    using T = TourTarget;
    static const std::vector<TourStop> stops{
        {"places", {T::places}, "Four places", "Free up space, Apps, Safety and History. \u23181 to \u23184 switch between them."},
        {"pages", {T::pages}, "Screens in each place", "Overview comes first. Everything found lists every item."},
        {"answer", {T::answer}, "Safe to get back", "Only what comes back by itself, or isn't needed."},
        {"safe", {T::safe}, "Mivane's picks", "Ticked after every scan. Untick anything you'd keep."},
        {"decide", {T::decide}, "Up to you", "Mivane never chooses these for you."},
        {"elsewhere", {T::elsewhere}, "Beyond Mivane", "Help for Photos, Messages and more, and your disk by folder."},
        {"disk", {T::disk}, "Your disk", "The line is at 25% free, a good amount to aim for."},
        {"move", {T::move}, "Nothing moves yet", "A list comes first, and everything can be put back."},
        {"tools", {T::help, T::settings, T::scan}, "Help, settings, scan",
         "This tour, then Settings, Light or Dark, Schedule and Folders. \u2318R scans again."},
    };
    return stops;
}

std::vector<TourStop> stops(const std::set<TourTarget>& showing) {
    std::vector<TourStop> kept;
    for (const auto& stop : all()) {
        if (std::any_of(stop.targets.begin(), stop.targets.end(), [&](TourTarget t) { return showing.contains(t); })) {
            kept.push_back(stop);
        }
    }
    return kept;
}

std::optional<Rect> area(const TourStop& stop, const std::map<TourTarget, Rect>& frames) {
    std::optional<Rect> hole;
    for (auto target : stop.targets) {
        auto it = frames.find(target);
        // A target with no frame or an empty one is skipped, so it can't stretch the highlight to
        // a spot where nothing is drawn.
        if (it == frames.end() || it->second.isEmpty()) continue;
        hole = hole ? hole->united(it->second) : it->second;
    }
    return hole;
}

}  // namespace TourPlan

namespace TourLayout {

Placement place(const Size& card, const Rect& hole, const Size& bounds, double gap, double margin) {
    const double w = card.width, h = card.height, W = bounds.width, H = bounds.height;
    // When the card is too large for the bounds, the limit falls below the margin and the margin
    // wins, keeping the card's top or left edge in view.
    auto clamp = [&](double v, double limit) { return std::min(std::max(v, margin), std::max(margin, limit)); };
    const double x0 = clamp(hole.midX() - w / 2, W - margin - w);
    const double y0 = clamp(hole.midY() - h / 2, H - margin - h);
    // The pointer is an offset along the card's edge, aimed at the hole's middle and kept 22 from
    // either end. With a card 300 wide, a hole centred at 100, bounds 800 wide and a margin of 16,
    // x0 is 16 and the pointer sits at 84.
    const double pX = std::min(std::max(22.0, w - 22), std::max(22.0, hole.midX() - x0));
    const double pY = std::min(std::max(22.0, h - 22), std::max(22.0, hole.midY() - y0));
    // The sides are tried in a fixed order and the first with room for gap, card and margin is
    // used.
    if (hole.maxY() + gap + h <= H - margin) return {{x0, hole.maxY() + gap}, Side::below, pX};
    if (hole.minY() - gap - h >= margin) return {{x0, hole.minY() - gap - h}, Side::above, pX};
    if (hole.minX() - gap - w >= margin) return {{hole.minX() - gap - w, y0}, Side::leading, pY};
    if (hole.maxX() + gap + w <= W - margin) return {{hole.maxX() + gap, y0}, Side::trailing, pY};
    // No side has room, so the card overlaps the hole near its bottom edge, still held within the
    // margins where it fits.
    return {{x0, clamp(hole.maxY() - gap - h, H - margin - h)}, Side::above, pX};
}

}  // namespace TourLayout

}  // namespace tesset
