#include "core/schedule/schedule_clock.h"

#include "core/foundation/byte_format.h"

#include <algorithm>

namespace tesset {

std::string ScheduleTrigger::description(const Calendar& calendar) const {
    if (kind == Kind::scheduled) return "Scheduled for " + calendar.abbreviatedDateTime(slot);
    return "Free space was low (" + ByteFormat::string(freeBytes) + ")";
}

namespace ScheduleClock {

SlotComponents components(const ScheduleSettings& unclamped) {
    const ScheduleSettings settings = unclamped.clamped();
    SlotComponents c;
    c.hour = static_cast<int>(settings.hour);
    c.minute = static_cast<int>(settings.minute);
    if (settings.frequency == ScheduleSettings::Frequency::weekly) c.weekday = static_cast<int>(settings.weekday);
    if (settings.frequency == ScheduleSettings::Frequency::monthly) c.day = static_cast<int>(settings.dayOfMonth);
    return c;
}

namespace {

// Enough local days to meet any weekly or monthly slot, with room for a month of 31 days.
constexpr int searchDays = 400;

// The slot on the local day `offset` days from `origin`'s day, when that day has one.
std::optional<Date> slotOnDay(const Calendar& calendar, const Calendar::Components& origin, int offset,
                              const SlotComponents& c) {
    Calendar::Components day{origin.year, origin.month, origin.day + offset, 12, 0, 0, 0};
    // Noon always exists, so its reading names the local day without a gap or repeat in the way.
    auto noon = calendar.components(calendar.date(day));
    if (c.weekday && noon.weekday != *c.weekday) return std::nullopt;
    if (c.day && noon.day != *c.day) return std::nullopt;
    return calendar.date(noon.year, noon.month, noon.day, c.hour, c.minute, c.second);
}

}  // namespace

std::optional<Date> latestSlot(Date date, const ScheduleSettings& settings, const Calendar& calendar) {
    const Date start = date + std::chrono::seconds(1);
    const auto c = components(settings);
    const auto origin = calendar.components(start);
    // A slot on the next local day can resolve before `start` only across a gap; start one day ahead.
    for (int offset = 1; offset >= -searchDays; --offset) {
        auto slot = slotOnDay(calendar, origin, offset, c);
        if (slot && *slot < start) return slot;
    }
    return std::nullopt;
}

std::optional<Date> nextSlot(Date date, const ScheduleSettings& settings, const Calendar& calendar) {
    const auto c = components(settings);
    const auto origin = calendar.components(date);
    for (int offset = -1; offset <= searchDays; ++offset) {
        auto slot = slotOnDay(calendar, origin, offset, c);
        if (slot && *slot > date) return slot;
    }
    return std::nullopt;
}

std::optional<ScheduleTrigger> dueTrigger(const ScheduleSettings& settings, const ScheduleState& state, Date now,
                                          std::optional<int64_t> freeBytes, const Calendar& calendar) {
    if (!settings.enabled || settings.paused) return std::nullopt;
    // A date stored ahead of the clock (one that was wrong once) counts as now, so the schedule
    // goes on from here rather than waiting for that date.
    std::optional<Date> since;
    for (const auto& when : {state.lastRunAt, settings.enabledAt})
        if (when && (!since || *when > *since)) since = std::min(*when, now);
    auto slot = latestSlot(now, settings, calendar);
    if (slot && (!since || *slot > *since)) return ScheduleTrigger::scheduled(*slot);
    if (freeBytes && settings.lowSpaceTrigger && *freeBytes < settings.lowSpaceThresholdBytes &&
        (!since || (now - *since).count() >= lowSpaceMinimumGap))
        return ScheduleTrigger::lowSpace(*freeBytes);
    return std::nullopt;
}

}  // namespace ScheduleClock

}  // namespace tesset
