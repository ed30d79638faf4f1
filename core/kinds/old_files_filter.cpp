/*
 * Sorts old items into named places and decides which of them a filter lets through. PlaceRoots
 * folds the home, application and drive folders once when it is built, and places() folds each
 * asked path the same way, so both sides compare as plain strings. OldFilesFilter::shows joins
 * everything: it tests the verdict, the kind, the last use and the place in turn, and the first
 * test that fails hides the item. The raw names read by the parse functions and the titles come
 * from tables indexed by enum value.
 */
#include "core/kinds/old_files_filter.h"

#include "core/finders/clutter_tree.h"
#include "core/foundation/calendar.h"
#include "core/foundation/text.h"

#include <array>

namespace tesset {

namespace {

struct PlaceText {
    OldPlace place;
    const char* raw;
    std::string title;
};

// Rows stand in the order OldPlace declares its values, because toString and title index by the
// enum's number: OldPlace::library is 6 and must find row 6. A new place needs its row at the same
// position.
const std::array<PlaceText, 11>& placeTexts() {
    static const std::array<PlaceText, 11> table{{
        {OldPlace::desktop, "desktop", "Desktop"},
        {OldPlace::documents, "documents", "Documents"},
        {OldPlace::downloads, "downloads", "Downloads"},
        {OldPlace::movies, "movies", "Movies"},
        {OldPlace::music, "music", "Music"},
        {OldPlace::pictures, "pictures", "Pictures"},
        {OldPlace::library, "library", "Your Library"},
        {OldPlace::hidden, "hidden", "Hidden folders"},
        {OldPlace::apps, "apps", "Apps"},
        {OldPlace::shared, "shared", "Shared folder"},
        {OldPlace::drives, "drives", "Other drives"},
    }};
    return table;
}

// Indexed by SafetyFilter's number, so the order must follow the enum.
const std::array<const char*, 4> safetyRaw{"any", "safe", "check", "stays"};

std::string normal(const std::filesystem::path& url) { return Text::foldKey(ClutterTree::path(url)); }

// The slash after the root keeps siblings apart: "/apps2/x" is not under "/apps". The root "/"
// already ends in one, and adding another would match nothing.
bool isAtOrUnder(const std::string& p, const std::string& root) {
    return p == root || Text::startsWith(p, root == "/" ? root : root + "/");
}

}  // namespace

const std::vector<OldPlace>& allOldPlaces() {
    static const std::vector<OldPlace> all = [] {
        std::vector<OldPlace> v;
        for (const auto& row : placeTexts()) v.push_back(row.place);
        return v;
    }();
    return all;
}

std::string toString(OldPlace place) { return placeTexts()[static_cast<size_t>(place)].raw; }

// The match is exact and minds case; any other text gives nullopt.
std::optional<OldPlace> parseOldPlace(std::string_view raw) {
    for (const auto& row : placeTexts())
        if (raw == row.raw) return row.place;
    return std::nullopt;
}

const std::string& title(OldPlace place) { return placeTexts()[static_cast<size_t>(place)].title; }

PlaceRoots::PlaceRoots(const std::filesystem::path& homeURL, const std::vector<std::filesystem::path>& applicationURLs,
                       const std::vector<std::filesystem::path>& driveURLs)
    : home(normal(homeURL)) {
    for (const auto& url : applicationURLs) applications.push_back(normal(url));
    for (const auto& url : driveURLs) drives.push_back(normal(url));
}

// Gathers every place that fits, since one path can lie in several: a folder on a listed drive may
// also be under an application root. A path that fits none gives an empty set.
std::set<OldPlace> PlaceRoots::places(std::string_view of) const {
    const std::string p = Text::foldKey(of);
    std::set<OldPlace> out;
    const std::string homePrefix = home == "/" ? home : home + "/";
    // The home folder itself is no place; only what lies below it is sorted by its first folder.
    if (Text::startsWith(p, homePrefix) && p.size() > homePrefix.size()) {
        const std::string rest = p.substr(homePrefix.size());
        // With home "/users/ann", the path "/users/ann/downloads/a.zip" leaves "downloads/a.zip"
        // and first becomes "downloads". Without a further slash, find gives npos and substr keeps
        // the whole rest.
        const std::string first = rest.substr(0, rest.find('/'));
        if (Text::startsWith(first, ".")) out.insert(OldPlace::hidden);
        // The raw names double as the lower-case folder names here, so changing one in the table
        // also changes which folder is matched.
        for (const auto place : {OldPlace::desktop, OldPlace::documents, OldPlace::downloads, OldPlace::movies,
                                 OldPlace::music, OldPlace::pictures, OldPlace::library})
            if (first == toString(place)) out.insert(place);
    }
    for (const auto& root : applications) {
        if (isAtOrUnder(p, root)) {
            out.insert(OldPlace::apps);
            break;
        }
    }
    // Written in lower case because p is already folded.
    if (isAtOrUnder(p, "/users/shared")) out.insert(OldPlace::shared);
    for (const auto& root : drives) {
        if (isAtOrUnder(p, root)) {
            out.insert(OldPlace::drives);
            break;
        }
    }
    return out;
}

const std::vector<SafetyFilter>& allSafetyFilters() {
    static const std::vector<SafetyFilter> all{SafetyFilter::any, SafetyFilter::safe, SafetyFilter::check,
                                               SafetyFilter::stays};
    return all;
}

std::string toString(SafetyFilter filter) { return safetyRaw[static_cast<size_t>(filter)]; }

std::optional<SafetyFilter> parseSafetyFilter(std::string_view raw) {
    for (const auto filter : allSafetyFilters())
        if (raw == toString(filter)) return filter;
    return std::nullopt;
}

bool matches(SafetyFilter filter, const OldItem::Safety& safety) {
    using V = OldItem::Safety::Kind;
    switch (filter) {
        case SafetyFilter::any: return true;
        case SafetyFilter::safe: return safety.kind == V::safe;
        case SafetyFilter::check: return safety.kind == V::checkFirst;
        case SafetyFilter::stays: return safety.kind == V::stays;
    }
    return false;
}

// includeUncertain is left out: it only shapes how chosen kinds match, and shows() skips the kind
// test when no kind is chosen.
bool OldFilesFilter::isEmpty() const {
    return kinds.empty() && !notUsedSinceYear && places.empty() && safety == SafetyFilter::any;
}

std::optional<Date> OldFilesFilter::usedBefore(const Calendar& calendar) const {
    if (!notUsedSinceYear) return std::nullopt;
    // Years the calendar reckons with; beyond them there is no boundary.
    if (*notUsedSinceYear < -29000 || *notUsedSinceYear > 29000) return std::nullopt;
    // The range check above comes first so that narrowing to int and adding one cannot overflow.
    // The year 2022 gives 1 January 2023.
    return calendar.date(static_cast<int>(*notUsedSinceYear) + 1, 1, 1);
}

bool OldFilesFilter::shows(const OldItem& item, const std::optional<KindSuggestion>& kind,
                           const std::optional<KindSuggestion>& leaning, const PlaceRoots& roots,
                           const Calendar& calendar) const {
    if (!matches(safety, item.safety)) return false;
    if (!kinds.empty() && !kindFilter().shows(KindReading(kind, leaning))) return false;
    // The comparison is strict: for 2022, a last use late on 31 December 2022 passes, one at the
    // first moment of 2023 does not.
    if (const auto boundary = usedBefore(calendar))
        if (!(item.lastUsed < static_cast<double>(IsoDate::toUnix(*boundary)))) return false;
    if (!places.empty()) {
        // True once the item's places and the chosen ones have a member in common; one is enough.
        // An item with no place fails as soon as any place is chosen.
        bool shared = false;
        for (const auto place : roots.places(item.realPath)) shared = shared || places.contains(place);
        if (!shared) return false;
    }
    return true;
}

}  // namespace tesset
