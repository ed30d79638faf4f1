/*
 * Decides whether a due run may start now and whether an item takes part in it. The first function
 * compares readings of the Mac with the settings and collects reasons to hold off; the second
 * applies the rule for the item's ecosystem to its last move and last change. Both work only from
 * their arguments and change nothing.
 */
#include "core/schedule/schedule_gate.h"

#include "core/foundation/text.h"

#include <algorithm>

namespace tesset::ScheduleGate {

// The checks are independent, so several reasons can be returned together. A missing power or idle
// reading blocks the run rather than letting it pass.
std::vector<std::string> blockers(const ScheduleSettings& settings, const ConditionReadings& readings) {
    std::vector<std::string> out;
    if (settings.requirePower) {
        if (!readings.onACPower)
            out.push_back("Couldn't tell whether the Mac is plugged in.");
        else if (!*readings.onACPower)
            out.push_back("The Mac is on battery power.");
    }
    // Zero turns the check off. With 10 minutes the threshold is 600 seconds: 599 blocks and 600
    // passes.
    if (settings.requiredIdleMinutes > 0) {
        if (!readings.idleSeconds)
            out.push_back("Couldn't read how long the Mac has been idle.");
        else if (*readings.idleSeconds < static_cast<double>(settings.requiredIdleMinutes) * 60)
            out.push_back("The Mac was used in the last " + std::to_string(settings.requiredIdleMinutes) + " minutes.");
    }
    if (settings.requireNoBuilds) {
        // busyTools is a sorted set, so both lists come out in ascending order.
        std::vector<std::string> builds, docker;
        // Build tools match by exact name, Docker entries by the prefix "docker " with its space.
        for (const auto& tool : readings.busyTools) {
            if (BusyItems::buildTools().count(tool)) builds.push_back(tool);
            if (tool.rfind("docker ", 0) == 0) docker.push_back(tool);
        }
        if (!builds.empty()) out.push_back("A build is running (" + Text::joined(builds, ", ") + ").");
        if (!docker.empty()) out.push_back("Docker is busy (" + Text::joined(docker, ", ") + ").");
    }
    return out;
}

std::optional<KindDecision> kindDecision(const CleanupItem& item, const ScheduleSettings& settings,
                                         const ScheduleState& state, Date now) {
    const auto rule = settings.rule(item.ecosystem);
    using F = ScheduleSettings::KindFrequency;
    if (rule.frequency == F::never) return std::nullopt;
    // Only weekly and monthly have an interval. A kind with no recorded move takes part at once.
    if (auto interval = ScheduleSettings::interval(rule.frequency)) {
        auto last = state.kindLastMoved.find(toString(item.ecosystem));
        // A date in the future (a clock that was wrong once) counts as now, not as a wait until then.
        if (last != state.kindLastMoved.end() && (now - std::min(last->second, now)).count() < *interval)
            return std::nullopt;
    }
    // Comes before the size check, so an unknown change date matters only to rules with a minimum
    // age.
    if (rule.minimumAgeDays < 1) return KindDecision::left();
    const std::string kind = Text::lowercased(title(item.ecosystem));
    const std::string days = std::to_string(rule.minimumAgeDays);
    if (!item.size || !item.size->newestChange)
        return KindDecision::wait("When it last changed isn't known, and your rule for " + kind + " needs it unchanged for " +
                                  days + " days.");
    // A change dated in the future counts as today.
    const int64_t age = (now - std::min(*item.size->newestChange, now)).count() / 86'400;
    // Age counts whole days, rounded down: 604,799 seconds give 6, so a 7-day rule still waits.
    if (age >= rule.minimumAgeDays) return KindDecision::left();
    const std::string ago = age == 0 ? "today" : age == 1 ? "1 day ago" : std::to_string(age) + " days ago";
    return KindDecision::wait("Changed " + ago + "; your rule for " + kind + " waits until it's unchanged for " + days +
                              " days.");
}

}  // namespace tesset::ScheduleGate
