#include "core/foundation/calendar.h"
#include "core/foundation/error.h"
#include "tests/support/scoped_time_zone.h"

#include <gtest/gtest.h>

#include <optional>

namespace tesset {
namespace {

using Unit = Calendar::Unit;

Date utc(const char* text) { return *IsoDate::parse(text); }

// 2026-03-08 is the spring-forward day in New York (02:00 EST becomes 03:00 EDT): the day has 23 hours.
TEST(CalendarPeriodsTest, SameDayFollowsLocalMidnightOnADaylightSavingDay) {
    const auto ny = Calendar::named("America/New_York");
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    for (const auto& c : {
             Case{"2026-03-08T05:00:00Z", "2026-03-09T03:59:59Z", true},   // 00:00 EST and 23:59:59 EDT
             Case{"2026-03-08T04:59:59Z", "2026-03-08T05:00:00Z", false},  // 23:59:59 the day before and midnight
             Case{"2026-03-09T03:59:59Z", "2026-03-09T04:00:00Z", false},  // midnight of the next day, now EDT
             Case{"2026-11-01T04:00:00Z", "2026-11-02T04:59:59Z", true},   // the 25-hour day of falling back
         }) {
        SCOPED_TRACE(std::string(c.a) + " " + c.b);
        EXPECT_EQ(ny.isSameDay(utc(c.a), utc(c.b)), c.same);
    }
    EXPECT_FALSE(Calendar::utc().isSameDay(utc("2026-03-08T05:00:00Z"), utc("2026-03-09T03:59:59Z")));
}

TEST(CalendarPeriodsTest, StartsOfDaysWeeksAndMonths) {
    const auto ny = Calendar::named("America/New_York");
    struct Case {
        Calendar calendar;
        Unit unit;
        const char* moment;
        const char* start;
    };
    const Case cases[] = {
        // Wednesday Dec 16 2026, 10:00 in New York.
        {ny, Unit::day, "2026-12-16T15:00:00Z", "2026-12-16T05:00:00Z"},
        {ny, Unit::weekOfYear, "2026-12-16T15:00:00Z", "2026-12-13T05:00:00Z"},
        {ny.withFirstWeekday(2), Unit::weekOfYear, "2026-12-16T15:00:00Z", "2026-12-14T05:00:00Z"},
        {ny, Unit::month, "2026-12-16T15:00:00Z", "2026-12-01T05:00:00Z"},
        // A week that began in the month before, and a Sunday in a week starting on Monday.
        {ny.withFirstWeekday(2), Unit::weekOfYear, "2026-12-01T15:00:00Z", "2026-11-30T05:00:00Z"},
        {ny.withFirstWeekday(2), Unit::weekOfYear, "2026-12-20T15:00:00Z", "2026-12-14T05:00:00Z"},
        // Midnight before the clocks went forward still had the winter offset.
        {ny, Unit::day, "2026-03-08T20:00:00Z", "2026-03-08T05:00:00Z"},
        // 03:00 UTC on the 16th is still the 15th in New York.
        {ny, Unit::day, "2026-12-16T03:00:00Z", "2026-12-15T05:00:00Z"},
        {Calendar::utc(), Unit::day, "2026-12-16T03:00:00Z", "2026-12-16T00:00:00Z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.moment) + " first weekday " + std::to_string(c.calendar.firstWeekday()));
        EXPECT_EQ(c.calendar.start(c.unit, utc(c.moment)), utc(c.start));
    }
}

TEST(CalendarPeriodsTest, AddingAndCountingWholeUnits) {
    const auto ny = Calendar::named("America/New_York");
    // A day later keeps the wall-clock time across the change: only 23 hours pass.
    EXPECT_EQ(ny.adding(Unit::day, 1, utc("2026-03-07T17:00:00Z")), utc("2026-03-08T16:00:00Z"));
    EXPECT_EQ(ny.adding(Unit::weekOfYear, -1, utc("2026-03-10T16:00:00Z")), utc("2026-03-03T17:00:00Z"));
    // A shorter month keeps its own last day.
    EXPECT_EQ(ny.adding(Unit::month, 1, utc("2026-01-31T17:00:00Z")), utc("2026-02-28T17:00:00Z"));
    EXPECT_EQ(ny.adding(Unit::month, -13, utc("2026-03-31T16:00:00Z")), utc("2025-02-28T17:00:00Z"));

    struct Case {
        Unit unit;
        const char* from;
        const char* to;
        int64_t count;
    };
    for (const auto& c : {
             Case{Unit::day, "2026-03-07T17:00:00Z", "2026-03-08T15:59:59Z", 0},
             Case{Unit::day, "2026-03-07T17:00:00Z", "2026-03-08T16:00:00Z", 1},
             Case{Unit::day, "2026-03-08T16:00:00Z", "2026-03-07T17:00:00Z", -1},
             Case{Unit::day, "2026-03-08T16:00:00Z", "2026-03-07T17:00:01Z", 0},
             Case{Unit::weekOfYear, "2026-12-06T05:00:00Z", "2026-12-19T05:00:00Z", 1},
             Case{Unit::weekOfYear, "2026-12-06T05:00:00Z", "2026-12-20T05:00:00Z", 2},
             Case{Unit::month, "2026-01-31T17:00:00Z", "2026-02-28T17:00:00Z", 1},
             Case{Unit::month, "2026-01-31T17:00:00Z", "2026-02-28T16:59:59Z", 0},
             Case{Unit::month, "2026-06-01T04:00:00Z", "2025-12-01T05:00:00Z", -6},
         }) {
        SCOPED_TRACE(std::string(c.from) + " to " + c.to);
        EXPECT_EQ(ny.wholeUnits(c.unit, utc(c.from), utc(c.to)), c.count);
    }
}

TEST(CalendarPeriodsTest, FarOutDatesAndBadWeekdaysGiveNoAnswer) {
    const auto calendar = Calendar::utc();
    const Date now = utc("2026-12-16T00:00:00Z");
    EXPECT_EQ(calendar.adding(Unit::day, 20'000'000'000, now), std::nullopt);
    EXPECT_EQ(calendar.adding(Unit::month, -1'000'000, now), std::nullopt);
    const Date far = IsoDate::fromUnix(1'000'000'000'000);
    EXPECT_EQ(calendar.start(Unit::month, far), std::nullopt);
    EXPECT_EQ(calendar.wholeUnits(Unit::day, now, far), std::nullopt);
    EXPECT_THROW(calendar.withFirstWeekday(0), Error);
    EXPECT_THROW(calendar.withFirstWeekday(8), Error);
    EXPECT_NE(calendar.withFirstWeekday(2), calendar);
}

// The machine's calendar is the zone TZ named when it was made, however much later it is first used.
TEST(CalendarPeriodsTest, MachineCalendarIsTheZoneOfItsMaking) {
    std::optional<Calendar> made;
    {
        testing::ScopedTimeZone zone("Asia/Tokyo");
        made = Calendar::current();
    }
    testing::ScopedTimeZone later("America/New_York");
    EXPECT_EQ(made->components(utc("2026-12-16T07:05:09Z")).hour, 16);
    EXPECT_EQ(made->zoneName(), "Asia/Tokyo");
    EXPECT_EQ(*made, Calendar::named("Asia/Tokyo").withFirstWeekday(made->firstWeekday()));
    EXPECT_EQ(Calendar::current().zoneName(), "America/New_York");
}

}  // namespace
}  // namespace tesset
