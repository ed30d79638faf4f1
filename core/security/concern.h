#pragma once
#include <optional>
#include <string>
#include <vector>

namespace tesset {

// Why an item deserves a look, in points.
struct Concern {
    struct Factor {
        std::string text;  // a short sentence without a full stop
        int points = 0;
        bool operator==(const Factor&) const = default;
    };
    enum class Level { low = 0, medium = 1, high = 2 };

    std::vector<Factor> factors;

    Concern() = default;
    explicit Concern(std::vector<Factor> factors) : factors(std::move(factors)) {}

    int points() const;
    Level level() const;
    // The factors above 0 points as "text +N", joined by " · ".
    std::string why() const;
    bool operator==(const Concern&) const = default;
};

std::string title(Concern::Level level);
std::optional<Concern::Level> concernLevel(int raw);

}  // namespace tesset
