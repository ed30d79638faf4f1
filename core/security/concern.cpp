/*
 * Adds up the points of a Concern's factors and turns the sum into a level, a title and a line of
 * text.
 */
#include "core/security/concern.h"

namespace tesset {

int Concern::points() const {
    int sum = 0;
    for (const auto& factor : factors) sum += factor.points;
    return sum;
}

// Up to 2 points are low, 3 and 4 medium, 5 and more high: factors of 3 and 2 points together
// reach high.
Concern::Level Concern::level() const {
    int sum = points();
    if (sum > 4) return Level::high;
    if (sum >= 3) return Level::medium;
    return Level::low;
}

std::string Concern::why() const {
    std::string out;
    for (const auto& factor : factors) {
        if (factor.points <= 0) continue;
        if (!out.empty()) out += " \u00b7 ";
        out += factor.text + " +" + std::to_string(factor.points);
    }
    return out;
}

std::string title(Concern::Level level) {
    switch (level) {
        case Concern::Level::low: return "Low";
        case Concern::Level::medium: return "Medium";
        case Concern::Level::high: return "High";
    }
    return "Low";
}

// The range test keeps the cast from making a level without a name.
std::optional<Concern::Level> concernLevel(int raw) {
    if (raw < 0 || raw > 2) return std::nullopt;
    return static_cast<Concern::Level>(raw);
}

}  // namespace tesset
