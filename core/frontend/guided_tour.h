#pragma once
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tesset {

// Plain geometry in the window's view coordinates (y grows downward).
struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};
struct Size {
    double width = 0;
    double height = 0;
    bool operator==(const Size&) const = default;
};
struct Rect {
    Point origin;
    Size size;
    bool isNull = false;  // the null rectangle: no place at all

    static Rect null() { return {{}, {}, true}; }
    double minX() const { return origin.x; }
    double minY() const { return origin.y; }
    double maxX() const { return origin.x + size.width; }
    double maxY() const { return origin.y + size.height; }
    double midX() const { return origin.x + size.width / 2; }
    double midY() const { return origin.y + size.height / 2; }
    // Zero or negative width or height, or the null rectangle.
    bool isEmpty() const { return isNull || size.width <= 0 || size.height <= 0; }
    // The smallest rectangle holding both.
    Rect united(const Rect& other) const;
    bool operator==(const Rect&) const = default;
};

enum class TourTarget { places, pages, answer, safe, decide, elsewhere, disk, move, help, settings, scan };
const std::vector<TourTarget>& allTourTargets();
std::string toString(TourTarget target);
std::optional<TourTarget> parseTourTarget(std::string_view raw);

struct TourStop {
    std::string id;
    std::vector<TourTarget> targets;
    std::string title;
    std::string text;
    bool operator==(const TourStop&) const = default;
};

namespace TourPlan {
inline constexpr double secondsPerStop = 4.2;
const std::vector<TourStop>& all();
// The stops with at least one target the window shows, in tour order.
std::vector<TourStop> stops(const std::set<TourTarget>& showing);
// The union of the stop's non-empty frames; nothing when none is left.
std::optional<Rect> area(const TourStop& stop, const std::map<TourTarget, Rect>& frames);
}  // namespace TourPlan

namespace TourLayout {
enum class Side { below, above, leading, trailing };
struct Placement {
    Point origin;
    Side side = Side::below;
    double pointer = 0;
    bool operator==(const Placement&) const = default;
};
// Where the card goes around the hole, inside the bounds.
Placement place(const Size& card, const Rect& hole, const Size& bounds, double gap, double margin);
}  // namespace TourLayout

}  // namespace tesset
