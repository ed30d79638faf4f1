/*
 * Turns the stored samples into a trend of free space and a short list of what grows fastest. The
 * trend is a straight line fitted through the samples in the window, and a steep enough fall is
 * extended to the day the disk fills. Growers are worked out per key from the first and last
 * sample that hold it. The two passes fill separate fields, so growers can be present while the
 * trend is absent. Both passes take the samples in stored order and need them oldest first.
 */
#include "core/space/growth_forecast.h"

#include "core/foundation/byte_format.h"
#include "core/scan/backup_status.h"
#include "core/space/growth_store.h"

#include <date/date.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

namespace tesset {

const std::map<std::string, std::string>& GrowthForecast::watchKeys() {
    // Built on the first call and then shared. The titles serve only when the history holds none
    // for the key.
    static const std::map<std::string, std::string> keys{{dockerDiskKey, "Docker's disk image"},
                                                         {simulatorsKey, "Simulators"},
                                                         {logsKey, "Logs (~/Library/Logs)"}};
    return keys;
}

static int64_t truncatedToInt64(double value) {
    // Just inside the int64_t range of about 9.22e18: casting a double beyond that range is
    // undefined.
    constexpr double limit = 9.2e18;
    if (std::isnan(value)) return 0;
    return static_cast<int64_t>(std::clamp(value, -limit, limit));
}

// Whole days of a non-negative span in seconds, halves rounded up.
static int roundedDays(int64_t seconds) { return static_cast<int>((seconds + 43200) / 86400); }

static void addTrend(GrowthForecast& forecast, const GrowthHistory& history, Date now, double window) {
    const double nowSeconds = static_cast<double>(IsoDate::toUnix(now));
    std::vector<const GrowthSample*> trend;
    for (const auto& sample : history.samples) {
        const double at = static_cast<double>(IsoDate::toUnix(sample.at));
        if (at >= nowSeconds - window && at <= nowSeconds) trend.push_back(&sample);
    }
    // Too few samples, or less than two days between the first and last, leave all the trend
    // fields absent.
    if (trend.size() < static_cast<size_t>(GrowthForecast::minimumSamples)) return;
    const GrowthSample& first = *trend.front();
    const GrowthSample& last = *trend.back();
    const int64_t span = (last.at - first.at).count();
    if (static_cast<double>(span) < GrowthForecast::minimumSpan) return;

    double meanX = 0, meanY = 0;
    std::vector<std::pair<double, double>> points;
    for (const auto* sample : trend) {
        // Days since the first sample, so the slope comes out in bytes per day.
        const double x = static_cast<double>((sample->at - first.at).count()) / 86400.0;
        const double y = static_cast<double>(sample->freeBytes);
        points.emplace_back(x, y);
        meanX += x;
        meanY += y;
    }
    meanX /= static_cast<double>(points.size());
    meanY /= static_cast<double>(points.size());
    double covariance = 0, spread = 0;
    // Least squares. Free space of 100, 90 and 80 GB on days 0, 1 and 2 has means 1 and 90,
    // covariance -20 and spread 2, so the slope is -10 GB a day.
    for (const auto& [x, y] : points) {
        covariance += (x - meanX) * (y - meanY);
        spread += (x - meanX) * (x - meanX);
    }
    const double slope = spread > 0 ? covariance / spread : 0;

    forecast.days = roundedDays(span);
    forecast.freeBytesPerDay = truncatedToInt64(slope);
    // Tested on the unrounded slope. A loss of exactly 50,000,000 bytes a day still gets no date.
    if (slope < -static_cast<double>(GrowthForecast::shrinkingThreshold)) {
        // Seconds until nothing is left, counted from the last sample: 80 GB at -10 GB a day gives
        // 691,200 seconds, or 8 days.
        const double lasts = static_cast<double>(last.freeBytes) / slope * -86400.0;
        // Huge free figures put the day past any calendar; the last day of year 9999 is the latest shown.
        constexpr Date latest = date::sys_days{date::year{9999} / 12 / 31} + std::chrono::seconds{86399};
        // The inner minimum keeps this from going negative when the last sample is itself past the
        // latest day.
        const double room = static_cast<double>((latest - std::min(last.at, latest)).count());
        forecast.fullAround = last.at + std::chrono::seconds{truncatedToInt64(std::min(lasts, room))};
    }
}

static void addGrowers(GrowthForecast& forecast, const GrowthHistory& history, Date now) {
    constexpr int64_t lookBack = 1'209'600;
    constexpr int64_t leastSpan = 259'200;
    std::vector<const GrowthSample*> recent;
    // A sorted set, so growers are built in key order and the stable sort below keeps that order
    // between equal rates.
    std::set<std::string> keys;
    for (const auto& sample : history.samples) {
        if (sample.at < now - std::chrono::seconds{lookBack} || sample.at > now) continue;
        recent.push_back(&sample);
        for (const auto& entry : sample.sizes) keys.insert(entry.first);
    }
    const auto& watched = GrowthForecast::watchKeys();
    for (const auto& key : keys) {
        const GrowthSample* first = nullptr;
        const GrowthSample* last = nullptr;
        // Samples without the key are passed over, so a gap in the middle doesn't matter; the span
        // runs between the two samples that have it.
        for (const auto* sample : recent) {
            if (!sample->sizes.contains(key)) continue;
            if (!first) first = sample;
            last = sample;
        }
        if (!first) continue;
        const int64_t span = (last->at - first->at).count();
        if (span < leastSpan) continue;
        // Whole seconds both ways, so the weekly rate is exact: no rounding can lift 99,999,999 over the line.
        const __int128 growth = __int128{last->sizes.at(key)} - __int128{first->sizes.at(key)};
        // Growth of 300,000,000 bytes over 3 days gives 300,000,000 * 604,800 / 259,200 =
        // 700,000,000 a week. The 128-bit product can't overflow, and the clamp below makes the
        // cast back fit.
        const __int128 rate = growth * 604800 / span;
        constexpr __int128 most = std::numeric_limits<int64_t>::max();
        const int64_t perWeek = static_cast<int64_t>(std::clamp(rate, -most, most));
        if (perWeek < GrowthForecast::growerThresholdPerWeek) continue;

        GrowthForecast::Grower grower;
        grower.key = key;
        grower.perWeek = perWeek;
        grower.days = roundedDays(span);
        // Only a watched item can be a runaway, and only above the limit, not at it.
        grower.runaway = watched.contains(key) && perWeek > GrowthForecast::runawayPerWeek;
        if (auto title = history.titles.find(key); title != history.titles.end()) grower.title = title->second;
        else if (auto watchTitle = watched.find(key); watchTitle != watched.end()) grower.title = watchTitle->second;
        else grower.title = key;
        forecast.growers.push_back(std::move(grower));
    }
    std::stable_sort(forecast.growers.begin(), forecast.growers.end(),
                     [](const auto& a, const auto& b) { return a.perWeek > b.perWeek; });
    // Cut only after sorting, or the fastest could be lost.
    if (forecast.growers.size() > 5) forecast.growers.resize(5);
}

GrowthForecast GrowthForecast::make(const GrowthHistory& history, Date now, double window) {
    GrowthForecast forecast;
    addTrend(forecast, history, now, window);
    addGrowers(forecast, history, now);
    return forecast;
}

std::string GrowthForecast::summary() const {
    if (!days || !freeBytesPerDay)
        return "Mivane looks at free space once a day. A forecast needs looks on " + std::to_string(minimumSamples) +
               " days or more.";
    const std::string over = std::to_string(*days);
    if (fullAround) {
        // The smallest int64_t has no positive counterpart, so negating it would overflow.
        const int64_t loss = *freeBytesPerDay == std::numeric_limits<int64_t>::min() ? std::numeric_limits<int64_t>::max()
                                                                                     : -*freeBytesPerDay;
        return "Free space is shrinking by about " + ByteFormat::string(loss) + " a day (over " + over +
               " days). At this rate the disk is full around " + BackupStatus::day(*fullAround) + ".";
    }
    // A fall with no date also ends here, so anything from -50,000,000 to 50,000,000 bytes a day
    // reads as steady.
    if (*freeBytesPerDay <= shrinkingThreshold) return "Free space has held steady over the last " + over + " days.";
    return "Free space grew by about " + ByteFormat::string(*freeBytesPerDay) + " a day over the last " + over + " days.";
}

}  // namespace tesset
