#pragma once
#include "core/scan/busy_items.h"
#include "core/schedule/schedule_settings.h"

#include <optional>
#include <string>
#include <vector>

// The schedule's two questions: do the conditions of the moment block a
// due run, and does an item's kind take part in this run.
namespace tesset::ScheduleGate {

// Why the run may not start now, in a fixed order; empty when it may.
std::vector<std::string> blockers(const ScheduleSettings& settings, const ConditionReadings& readings);

struct KindDecision {
    enum class Kind { wait, left };
    Kind kind = Kind::left;
    std::string text;  // wait: why the item waits

    static KindDecision wait(std::string text) { return {Kind::wait, std::move(text)}; }
    static KindDecision left() { return {Kind::left, {}}; }
    bool operator==(const KindDecision&) const = default;
};

// Absent when the item's kind takes no part in this run.
std::optional<KindDecision> kindDecision(const CleanupItem& item, const ScheduleSettings& settings,
                                         const ScheduleState& state, Date now);

}  // namespace tesset::ScheduleGate
