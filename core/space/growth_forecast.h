#pragma once
#include "core/foundation/iso_date.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tesset {

struct GrowthHistory;

// How fast free space changes and what grows fastest, from the growth history. Pure: reads nothing.
struct GrowthForecast {
    struct Grower {
        std::string key;
        std::string title;
        int64_t perWeek = 0;
        int days = 0;
        bool runaway = false;
        bool operator==(const Grower&) const = default;
    };

    // Both present or both absent; `fullAround` only with them.
    std::optional<int> days;
    std::optional<int64_t> freeBytesPerDay;
    std::optional<Date> fullAround;
    std::vector<Grower> growers;  // fastest first, at most 5

    static constexpr int minimumSamples = 3;
    static constexpr double minimumSpan = 172800;
    static constexpr int64_t shrinkingThreshold = 50'000'000;
    static constexpr int64_t growerThresholdPerWeek = 100'000'000;
    static constexpr int64_t runawayPerWeek = 2'000'000'000;

    static constexpr const char* dockerDiskKey = "watch:docker-disk";
    static constexpr const char* simulatorsKey = "watch:simulators";
    static constexpr const char* logsKey = "watch:logs";
    // The watched items and their default titles.
    static const std::map<std::string, std::string>& watchKeys();

    // The free-space trend over the samples of the last `window` seconds up to `now`; the growers
    // over the last 14 days whatever the window. Samples after `now` are ignored.
    static GrowthForecast make(const GrowthHistory& history, Date now, double window);
    // One sentence for the user.
    std::string summary() const;

    bool operator==(const GrowthForecast&) const = default;
};

}  // namespace tesset
