/*
 * Holds the rules of the schedule settings and converts settings and state to and from JSON.
 * Reading goes through small typed helpers that throw an Error naming the key; absent or null keys
 * keep the default. A few fields catch that error themselves, so damage there doesn't reject the
 * whole object. Settings are clamped after reading, while writing stores the values as they are.
 */
#include "core/schedule/schedule_settings.h"

#include "core/foundation/enum_table.h"
#include "core/foundation/error.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tesset {

using json = nlohmann::json;

namespace {

// Marked noreturn so that readInt can end in a call to it without returning a value.
[[noreturn]] void wrongType(const char* key) {
    throw Error(std::string("The value of \"") + key + "\" has the wrong type.");
}

// The value of a key that is present and not null, or null.
const json* present(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

bool readBool(const json& value, const char* key) {
    if (!value.is_boolean()) wrongType(key);
    return value.get<bool>();
}

// Accepts whole numbers that fit in int64_t and throws for the rest, so a value is never silently
// rounded or wrapped.
int64_t readInt(const json& value, const char* key) {
    if (value.is_number_integer()) {
        // JSON integers can be held as unsigned 64-bit values. One above the int64_t maximum would
        // turn negative in the conversion below, so it is refused first.
        if (value.is_number_unsigned() && value.get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max()))
            wrongType(key);
        return value.get<int64_t>();
    }
    if (value.is_number_float()) {
        // 3.0 reads as 3, while 3.5 is refused. The bounds sit just inside the int64_t range,
        // because casting a double outside it is undefined.
        const double number = value.get<double>();
        // A whole number written with a fraction part still reads as that number.
        if (std::isfinite(number) && std::trunc(number) == number && number >= -9.2e18 && number <= 9.2e18)
            return static_cast<int64_t>(number);
    }
    wrongType(key);
}

std::string readString(const json& value, const char* key) {
    if (!value.is_string()) wrongType(key);
    return value.get<std::string>();
}

// Text that doesn't parse as a date gets the same error as a value that isn't text.
Date readDate(const json& value, const char* key) {
    if (!value.is_string()) wrongType(key);
    auto parsed = IsoDate::parse(value.get_ref<const std::string&>());
    if (!parsed) wrongType(key);
    return *parsed;
}

int64_t clampTo(int64_t value, int64_t low, int64_t high) { return std::clamp(value, low, high); }

}  // namespace

// The least number of seconds between two moves of a kind, as kindDecision uses it. Both values
// are half a day short of the round period: 561,600 is 6.5 days and 2,548,800 is 29.5. A kind
// moved at 2:40 is therefore ready for the 2:00 slot a week later, although only 602,400 seconds
// have passed.
std::optional<int64_t> ScheduleSettings::interval(KindFrequency frequency) {
    switch (frequency) {
    case KindFrequency::weekly: return 561'600;
    case KindFrequency::monthly: return 2'548'800;
    // Covers both everyRun and never, so a caller has to test for never itself, as kindDecision
    // does first.
    default: return std::nullopt;
    }
}

// Browsers stay out of scheduled runs until a stored rule says otherwise; other ecosystems take
// part every time with no minimum age.
ScheduleSettings::KindRule ScheduleSettings::defaultRule(Ecosystem ecosystem) {
    if (ecosystem == Ecosystem::browsers) return {KindFrequency::never, 0};
    return {KindFrequency::everyRun, 0};
}

// A stored rule replaces the default as a whole; the two are not merged.
ScheduleSettings::KindRule ScheduleSettings::rule(Ecosystem ecosystem) const {
    auto it = kinds.find(toString(ecosystem));
    return it != kinds.end() ? it->second : defaultRule(ecosystem);
}

// Moves each out-of-range number to the nearest allowed one and leaves the original untouched. An
// hour of 30 becomes 23 and a negative one 0.
ScheduleSettings ScheduleSettings::clamped() const {
    ScheduleSettings copy = *this;
    copy.weekday = clampTo(weekday, 1, 7);
    // Every month has a day 28, so a monthly slot never falls on a missing date: 31 becomes 28.
    copy.dayOfMonth = clampTo(dayOfMonth, 1, 28);
    copy.hour = clampTo(hour, 0, 23);
    copy.minute = clampTo(minute, 0, 59);
    copy.requiredIdleMinutes = clampTo(requiredIdleMinutes, 0, 240);
    // The byte amounts have only a lower bound.
    copy.sizeLimitBytes = std::max<int64_t>(sizeLimitBytes, 0);
    copy.lowSpaceThresholdBytes = std::max<int64_t>(lowSpaceThresholdBytes, 0);
    for (auto& [kind, rule] : copy.kinds) rule.minimumAgeDays = clampTo(rule.minimumAgeDays, 0, 365);
    return copy;
}

