/*
 * Pins down when a schedule is due, with most cases at the edges where local time and UTC part
 * ways. The first test covers Calendar, which turns wall clock times into instants; the slot tests
 * build on it to find the next and the latest slot, and the trigger test builds on slots to decide
 * whether a run should start now. Expected instants are written in UTC, so each one shows which
 * offset was applied. Weekdays count from 1 for Sunday.
 */
#include "core/schedule/schedule_clock.h"

#include "core/foundation/error.h"

#include <gtest/gtest.h>

namespace tesset {
namespace {

// The text must be a valid ISO date, because the result of parse is dereferenced unchecked.
Date at(const char* iso) { return *IsoDate::parse(iso); }

// Leaves enabledAt unset. Tests for other frequencies start from this and change the frequency and
// its day.
ScheduleSettings daily(int hour, int minute) {
    ScheduleSettings s;
    s.enabled = true;
    s.frequency = ScheduleSettings::Frequency::daily;
    s.hour = hour;
    s.minute = minute;
    return s;
}

TEST(CalendarTest, ComponentsAndWallClockTimesAcrossChanges) {
    auto ny = Calendar::named("America/New_York");
    // 07:05:09Z is 02:05:09 in New York, five hours behind in winter. The last component is the
    // weekday, 4 for Wednesday.
    auto c = ny.components(at("2026-12-16T07:05:09Z"));
    EXPECT_EQ(c, (Calendar::Components{2026, 12, 16, 2, 5, 9, 4}));  // a Wednesday
    EXPECT_EQ(ny.date(2026, 3, 8, 2, 30), at("2026-03-08T07:00:00Z"));   // skipped: end of the gap
    EXPECT_EQ(ny.date(2026, 11, 1, 1, 30), at("2026-11-01T05:30:00Z"));  // repeated: the earlier
    EXPECT_EQ(ny.date(2026, 1, 32, 0, 0), at("2026-02-01T05:00:00Z"));   // rolls over
    // Months roll over as days do: month 13 of 2026 is January 2027, and month 0 is December 2025.
    EXPECT_EQ(ny.date(2026, 13, 1), at("2027-01-01T05:00:00Z"));
    EXPECT_EQ(ny.date(2026, 0, 1), at("2025-12-01T05:00:00Z"));
    // The offset changes within this day. 16:00Z is noon at UTC-4, but midnight was still at
    // UTC-5, so the day began 11 hours earlier and not 12. Subtracting the time of day would give
    // 04:00Z.
    EXPECT_EQ(ny.startOfDay(at("2026-03-08T16:00:00Z")), at("2026-03-08T05:00:00Z"));
    EXPECT_EQ(ny.abbreviatedDateTime(at("2026-12-20T07:00:00Z")), "Dec 20, 2026 at 2:00 AM");
    // Noon is 12 PM and midnight 12 AM; neither may come out as hour 0.
    EXPECT_EQ(ny.abbreviatedDateTime(at("2026-07-04T16:09:00Z")), "Jul 4, 2026 at 12:09 PM");
    EXPECT_EQ(ny.shortTime(at("2026-07-04T04:00:00Z")), "12:00 AM");
    // An unknown zone is an error, not a silent fall back to UTC.
    EXPECT_THROW(Calendar::named("Mars/Olympus"), Error);
}

// One instant, asked in both directions. The next slot lies strictly after `from`, while the
// latest may be `from` itself.
struct SlotCase {
    const char* zone;
    ScheduleSettings settings;
    const char* from;
    const char* next;    // nextSlot(after: from)
    const char* latest;  // latestSlot(onOrBefore: from)
};

TEST(ScheduleClockTest, SlotsAroundDaylightSavingMonthEndsAndLeapDays) {
    ScheduleSettings tuesdayNoon = daily(12, 0);
    tuesdayNoon.frequency = ScheduleSettings::Frequency::weekly;
    // 3 is Tuesday. 29 February 2028 is a Tuesday too, so the weekly slot has to land on the leap
    // day.
    tuesdayNoon.weekday = 3;
    ScheduleSettings monthly28 = daily(2, 0);
    monthly28.frequency = ScheduleSettings::Frequency::monthly;
    monthly28.dayOfMonth = 28;
    // Where `from` is exactly a slot, as in the fourth row, that slot is the latest one and the
    // next is a day later: 05:30Z gives 05:30Z and 06:30Z, an hour further on in UTC because the
    // clocks went back. In the fifth row the second 01:30 (06:30Z) has already passed, yet the
    // latest slot is still the first.
    const SlotCase cases[] = {
        // New York: 02:30 does not exist on 8 March 2026, so that day's slot is 03:00 EDT.
        {"America/New_York", daily(2, 30), "2026-03-07T12:00:00Z", "2026-03-08T07:00:00Z", "2026-03-07T07:30:00Z"},
        {"America/New_York", daily(2, 30), "2026-03-08T16:00:00Z", "2026-03-09T06:30:00Z", "2026-03-08T07:00:00Z"},
        // 01:30 happens twice on 1 November 2026: the first (EDT) is the slot, and only once.
        {"America/New_York", daily(1, 30), "2026-10-31T16:00:00Z", "2026-11-01T05:30:00Z", "2026-10-31T05:30:00Z"},
        {"America/New_York", daily(1, 30), "2026-11-01T05:30:00Z", "2026-11-02T06:30:00Z", "2026-11-01T05:30:00Z"},
        {"America/New_York", daily(1, 30), "2026-11-01T06:45:00Z", "2026-11-02T06:30:00Z", "2026-11-01T05:30:00Z"},
        // Berlin: forward on 29 March, back on 25 October 2026.
        {"Europe/Berlin", daily(2, 30), "2026-03-28T12:00:00Z", "2026-03-29T01:00:00Z", "2026-03-28T01:30:00Z"},
        {"Europe/Berlin", daily(2, 30), "2026-10-24T12:00:00Z", "2026-10-25T00:30:00Z", "2026-10-24T00:30:00Z"},
        {"Europe/Berlin", daily(2, 30), "2026-10-25T01:45:00Z", "2026-10-26T01:30:00Z", "2026-10-25T00:30:00Z"},
        // Month ends and leap days.
        {"Etc/UTC", daily(0, 0), "2027-01-31T23:59:59Z", "2027-02-01T00:00:00Z", "2027-01-31T00:00:00Z"},
        {"Etc/UTC", monthly28, "2027-01-28T02:00:00Z", "2027-02-28T02:00:00Z", "2027-01-28T02:00:00Z"},
        {"Etc/UTC", monthly28, "2028-03-27T00:00:00Z", "2028-03-28T02:00:00Z", "2028-02-28T02:00:00Z"},
        {"Etc/UTC", tuesdayNoon, "2028-02-28T00:00:00Z", "2028-02-29T12:00:00Z", "2028-02-22T12:00:00Z"},
        {"Etc/UTC", daily(23, 59), "2028-02-29T23:59:00Z", "2028-03-01T23:59:00Z", "2028-02-29T23:59:00Z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + c.from);
        auto calendar = Calendar::named(c.zone);
        EXPECT_EQ(ScheduleClock::nextSlot(at(c.from), c.settings, calendar), at(c.next));
        EXPECT_EQ(ScheduleClock::latestSlot(at(c.from), c.settings, calendar), at(c.latest));
    }
}

// Weekday is filled in for weekly and day for monthly; a daily slot has neither.
TEST(ScheduleClockTest, ComponentsFollowTheFrequency) {
    auto s = daily(4, 15);
    EXPECT_EQ(ScheduleClock::components(s), (ScheduleClock::SlotComponents{4, 15, 0, std::nullopt, std::nullopt}));
    s.frequency = ScheduleSettings::Frequency::weekly;
    s.weekday = 6;
    EXPECT_EQ(ScheduleClock::components(s).weekday, 6);
    s.frequency = ScheduleSettings::Frequency::monthly;
    // 28 is the highest day allowed, so that each month has a slot.
    s.dayOfMonth = 31;  // clamped
    EXPECT_EQ(ScheduleClock::components(s).day, 28);
    // The settings still hold weekday 6 from the weekly step, but a monthly slot must not be
    // narrowed by it.
    EXPECT_FALSE(ScheduleClock::components(s).weekday);
}

// A slot is due if it lies after both the moment the schedule was turned on and the last run. The
// arguments after the state are the current time, the free bytes (if known) and the calendar.
TEST(ScheduleClockTest, DueTrigger) {
    auto ny = Calendar::named("America/New_York");
    ScheduleSettings weekly = daily(2, 0);
    weekly.frequency = ScheduleSettings::Frequency::weekly;
    weekly.weekday = 1;
    // Lies after the slot of Sunday 13 December, which therefore doesn't count; the first one that
    // does is 20 December, 02:00 in New York or 07:00Z.
    weekly.enabledAt = at("2026-12-16T15:00:00Z");  // Wednesday 10:00
    ScheduleState state;
    const Date sunday = at("2026-12-20T07:00:00Z");
    using Clock = std::optional<ScheduleTrigger>;
    EXPECT_EQ(ScheduleClock::dueTrigger(weekly, state, at("2026-12-20T06:59:59Z"), std::nullopt, ny), Clock());
    EXPECT_EQ(ScheduleClock::dueTrigger(weekly, state, sunday, std::nullopt, ny), ScheduleTrigger::scheduled(sunday));
    // Ten minutes late the trigger still carries the time of the slot, not the time of the check.
    EXPECT_EQ(ScheduleClock::dueTrigger(weekly, state, at("2026-12-20T07:10:00Z"), std::nullopt, ny),
              ScheduleTrigger::scheduled(sunday));
    // A run after the slot uses it up, so nothing is due until the following Sunday.
    state.lastRunAt = at("2026-12-20T07:11:00Z");
    EXPECT_EQ(ScheduleClock::dueTrigger(weekly, state, at("2026-12-26T12:00:00Z"), std::nullopt, ny), Clock());
    EXPECT_EQ(ScheduleClock::dueTrigger(weekly, state, at("2026-12-27T07:00:00Z"), std::nullopt, ny),
              ScheduleTrigger::scheduled(at("2026-12-27T07:00:00Z")));

    // Off or paused: nothing, whatever is due.
    auto off = weekly;
    off.enabled = false;
    // Here a slot is due and free space is 0, so both triggers would fire if the schedule were on.
    off.lowSpaceTrigger = true;
    EXPECT_EQ(ScheduleClock::dueTrigger(off, ScheduleState(), sunday, 0, ny), Clock());
    auto paused = weekly;
    paused.paused = true;
    EXPECT_EQ(ScheduleClock::dueTrigger(paused, ScheduleState(), sunday, 0, ny), Clock());

    // enabledAt exactly at a slot: that slot does not count.
    auto atSlot = weekly;
    atSlot.enabledAt = sunday;
    EXPECT_EQ(ScheduleClock::dueTrigger(atSlot, ScheduleState(), at("2026-12-21T12:00:00Z"), std::nullopt, ny), Clock());
    // Neither date set: the latest past slot at once.
    auto fresh = weekly;
    // With no enabledAt and no last run there is nothing to compare with, so the slot of 13
    // December counts although it is three days past.
    fresh.enabledAt.reset();
    EXPECT_EQ(ScheduleClock::dueTrigger(fresh, ScheduleState(), at("2026-12-16T15:00:00Z"), std::nullopt, ny),
              ScheduleTrigger::scheduled(at("2026-12-13T07:00:00Z")));

    // Low space: strictly below the threshold, and a day after `since`.
    auto low = weekly;
    low.lowSpaceTrigger = true;
    low.lowSpaceThresholdBytes = 1000;
    ScheduleState ran;
    // A Monday, after that week's slot. No slot is due until 27 December, which leaves low space
    // as the only possible trigger in the next checks.
    ran.lastRunAt = at("2026-12-21T12:00:00Z");
    const Date dayLater = at("2026-12-22T12:00:00Z");
    // 1000 free bytes equal the threshold and don't trigger; 999 do. One second short of a full
    // day since the last run, 999 don't either.
    EXPECT_EQ(ScheduleClock::dueTrigger(low, ran, dayLater, 1000, ny), Clock());
    EXPECT_EQ(ScheduleClock::dueTrigger(low, ran, dayLater, 999, ny), ScheduleTrigger::lowSpace(999));
    EXPECT_EQ(ScheduleClock::dueTrigger(low, ran, dayLater - std::chrono::seconds(1), 999, ny), Clock());
    // Unknown free space is not low space.
    EXPECT_EQ(ScheduleClock::dueTrigger(low, ran, dayLater, std::nullopt, ny), Clock());
    // A slot wins over low space.
    EXPECT_EQ(ScheduleClock::dueTrigger(low, ran, at("2026-12-27T08:00:00Z"), 5, ny),
              ScheduleTrigger::scheduled(at("2026-12-27T07:00:00Z")));
}

// Sizes are decimal, and GB keep a fraction: 1,500,000,000 bytes read 1.5 GB. The time of a slot
// is written in the zone of the calendar passed in.
TEST(ScheduleClockTest, TriggerTexts) {
    auto ny = Calendar::named("America/New_York");
    EXPECT_EQ(ScheduleTrigger::lowSpace(0).description(ny), "Free space was low (0 KB)");
    EXPECT_EQ(ScheduleTrigger::lowSpace(1'500'000'000).description(ny), "Free space was low (1.5 GB)");
    EXPECT_EQ(ScheduleTrigger::scheduled(at("2026-12-20T07:00:00Z")).description(ny),
              "Scheduled for Dec 20, 2026 at 2:00 AM");
}

}  // namespace
}  // namespace tesset
