/*
 * Turns a typed question and a model's raw answer into filters in stages. Raw values are first
 * matched against what is on offer; the survivors are then tested against the question's own
 * wording, which can also supply values by itself. Merging runs that second stage twice, once from
 * empty filters and once from the model's, and lets the wording win field by field. Refused values
 * end up as phrases in two lists: one for values not on offer, the other for values the question
 * doesn't bear out.
 */
#include "core/kinds/asked_filters.h"

#include "core/finders/old_item.h"
#include "core/foundation/calendar.h"
#include "core/foundation/text.h"
#include "core/kinds/question_reading.h"

#include <algorithm>

namespace tesset {

namespace {

int64_t yearOf(Date now, const Calendar& calendar) { return calendar.components(now).year; }

// The current year is left out: with 2025 as this year, 1990 to 2024 pass.
bool isAskableYear(int64_t year, int64_t thisYear) { return year >= 1990 && year < thisYear; }

}  // namespace

// Notes about refused values don't count, so filters that hold nothing but refusals are empty.
bool AskedFilters::isEmpty() const {
    return kinds.empty() && !age && !minimumBytes && !place && safety == SafetyFilter::any;
}

AskedFilters AskedFilters::validated(const std::vector<std::string>& rawKinds, std::optional<int64_t> months,
                                     std::optional<int64_t> sinceYear, std::optional<int64_t> minimumBytes,
                                     const std::optional<std::string>& rawPlace,
                                     const std::optional<std::string>& rawSafety, Date now, const Calendar& calendar) {
    AskedFilters f;
    for (const auto& text : rawKinds) {
        const auto kind = parsePathKind(text);
        if (!kind) {
            f.dropped.push_back("kind \xE2\x80\x9C" + text + "\xE2\x80\x9D, which Mivane doesn't know");
        } else if (std::find(f.kinds.begin(), f.kinds.end(), *kind) == f.kinds.end()) {
            f.kinds.push_back(*kind);
        }
    }
    // Repeats were skipped above, so the limit counts distinct kinds: four raw entries with one
    // repeat leave three and no note.
    if (f.kinds.size() > 3) {
        f.dropped.push_back("kinds beyond the first three");
        f.kinds.resize(3);
    }
    const int64_t thisYear = yearOf(now, calendar);
    // A year takes precedence over months. A refused year leaves the age open; months are not
    // tried in its place.
    if (sinceYear) {
        if (isAskableYear(*sinceYear, thisYear))
            f.age = AskedAge::notUsedSince(*sinceYear);
        else
            f.dropped.push_back("the year " + std::to_string(*sinceYear) + ", which isn't from 1990 to " +
                                std::to_string(thisYear - 1));
    } else if (months) {
        const auto& ages = OldFiles::ages();
        if (std::find(ages.begin(), ages.end(), *months) != ages.end())
            f.age = AskedAge::months(*months);
        else
            f.dropped.push_back("an age of " + std::to_string(*months) + " months, which isn't one of Old files' ages");
    }
    if (minimumBytes) {
        const auto& sizes = OldFiles::sizes();
        if (std::find(sizes.begin(), sizes.end(), *minimumBytes) != sizes.end())
            f.minimumBytes = minimumBytes;
        else
            f.dropped.push_back("a size Old files doesn't offer");
    }
    if (rawPlace) {
        if (const auto place = parseOldPlace(*rawPlace))
            f.place = place;
        else
            f.dropped.push_back("place \xE2\x80\x9C" + *rawPlace + "\xE2\x80\x9D");
    }
    if (rawSafety) {
        if (const auto safety = parseSafetyFilter(*rawSafety))
            f.safety = *safety;
        else
            f.dropped.push_back("safety \xE2\x80\x9C" + *rawSafety + "\xE2\x80\x9D");
    }
    return f;
}

// Works on a copy in two passes: first it takes out what the question doesn't support, then it
// fills in from the wording. Earlier notes stay, and new refusals are appended.
AskedFilters AskedFilters::grounded(std::string_view question, Date now, const Calendar& calendar) const {
    const QuestionReading reading(question);
    const int64_t thisYear = yearOf(now, calendar);
    AskedFilters f = *this;

    f.kinds.clear();
    for (const auto kind : kinds) {
        if (reading.supports(kind))
            f.kinds.push_back(kind);
        else
            f.unsupported.push_back("the kind " + Text::lowercased(plural(kind)));
    }
    const bool keptKinds = !f.kinds.empty();

    // Runs before the stated age is read, so a refused year stays noted even when the wording then
    // supplies another.
    if (f.age && f.age->kind == AskedAge::Kind::notUsedSince && !reading.allowsYear(f.age->value, thisYear)) {
        f.unsupported.push_back("the year " + std::to_string(f.age->value));
        f.age.reset();
    } else if (f.age && f.age->kind == AskedAge::Kind::months && !reading.mentionsTime()) {
        f.unsupported.push_back("an age");
        f.age.reset();
    }
    if (f.minimumBytes && !reading.mentionsSize()) {
        f.unsupported.push_back("a size");
        f.minimumBytes.reset();
    }
    if (f.place && !reading.supports(*f.place)) {
        f.unsupported.push_back("the place " + title(*f.place));
        f.place.reset();
    }
    if (f.safety != SafetyFilter::any && !reading.mentionsSafety()) {
        f.unsupported.push_back("a safety answer");
        f.safety = SafetyFilter::any;
    }

    // What the words state themselves.
    if (const auto year = reading.statedYear(thisYear); year && isAskableYear(*year, thisYear))
        f.age = AskedAge::notUsedSince(*year);
    else if (const auto months = reading.statedMonths())
        f.age = AskedAge::months(*months);
    // A stated size replaces the one held, as a stated age does; kinds, safety and place from the
    // wording only fill gaps.
    if (const auto size = reading.statedSize()) f.minimumBytes = size;
    if (!keptKinds) f.kinds = reading.namedKinds();
    // The first match wins, so a question that asks what stays gets that answer even if it also
    // contains a safe word.
    if (f.safety == SafetyFilter::any) {
        if (reading.asksWhatStays())
            f.safety = SafetyFilter::stays;
        else if (reading.has(QuestionReading::safeWords(), {}, true))
            f.safety = SafetyFilter::safe;
        else if (reading.has(QuestionReading::checkWords(), {}, true))
            f.safety = SafetyFilter::check;
    }
    if (!f.place) f.place = reading.namedPlace();
    return f;
}

// Grounding empty filters yields just what the wording states. Kinds named there replace the
// model's kept kinds outright, with no merging of the two lists; grounding the model's filters
// alone would have kept the model's.
AskedFilters AskedFilters::combined(std::string_view question, const AskedFilters& model, Date now,
                                    const Calendar& calendar) {
    const AskedFilters words = AskedFilters().grounded(question, now, calendar);
    const AskedFilters answer = model.grounded(question, now, calendar);
    AskedFilters f;
    f.kinds = !words.kinds.empty() ? words.kinds : answer.kinds;
    f.age = words.age ? words.age : answer.age;
    f.minimumBytes = words.minimumBytes ? words.minimumBytes : answer.minimumBytes;
    f.place = words.place ? words.place : answer.place;
    f.safety = words.safety != SafetyFilter::any ? words.safety : answer.safety;
    f.dropped = model.dropped;
    f.unsupported = answer.unsupported;
    return f;
}

// True when a field the wording leaves open could still take a model value past the tests in
// grounded. The checks have to match the refusal tests there, or the two would disagree about what
// can be kept.
bool AskedFilters::modelCouldAdd(std::string_view question, Date now, const Calendar& calendar) {
    const AskedFilters words = AskedFilters().grounded(question, now, calendar);
    const QuestionReading reading(question);
    const int64_t thisYear = yearOf(now, calendar);
    if (words.kinds.empty())
        for (const auto kind : allPathKinds())
            if (reading.supports(kind)) return true;
    if (!words.age) {
        if (reading.mentionsTime()) return true;
        // Tries the same years isAskableYear accepts, since the wording may allow a year without
        // mentioning time.
        for (int64_t year = 1990; year < thisYear; ++year)
            if (reading.allowsYear(year, thisYear)) return true;
    }
    if (!words.minimumBytes && reading.mentionsSize()) return true;
    if (!words.place)
        for (const auto place : allOldPlaces())
            if (reading.supports(place)) return true;
    return words.safety == SafetyFilter::any && reading.mentionsSafety();
}

// Compares presence, not values: an age of 6 months here and one of 12 in beyond adds nothing.
std::vector<std::string> AskedFilters::added(const AskedFilters& beyond) const {
    std::vector<std::string> out;
    if (!kinds.empty() && beyond.kinds.empty()) out.push_back("the kind");
    if (age && !beyond.age) out.push_back("the age");
    if (minimumBytes && !beyond.minimumBytes) out.push_back("the size");
    if (place && !beyond.place) out.push_back("the place");
    if (safety != SafetyFilter::any && beyond.safety == SafetyFilter::any) out.push_back("safety");
    return out;
}

}  // namespace tesset
