#pragma once
#include "core/foundation/calendar.h"
#include "core/schedule/schedule_settings.h"

#include <cstdint>
#include <optional>
#include <string>

namespace tesset {

// Why a scheduled run is due.
struct ScheduleTrigger {
    enum class Kind { scheduled, lowSpace };
    Kind kind = Kind::scheduled;
    Date slot{};            // scheduled: the slot that has come
    int64_t freeBytes = 0;  // lowSpace: the free bytes measured

    static ScheduleTrigger scheduled(Date slot) { return {Kind::scheduled, slot, 0}; }
    static ScheduleTrigger lowSpace(int64_t freeBytes) { return {Kind::lowSpace, Date{}, freeBytes}; }

    // "Scheduled for Dec 20, 2026 at 2:00 AM" / "Free space was low (1.2 GB)".
    std::string description(const Calendar& calendar) const;

    bool operator==(const ScheduleTrigger&) const = default;
};

// Slot arithmetic of the schedule, in the calendar passed in. Pure.
namespace ScheduleClock {

inline constexpr int64_t lowSpaceMinimumGap = 86'400;

// The wall-clock fields a slot matches; day or weekday only where the frequency has them.
struct SlotComponents {
    int hour = 0;
    int minute = 0;
    int second = 0;
    std::optional<int> weekday;  // 1 Sunday ... 7 Saturday
    std::optional<int> day;
    bool operator==(const SlotComponents&) const = default;
};

SlotComponents components(const ScheduleSettings& settings);
// The latest slot at or before `date`.
std::optional<Date> latestSlot(Date date, const ScheduleSettings& settings, const Calendar& calendar);
// The first slot strictly after `date`.
std::optional<Date> nextSlot(Date date, const ScheduleSettings& settings, const Calendar& calendar);
std::optional<ScheduleTrigger> dueTrigger(const ScheduleSettings& settings, const ScheduleState& state, Date now,
                                          std::optional<int64_t> freeBytes, const Calendar& calendar);

}  // namespace ScheduleClock

}  // namespace tesset
