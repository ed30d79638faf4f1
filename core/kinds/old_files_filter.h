#pragma once
#include "core/finders/old_item.h"
#include "core/foundation/iso_date.h"
#include "core/kinds/kind_filter.h"

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tesset {

class Calendar;

// Where an old item can lie.
enum class OldPlace { desktop, documents, downloads, movies, music, pictures, library, hidden, apps, shared, drives };

const std::vector<OldPlace>& allOldPlaces();
std::string toString(OldPlace place);
std::optional<OldPlace> parseOldPlace(std::string_view raw);
const std::string& title(OldPlace place);

// The folders paths are placed against, each kept NFC and lower-cased so placing ignores case and
// composed or decomposed accents.
struct PlaceRoots {
    std::string home;
    std::vector<std::string> applications;
    std::vector<std::string> drives;

    PlaceRoots(const std::filesystem::path& home, const std::vector<std::filesystem::path>& applications,
               const std::vector<std::filesystem::path>& drives);

    // Takes a path in the form of an old item's real path.
    std::set<OldPlace> places(std::string_view of) const;
    bool contains(OldPlace place, std::string_view path) const { return places(path).contains(place); }

    bool operator==(const PlaceRoots&) const = default;
};

enum class SafetyFilter { any, safe, check, stays };

const std::vector<SafetyFilter>& allSafetyFilters();
std::string toString(SafetyFilter filter);
std::optional<SafetyFilter> parseSafetyFilter(std::string_view raw);
// `any` passes every verdict; the others pass their own (`check` is check-first).
bool matches(SafetyFilter filter, const OldItem::Safety& safety);

struct OldFilesFilter {
    std::set<PathKind> kinds;
    std::optional<int64_t> notUsedSinceYear;
    std::set<OldPlace> places;
    SafetyFilter safety = SafetyFilter::any;
    bool includeUncertain = false;

    bool isEmpty() const;
    KindFilter kindFilter() const { return {kinds, includeUncertain}; }
    // The first moment of 1 January after the year, in the calendar's zone.
    std::optional<Date> usedBefore(const Calendar& calendar) const;
    bool shows(const OldItem& item, const std::optional<KindSuggestion>& kind, const std::optional<KindSuggestion>& leaning,
               const PlaceRoots& places, const Calendar& calendar) const;

    bool operator==(const OldFilesFilter&) const = default;
};

}  // namespace tesset
