/*
 * Works out how tick-box gestures change a selection, and which quick choices to offer above a
 * list. The gestures are pure functions: they take the visible identifiers and a selection, and
 * return a new selection without touching the caller's. Identifiers hidden by a filter keep their
 * state, which is why most functions need the shown list as well. The quick choices only collect
 * matching identifiers; applying one is left to the caller, for which only() is suited.
 */
#pragma once
#include "core/foundation/byte_format.h"
#include "core/foundation/iso_date.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tesset {

// Tick-box gestures on a filtered list: each changes only identifiers that are shown.
namespace SelectionTools {

// Id must be hashable and comparable for equality. The set has no order, so anything that depends
// on position works from the shown list instead.
template <typename Id>
using Selection = std::unordered_set<Id>;

// The selection is taken by value, so the caller's set stays as it was and a caller that moves its
// set in avoids a copy.
template <typename Id>
Selection<Id> all(const std::vector<Id>& shown, Selection<Id> selection) {
    selection.insert(shown.begin(), shown.end());
    return selection;
}

template <typename Id>
Selection<Id> none(const std::vector<Id>& shown, Selection<Id> selection) {
    for (const auto& id : shown) selection.erase(id);
    return selection;
}

template <typename Id>
Selection<Id> invert(const std::vector<Id>& shown, const Selection<Id>& selection) {
    Selection<Id> result = selection;
    Selection<Id> seen;
    for (const auto& id : shown) {
        if (!seen.insert(id).second) continue;  // listed twice, toggled once
        // Membership is read from the original selection while the changes go into the result.
        // With a and b shown and a and c selected, the result is b and c: c is not shown and
        // stays.
        if (selection.contains(id)) {
            result.erase(id);
        } else {
            result.insert(id);
        }
    }
    return result;
}

// Replaces the visible part of the selection with keep. Selected identifiers that aren't shown
// survive, and those in keep that aren't shown are ignored, so a stale choice can't tick a hidden
// row.
template <typename Id>
Selection<Id> only(const std::vector<Id>& keep, const std::vector<Id>& shown, const Selection<Id>& selection) {
    Selection<Id> onScreen(shown.begin(), shown.end());
    Selection<Id> result;
    for (const auto& id : selection) {
        if (!onScreen.contains(id)) result.insert(id);
    }
    for (const auto& id : keep) {
        if (onScreen.contains(id)) result.insert(id);
    }
    return result;
}

// Counts entries of ids, not distinct identifiers, so one listed twice and selected counts as two.
template <typename Id>
int count(const std::vector<Id>& ids, const Selection<Id>& selection) {
    return static_cast<int>(std::count_if(ids.begin(), ids.end(), [&](const Id& id) { return selection.contains(id); }));
}

// Both ends are included and may come in either order: from d to b in a, b, c, d gives b, c, d in
// list order. Nothing is returned when either end isn't shown, for example after the filter
// changed.
template <typename Id>
std::optional<std::vector<Id>> range(const Id& from, const Id& to, const std::vector<Id>& shown) {
    auto a = std::find(shown.begin(), shown.end(), from);
    auto b = std::find(shown.begin(), shown.end(), to);
    if (a == shown.end() || b == shown.end()) return std::nullopt;
    if (b < a) std::swap(a, b);
    return std::vector<Id>(a, b + 1);
}

// The anchor has to be kept by the caller and passed to the next click, since nothing is
// remembered here.
template <typename Id>
struct Clicked {
    Selection<Id> selection;
    Id anchor;
};

// A tick-box click; with `extend` (shift) the whole range from the anchor gets the same `on`.
template <typename Id>
Clicked<Id> click(const Id& id, bool on, bool extend, const std::optional<Id>& anchor, const std::vector<Id>& shown,
                  Selection<Id> selection) {
    // Starts with the clicked identifier alone, which is also what remains when there is no anchor
    // or the anchor is no longer shown.
    std::vector<Id> affected{id};
    if (extend && anchor) {
        if (auto span = range(*anchor, id, shown)) affected = std::move(*span);
    }
    for (const auto& each : affected) {
        if (on) {
            selection.insert(each);
        } else {
            selection.erase(each);
        }
    }
    // The clicked identifier becomes the new anchor even after a range click, so the next range
    // starts from it.
    return {std::move(selection), id};
}

}  // namespace SelectionTools

// A quick choice offered above a list; never one that would select everything or nothing.
template <typename Id>
struct SelectionChoice {
    std::string title;
    std::vector<Id> ids;

    // The title doubles as the identity, so choices shown together need different titles.
    const std::string& id() const { return title; }
    bool operator==(const SelectionChoice&) const = default;

    template <typename Item>
    static std::vector<SelectionChoice> larger(const std::vector<int64_t>& sizes, const std::vector<Item>& items,
                                               const std::function<Id(const Item&)>& id,
                                               const std::function<int64_t(const Item&)>& bytes) {
        std::vector<SelectionChoice> choices;
        for (int64_t size : sizes) {
            std::vector<Id> matching;
            for (const auto& item : items) {
                if (bytes(item) >= size) matching.push_back(id(item));
            }
            // The comparison is with all items given, so the caller should pass the same list the
            // choice will be offered on. Sizes that match nothing or everything are skipped, and
            // the result may be shorter than sizes or empty.
            if (!matching.empty() && matching.size() < items.size()) {
                choices.push_back({"Larger than " + ByteFormat::string(size), std::move(matching)});
            }
        }
        return choices;
    }

    template <typename Item>
    static std::vector<SelectionChoice> untouched(const std::vector<int>& days, const std::vector<Item>& items, Date now,
                                                  const std::function<Id(const Item&)>& id,
                                                  const std::function<std::optional<Date>(const Item&)>& date,
                                                  const std::function<std::string(int)>& words) {
        std::vector<SelectionChoice> choices;
        for (int n : days) {
            // The product is computed in 64 bits because a 32-bit int would overflow beyond 24855
            // days. For 30 days the cutoff lies 2592000 seconds before now.
            const Date cutoff = now - std::chrono::seconds(int64_t(n) * 86400);
            std::vector<Id> matching;
            for (const auto& item : items) {
                auto when = date(item);
                // An item without a date never matches, but it still counts in items.size(), so
                // one undated item is enough to keep a choice that covers all the dated ones.
                if (when && *when <= cutoff) matching.push_back(id(item));
            }
            if (!matching.empty() && matching.size() < items.size()) choices.push_back({words(n), std::move(matching)});
        }
        return choices;
    }
};

}  // namespace tesset