namespace {
using F = ScheduleSettings::Frequency;
// These names are the stored form of the frequencies. Renaming one would make settings already
// saved with it fail to parse.
constexpr auto frequencies = enumTable<F>({{F::daily, "daily"}, {F::weekly, "weekly"}, {F::monthly, "monthly"}});
using KF = ScheduleSettings::KindFrequency;
constexpr auto kindFrequencies =
    enumTable<KF>({{KF::everyRun, "everyRun"}, {KF::weekly, "weekly"}, {KF::monthly, "monthly"}, {KF::never, "never"}});
}  // namespace

std::string toString(ScheduleSettings::Frequency frequency) { return frequencies.raw(frequency); }
std::optional<ScheduleSettings::Frequency> parseScheduleFrequency(std::string_view raw) { return frequencies.parse(raw); }
std::string toString(ScheduleSettings::KindFrequency frequency) { return kindFrequencies.raw(frequency); }
std::optional<ScheduleSettings::KindFrequency> parseKindFrequency(std::string_view raw) { return kindFrequencies.parse(raw); }

json toJson(const ScheduleSettings::KindRule& rule) {
    return json{{"frequency", toString(rule.frequency)}, {"minimumAgeDays", rule.minimumAgeDays}};
}

// Throws on a bad rule and leaves the consequence to the caller; scheduleSettingsFromJson answers
// by dropping all per-kind rules.
ScheduleSettings::KindRule kindRuleFromJson(const json& j) {
    if (!j.is_object()) throw Error("A kind rule isn't an object.");
    ScheduleSettings::KindRule rule;
    if (auto v = present(j, "frequency")) {
        // An unknown name is reported like a wrong type rather than replaced by a default.
        auto parsed = parseKindFrequency(readString(*v, "frequency"));
        if (!parsed) wrongType("frequency");
        rule.frequency = *parsed;
    }
    if (auto v = present(j, "minimumAgeDays")) rule.minimumAgeDays = clampTo(readInt(*v, "minimumAgeDays"), 0, 365);
    return rule;
}

json toJson(const ScheduleSettings& s) {
    json j = json::object();
    j["enabled"] = s.enabled;
    // An unset date is left out, which reads back as the default.
    if (s.enabledAt) j["enabledAt"] = IsoDate::format(*s.enabledAt);
    j["frequency"] = toString(s.frequency);
    j["weekday"] = s.weekday;
    j["dayOfMonth"] = s.dayOfMonth;
    j["hour"] = s.hour;
    j["minute"] = s.minute;
    j["lowSpaceTrigger"] = s.lowSpaceTrigger;
    j["lowSpaceThresholdBytes"] = s.lowSpaceThresholdBytes;
    j["sizeLimitBytes"] = s.sizeLimitBytes;
    j["requirePower"] = s.requirePower;
    j["requiredIdleMinutes"] = s.requiredIdleMinutes;
    j["requireNoBuilds"] = s.requireNoBuilds;
    j["paused"] = s.paused;
    json kinds = json::object();
    for (const auto& [kind, rule] : s.kinds) kinds[kind] = toJson(rule);
    j["kinds"] = std::move(kinds);
    return j;
}

// A wrong type in any field but `kinds` throws and yields no settings at all, so a damaged
// schedule isn't partly applied.
ScheduleSettings scheduleSettingsFromJson(const json& j) {
    if (!j.is_object()) throw Error("The schedule isn't an object.");
    ScheduleSettings s;
    auto boolean = [&](const char* key, bool& field) {
        if (auto v = present(j, key)) field = readBool(*v, key);
    };
    auto integer = [&](const char* key, int64_t& field) {
        if (auto v = present(j, key)) field = readInt(*v, key);
    };
    boolean("enabled", s.enabled);
    if (auto v = present(j, "enabledAt")) s.enabledAt = readDate(*v, "enabledAt");
    if (auto v = present(j, "frequency")) {
        auto parsed = parseScheduleFrequency(readString(*v, "frequency"));
        if (!parsed) wrongType("frequency");
        s.frequency = *parsed;
    }
    integer("weekday", s.weekday);
    integer("dayOfMonth", s.dayOfMonth);
    integer("hour", s.hour);
    integer("minute", s.minute);
    boolean("lowSpaceTrigger", s.lowSpaceTrigger);
    integer("lowSpaceThresholdBytes", s.lowSpaceThresholdBytes);
    integer("sizeLimitBytes", s.sizeLimitBytes);
    boolean("requirePower", s.requirePower);
    integer("requiredIdleMinutes", s.requiredIdleMinutes);
    boolean("requireNoBuilds", s.requireNoBuilds);
    boolean("paused", s.paused);
    // An undecodable `kinds` loses only the per-kind rules.
    if (auto v = present(j, "kinds")) {
        // Rules collect in a local map that is moved over only when every entry has been read. One
        // bad rule therefore discards the others too, and rule() then gives each ecosystem its
        // default.
        try {
            if (!v->is_object()) wrongType("kinds");
            std::map<std::string, ScheduleSettings::KindRule> kinds;
            for (auto it = v->begin(); it != v->end(); ++it) kinds[it.key()] = kindRuleFromJson(it.value());
            s.kinds = std::move(kinds);
        } catch (const std::exception&) {
            s.kinds.clear();
        }
    }
    // Clamping comes last so that it covers every number read above, whichever helper read it.
    return s.clamped();
}

