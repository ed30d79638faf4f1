/*
 * Filters a list by kind, counts what it holds and, when nothing is left, works out which looser
 * filters would show something. tally() reads each item once, then derives the counts, the shown
 * items and the uncertain matches from those stored readings. Only an empty result leads to
 * widenings: each is tried by building the wider filter with applied() and running its shows()
 * over the same readings.
 */
#pragma once
#include "core/kinds/kind_advisor.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tesset {

struct KindFilter;

// One way to widen a filter that shows nothing, with what it would show.
struct KindWidening {
    struct Change {
        enum class Kind { includeUncertain, anyKind };
        Kind kind = Kind::anyKind;
        std::vector<PathKind> kinds;  // includeUncertain only, in kind order

        static Change includeUncertain(std::vector<PathKind> kinds) { return {Kind::includeUncertain, std::move(kinds)}; }
        static Change anyKind() { return {Kind::anyKind, {}}; }
        bool operator==(const Change&) const = default;
    };

    Change change;
    int64_t count = 0;
    int64_t bytes = 0;

    KindFilter applied(const KindFilter& to) const;
    // "Include what might be caches or logs: 3 files, 1.5 MB", "Any kind: 5 files, 10 MB".
    std::string title(const std::string& one, const std::string& many) const;
    static std::string title(const Change& change, int64_t count, int64_t bytes, const std::string& one,
                             const std::string& many);
    // Fixed nouns keep the id independent of the caller's wording. It contains the count and size,
    // so it changes when those do.
    std::string id() const { return title("thing", "things"); }

    bool operator==(const KindWidening&) const = default;
};

// The total and counts describe the whole list whatever the filter is, while shown keeps the order
// of the input. Uncertain stays 0 when no kinds are chosen, and widenings stays empty unless a
// filter with kinds hides everything.
template <typename Item>
struct KindTally {
    std::vector<Item> shown;
    int64_t total = 0;
    std::map<PathKind, int64_t> counts;
    int64_t uncertain = 0;
    std::vector<KindWidening> widenings;
};

// Narrows a list to some kinds. A reading's firm suggestion always counts; its leaning only when
// uncertain matches are asked for, and never beside a suggestion.
struct KindFilter {
    std::set<PathKind> kinds;
    bool includeUncertain = false;

    bool shows(const KindReading& reading) const;
    bool shows(const std::vector<KindReading>& readings) const;
    // The suggestion to show for a reading and whether it is only a leaning.
    std::optional<std::pair<KindSuggestion, bool>> line(const KindReading& reading) const;

    template <typename Item>
    KindTally<Item> tally(const std::vector<Item>& items,
                          const std::function<std::vector<KindReading>(const Item&)>& readings,
                          const std::function<int64_t(const Item&)>& bytes) const;

    bool operator==(const KindFilter&) const = default;

private:
    std::optional<PathKind> offered(const KindReading& reading, bool leaningsCount) const;
    bool matchesOnlyUncertainly(const std::vector<KindReading>& readings) const;
};

template <typename Item>
KindTally<Item> KindFilter::tally(const std::vector<Item>& items,
                                  const std::function<std::vector<KindReading>(const Item&)>& readings,
                                  const std::function<int64_t(const Item&)>& bytes) const {
    KindTally<Item> result;
    result.total = static_cast<int64_t>(items.size());
    // Holds the readings by item index; the loops below pair all[i] with items[i], so nothing may
    // be skipped or reordered here.
    std::vector<std::vector<KindReading>> all;
    all.reserve(items.size());
    for (const auto& item : items) all.push_back(readings(item));
    for (const auto& list : all) {
        // The set makes an item count once per kind: firm readings of cache, cache and log add one
        // to cache and one to log. The counts can therefore add up to more than the total.
        std::set<PathKind> firm;
        for (const auto& r : list)
            if (r.suggestion) firm.insert(r.suggestion->kind);
        for (const auto kind : firm) ++result.counts[kind];
    }
    for (size_t i = 0; i < items.size(); ++i)
        if (shows(all[i])) result.shown.push_back(items[i]);
    if (kinds.empty()) return result;
    for (const auto& list : all) result.uncertain += matchesOnlyUncertainly(list) ? 1 : 0;
    if (!result.shown.empty()) return result;
    // Counts what the wider filter would show. For two matching items of 3 and 4 bytes it offers
    // count 2 and bytes 7; a change that would still show nothing is not offered.
    const auto measure = [&](const KindWidening::Change& change) {
        const KindWidening probe{change, 0, 0};
        const KindFilter wider = probe.applied(*this);
        KindWidening widening{change, 0, 0};
        for (size_t i = 0; i < items.size(); ++i) {
            if (!wider.shows(all[i])) continue;
            ++widening.count;
            widening.bytes += bytes(items[i]);
        }
        if (widening.count > 0) result.widenings.push_back(widening);
    };
    // Pointless when uncertain matches are already on, as the filter would stay the same. The
    // kinds come from a std::set, which gives the sorted order that Change expects.
    if (!includeUncertain) measure(KindWidening::Change::includeUncertain({kinds.begin(), kinds.end()}));
    measure(KindWidening::Change::anyKind());
    return result;
}

}  // namespace tesset
