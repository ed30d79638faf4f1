/*
 * Checks what GrowthForecast reads from a list of dated looks at the disk. One part follows free
 * space within the given window to a daily rate, a date when the disk is full, and a sentence. The
 * other compares the sizes kept under each key over two weeks and ranks the fastest growers.
 * Histories are built in memory around a fixed present, so no store or disk is touched.
 */
#include "core/foundation/byte_format.h"
#include "core/scan/backup_status.h"
#include "core/space/growth_forecast.h"
#include "core/space/growth_store.h"

#include <gtest/gtest.h>

namespace tesset {
namespace {

// Every look is placed relative to this moment, which is also given to make as the present.
const Date kNow = *IsoDate::parse("2026-06-30T12:00:00Z");
constexpr int64_t kDay = 86400;
constexpr double kMonth = 30.0 * 86400;
// The forecast date is capped here, the last second with a four-digit year.
const Date kLatest = *IsoDate::parse("9999-12-31T23:59:59Z");
constexpr int64_t kHuge = 8'000'000'000'000'000'000;  // a multiple of 1024: exact as a double

// Positive seconds lie in the past and negative ones in the future. The capacity is the same for
// all looks, so only free space and sizes vary.
GrowthSample look(int64_t secondsBeforeNow, int64_t freeBytes, std::map<std::string, int64_t> sizes = {}) {
    return {kNow - std::chrono::seconds{secondsBeforeNow}, freeBytes, 1'000'000'000'000, std::move(sizes)};
}

// A trend needs at least three looks spanning 48 hours, counted after looks outside the window or
// later than now have been dropped.
TEST(GrowthForecastTest, FreeSpaceTrendAndItsSentence) {
    struct Case {
        const char* name;
        std::vector<GrowthSample> samples;
        std::optional<int> days;
        std::optional<int64_t> perDay;
        std::optional<Date> fullAround;
        std::string summary;
    };
    const std::string tooFew = "Mivane looks at free space once a day. A forecast needs looks on 3 days or more.";
    // In the window case the looks 40 and 39 days old fall out and one is left; in the
    // later-than-now case two are left. Where a rate is expected the looks lie on a straight line,
    // so it can be worked out by hand. Exactly 50,000,000 a day is still steady, and one byte more
    // is growth. For the shrinking case, 5 GB left at 1 GB a day gives 5 days. The huge case would
    // need billions of days, so the date stops at kLatest.
    const Case cases[] = {
        {"empty", {}, {}, {}, {}, tooFew},
        {"two looks far apart", {look(20 * kDay, 900), look(0, 100)}, {}, {}, {}, tooFew},
        {"47 hours", {look(47 * 3600, 9e9), look(20 * 3600, 8e9), look(0, 7e9)}, {}, {}, {}, tooFew},
        {"older than the window", {look(40 * kDay, 9e9), look(39 * kDay, 8e9), look(0, 7e9)}, {}, {}, {}, tooFew},
        {"later than now", {look(kDay, 9e9), look(0, 8e9), look(-kDay, 7e9)}, {}, {}, {}, tooFew},
        {"exactly the steady limit",
         {look(2 * kDay, 10'100'000'000), look(kDay, 10'050'000'000), look(0, 10'000'000'000)},
         2, -50'000'000, {}, "Free space has held steady over the last 2 days."},
        {"grew",
         {look(2 * kDay, 10'000'000'000), look(kDay, 10'050'000'001), look(0, 10'100'000'002)},
         2, 50'000'001, {}, "Free space grew by about 50 MB a day over the last 2 days."},
        {"runs out at the last look", {look(2 * kDay, 2'000'000'000), look(kDay, 1'000'000'000), look(0, 0)},
         2, -1'000'000'000, kNow, ""},
        {"48 hours, shrinking", {look(48 * 3600, 7'000'000'000), look(24 * 3600, 6'000'000'000), look(0, 5'000'000'000)},
         2, -1'000'000'000, kNow + std::chrono::seconds{5 * kDay},
         "Free space is shrinking by about 1 GB a day (over 2 days). At this rate the disk is full around " +
             BackupStatus::day(kNow + std::chrono::seconds{5 * kDay}) + "."},
        {"huge free figures stop at the last day the calendar shows",
         {look(2 * kDay, kHuge), look(kDay, kHuge - 1'024'000'000), look(0, kHuge - 2'048'000'000)},
         2, -1'024'000'000, kLatest,
         "Free space is shrinking by about " + ByteFormat::string(1'024'000'000) +
             " a day (over 2 days). At this rate the disk is full around " +
             BackupStatus::day(kLatest) + "."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GrowthHistory history;
        history.samples = c.samples;
        const auto forecast = GrowthForecast::make(history, kNow, kMonth);
        EXPECT_EQ(forecast.days, c.days);
        EXPECT_EQ(forecast.freeBytesPerDay, c.perDay);
        EXPECT_EQ(forecast.fullAround, c.fullAround);
        // An empty summary in the table means that the wording isn't checked for that case, not
        // that an empty sentence is expected.
        if (!c.summary.empty()) {
            EXPECT_EQ(forecast.summary(), c.summary);
        }
    }
}

// A key needs looks at least 3 days apart within the fortnight, and its growth is scaled to a week
// before the limit and the ranking apply.
TEST(GrowthForecastTest, GrowersAreTheFiveFastestOfTheLastTwoWeeks) {
    constexpr int64_t week = 7 * kDay;
    GrowthHistory history;
    // Keys sit close to the limits: short:f spans 71 hours and is left out despite its huge
    // growth, three.days:g spans 72 and counts. slow.item:b is one byte under 100,000,000 a week,
    // and shrinks:e goes down. Counting too.old:x from the look 20 days back would give 3.5 GB a
    // week instead of 10.
    history.samples = {
        look(20 * kDay, 0, {{"too.old:x", 0}}),
        look(week, 0,
             {{"watch:logs", 0}, {"watch:simulators", 0}, {"watch:docker-disk", 0}, {"big.item:a", 0},
              {"slow.item:b", 0}, {"node.caches:c", 0}, {"gradle.caches:d", 0}, {"shrinks:e", 5'000'000'000},
              {"too.old:x", 0}}),
        look(71 * 3600, 0, {{"short:f", 0}}),
        look(72 * 3600, 0, {{"three.days:g", 0}}),
        look(0, 0,
             {{"watch:logs", 2'000'000'001}, {"watch:simulators", 100'000'000}, {"watch:docker-disk", 400'000'000},
              {"big.item:a", 9'000'000'000}, {"slow.item:b", 99'999'999}, {"node.caches:c", 300'000'000},
              {"gradle.caches:d", 200'000'000}, {"shrinks:e", 0}, {"short:f", 999'999'999'999},
              {"three.days:g", 300'000'000}, {"too.old:x", 10'000'000'000}}),
        look(-kDay, 0, {{"watch:simulators", 999'999'999'999}}),  // later than now
    };
    // Only one title is stored. Watched keys have built-in titles, and a key with neither is shown
    // by its key.
    history.titles = {{"big.item:a", "Big A"}};

    const auto growers = GrowthForecast::make(history, kNow, kMonth).growers;
    std::vector<std::string> keys;
    for (const auto& grower : growers) keys.push_back(grower.key);
    // three.days:g grows 300 MB in 3 days (700 MB a week); simulators, at exactly 100 MB a week, is sixth.
    EXPECT_EQ(keys, (std::vector<std::string>{"too.old:x", "big.item:a", "watch:logs", "three.days:g", "watch:docker-disk"}));
    ASSERT_EQ(growers.size(), 5u);
    // The runaway mark, last in the list, stays off here although this key grows faster than the
    // logs, which do get it: the mark is for watched items.
    EXPECT_EQ(growers[1], (GrowthForecast::Grower{"big.item:a", "Big A", 9'000'000'000, 7, false}));
    EXPECT_EQ(growers[2], (GrowthForecast::Grower{"watch:logs", "Logs (~/Library/Logs)", 2'000'000'001, 7, true}));
    EXPECT_EQ(growers[3].days, 3);
    EXPECT_EQ(growers[4].title, "Docker's disk image");
    EXPECT_EQ(growers[0].title, "too.old:x");  // its first look in the fortnight counts, not the older one
    EXPECT_EQ(growers[0].perWeek, 10'000'000'000);
    EXPECT_FALSE(growers[0].runaway);

    // Exactly 100,000,000 a week is a grower, exactly 2,000,000,000 is no runaway.
    history.samples = {look(week, 0, {{"watch:simulators", 0}, {"watch:logs", 0}}),
                       look(0, 0, {{"watch:simulators", 100'000'000}, {"watch:logs", 2'000'000'000}})};
    // Both limits are exclusive in their own way: reaching 100,000,000 is enough to be listed, but
    // the runaway mark needs more than 2,000,000,000.
    const auto edges = GrowthForecast::make(history, kNow, kMonth).growers;
    ASSERT_EQ(edges.size(), 2u);
    EXPECT_EQ(edges[0], (GrowthForecast::Grower{"watch:logs", "Logs (~/Library/Logs)", 2'000'000'000, 7, false}));
    EXPECT_EQ(edges[1].perWeek, 100'000'000);
}

}  // namespace
}  // namespace tesset
