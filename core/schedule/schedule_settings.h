#pragma once
#include "core/foundation/iso_date.h"
#include "core/scan/cleanup_item.h"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tesset {

// The schedule as the user set it (schedule.json). Ranges are clamps, applied on every load and
// before every save.
struct ScheduleSettings {
    enum class Frequency { daily, weekly, monthly };
    static constexpr std::array<Frequency, 3> allFrequencies{Frequency::daily, Frequency::weekly, Frequency::monthly};

    // How often the items of one kind may move in scheduled runs.
    enum class KindFrequency { everyRun, weekly, monthly, never };
    static constexpr std::array<KindFrequency, 4> allKindFrequencies{KindFrequency::everyRun, KindFrequency::weekly,
                                                                     KindFrequency::monthly, KindFrequency::never};
    // Seconds that must pass between two moves of the kind; absent for everyRun and never.
    static std::optional<int64_t> interval(KindFrequency frequency);

    struct KindRule {
        KindFrequency frequency = KindFrequency::everyRun;
        int64_t minimumAgeDays = 0;  // 0...365
        bool operator==(const KindRule&) const = default;
    };

    bool enabled = false;
    std::optional<Date> enabledAt;
    Frequency frequency = Frequency::weekly;
    int64_t weekday = 1;     // 1 (Sunday) ... 7
    int64_t dayOfMonth = 1;  // 1...28
    int64_t hour = 2;        // 0...23
    int64_t minute = 0;      // 0...59
    bool lowSpaceTrigger = false;
    int64_t lowSpaceThresholdBytes = 20'000'000'000;
    int64_t sizeLimitBytes = 20'000'000'000;
    bool requirePower = true;
    int64_t requiredIdleMinutes = 10;  // 0...240
    bool requireNoBuilds = true;
    bool paused = false;
    std::map<std::string, KindRule> kinds;  // keyed by the ecosystem's raw value

    KindRule rule(Ecosystem ecosystem) const;
    static KindRule defaultRule(Ecosystem ecosystem);
    // A copy with every range applied.
    ScheduleSettings clamped() const;

    bool operator==(const ScheduleSettings&) const = default;
};

std::string toString(ScheduleSettings::Frequency frequency);
std::optional<ScheduleSettings::Frequency> parseScheduleFrequency(std::string_view raw);
std::string toString(ScheduleSettings::KindFrequency frequency);
std::optional<ScheduleSettings::KindFrequency> parseKindFrequency(std::string_view raw);

// What the agent remembers between ticks (schedule-state.json).
struct ScheduleState {
    std::optional<Date> lastRunAt;
    std::optional<Date> lastCheckAt;
    std::optional<std::string> lastMessage;
    bool automaticMovesApproved = false;
    std::optional<std::string> dryRunReceiptID;
    std::optional<std::string> heldReceiptID;
    std::map<std::string, Date> kindLastMoved;  // ecosystem raw value -> last move
    std::vector<std::string> foldersNotAllowed;
    std::optional<Date> foldersNotAllowedAt;

    bool operator==(const ScheduleState&) const = default;
};

// Stored forms. Decoding throws tesset::Error where the stored form fails as a whole: for the
// settings a wrong type or an unknown frequency (an undecodable `kinds` only empties `kinds`), for
// the state a wrong type in one of its first six fields (the last three fall back alone).
nlohmann::json toJson(const ScheduleSettings& settings);
ScheduleSettings scheduleSettingsFromJson(const nlohmann::json& json);
nlohmann::json toJson(const ScheduleSettings::KindRule& rule);
ScheduleSettings::KindRule kindRuleFromJson(const nlohmann::json& json);
nlohmann::json toJson(const ScheduleState& state);
ScheduleState scheduleStateFromJson(const nlohmann::json& json);

}  // namespace tesset