// Unset optional values are left out, while the approval flag, the move dates and the folder list
// are written even when false or empty.
json toJson(const ScheduleState& s) {
    json j = json::object();
    if (s.lastRunAt) j["lastRunAt"] = IsoDate::format(*s.lastRunAt);
    if (s.lastCheckAt) j["lastCheckAt"] = IsoDate::format(*s.lastCheckAt);
    if (s.lastMessage) j["lastMessage"] = *s.lastMessage;
    j["automaticMovesApproved"] = s.automaticMovesApproved;
    if (s.dryRunReceiptID) j["dryRunReceiptID"] = *s.dryRunReceiptID;
    if (s.heldReceiptID) j["heldReceiptID"] = *s.heldReceiptID;
    json moved = json::object();
    for (const auto& [kind, when] : s.kindLastMoved) moved[kind] = IsoDate::format(when);
    j["kindLastMoved"] = std::move(moved);
    j["foldersNotAllowed"] = s.foldersNotAllowed;
    if (s.foldersNotAllowedAt) j["foldersNotAllowedAt"] = IsoDate::format(*s.foldersNotAllowedAt);
    return j;
}

// The first six fields throw on a wrong type and so reject the whole state. The approval flag is
// among them: a damaged one is an error, not a guess.
ScheduleState scheduleStateFromJson(const json& j) {
    if (!j.is_object()) throw Error("The schedule state isn't an object.");
    ScheduleState s;
    if (auto v = present(j, "lastRunAt")) s.lastRunAt = readDate(*v, "lastRunAt");
    if (auto v = present(j, "lastCheckAt")) s.lastCheckAt = readDate(*v, "lastCheckAt");
    if (auto v = present(j, "lastMessage")) s.lastMessage = readString(*v, "lastMessage");
    if (auto v = present(j, "automaticMovesApproved")) s.automaticMovesApproved = readBool(*v, "automaticMovesApproved");
    if (auto v = present(j, "dryRunReceiptID")) s.dryRunReceiptID = readString(*v, "dryRunReceiptID");
    if (auto v = present(j, "heldReceiptID")) s.heldReceiptID = readString(*v, "heldReceiptID");
    // The last three fall back on their own.
    if (auto v = present(j, "kindLastMoved")) {
        try {
            if (!v->is_object()) wrongType("kindLastMoved");
            std::map<std::string, Date> moved;
            // Fills a local map, so a bad date halfway through leaves no partial history. A kind
            // without a recorded move isn't held back by its weekly or monthly interval in
            // kindDecision.
            for (auto it = v->begin(); it != v->end(); ++it) moved[it.key()] = readDate(it.value(), "kindLastMoved");
            s.kindLastMoved = std::move(moved);
        } catch (const std::exception&) {
            // A damaged field reads as its default; the other fields stay.
        }
    }
    if (auto v = present(j, "foldersNotAllowed")) {
        try {
            if (!v->is_array()) wrongType("foldersNotAllowed");
            std::vector<std::string> folders;
            // One entry that isn't text discards the whole list, as the move happens only after
            // the loop.
            for (const auto& folder : *v) folders.push_back(readString(folder, "foldersNotAllowed"));
            s.foldersNotAllowed = std::move(folders);
        } catch (const std::exception&) {
            // A damaged field reads as its default; the other fields stay.
        }
    }
    if (auto v = present(j, "foldersNotAllowedAt")) {
        try {
            // readDate throws before the assignment, so the field is untouched when the date is
            // bad.
            s.foldersNotAllowedAt = readDate(*v, "foldersNotAllowedAt");
        } catch (const std::exception&) {
            // A damaged field reads as its default; the other fields stay.
        }
    }
    return s;
}

}  // namespace tesset
