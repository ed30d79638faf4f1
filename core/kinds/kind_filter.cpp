/*
 * Tests readings against a chosen set of kinds and words the offers to widen a filter. An empty
 * set lets everything through. Otherwise both shows() forms rest on offered(), which settles on
 * one kind per reading, and a list passes as soon as one of its readings does.
 */
#include "core/kinds/kind_filter.h"

#include "core/foundation/byte_format.h"
#include "core/foundation/display_texts.h"
#include "core/foundation/text.h"

namespace tesset {

// The suggestion ends the search even when its kind is not wanted: a reading suggested as a log
// but leaning to cache is not found by a cache filter, whatever leaningsCount says.
std::optional<PathKind> KindFilter::offered(const KindReading& reading, bool leaningsCount) const {
    if (reading.suggestion) return reading.suggestion->kind;
    if (leaningsCount && reading.leaning) return reading.leaning->kind;
    return std::nullopt;
}

bool KindFilter::shows(const KindReading& reading) const {
    if (kinds.empty()) return true;
    const auto kind = offered(reading, includeUncertain);
    return kind && kinds.contains(*kind);
}

bool KindFilter::shows(const std::vector<KindReading>& readings) const {
    // Tested before the loop so that an item without readings still shows in an unfiltered list;
    // once kinds are chosen, such an item is hidden.
    if (kinds.empty()) return true;
    for (const auto& r : readings)
        if (shows(r)) return true;
    return false;
}

// Ignores includeUncertain, so the answer stays the same when the user switches it. One firm match
// anywhere in the list outweighs any number of leanings.
bool KindFilter::matchesOnlyUncertainly(const std::vector<KindReading>& readings) const {
    bool throughLeaning = false;
    for (const auto& r : readings) {
        if (r.suggestion && kinds.contains(r.suggestion->kind)) return false;
        const auto kind = offered(r, true);
        throughLeaning = throughLeaning || (kind && kinds.contains(*kind));
    }
    return throughLeaning;
}

std::optional<std::pair<KindSuggestion, bool>> KindFilter::line(const KindReading& reading) const {
    if (reading.suggestion) return std::pair{*reading.suggestion, false};
    if (includeUncertain && reading.leaning) return std::pair{*reading.leaning, true};
    return std::nullopt;
}

KindFilter KindWidening::applied(const KindFilter& to) const {
    if (change.kind == Change::Kind::includeUncertain) return {to.kinds, true};
    return {{}, false};
}

std::string KindWidening::title(const Change& change, int64_t count, int64_t bytes, const std::string& one,
                                const std::string& many) {
    const std::string details =
        (count == 1 ? "1 " + one : DisplayTexts::grouped(count) + " " + many) + ", " + ByteFormat::string(bytes);
    if (change.kind == Change::Kind::anyKind) return "Any kind: " + details;
    std::string names;
    for (const auto kind : change.kinds) {
        if (!names.empty()) names += " or ";
        names += Text::lowercased(plural(kind));
    }
    return "Include what might be " + names + ": " + details;
}

std::string KindWidening::title(const std::string& one, const std::string& many) const {
    return title(change, count, bytes, one, many);
}

}  // namespace tesset
