#pragma once
#include "core/foundation/calendar.h"
#include "core/foundation/iso_date.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tesset {

struct HistoryEntry;

// The kinds of freed space, in their sort order.
enum class FreedCategory { xcode, node, docker, android, devTools, caches, duplicates, downloads, compressed, other };
const std::vector<FreedCategory>& allFreedCategories();
std::string toString(FreedCategory category);
std::optional<FreedCategory> parseFreedCategory(std::string_view raw);

namespace FreedCategories {
std::string title(FreedCategory category);
// By the rule or finder that named the item: the id's head before ":", and the head's first word.
FreedCategory fromItemID(std::string_view itemID);
}  // namespace FreedCategories

// The time ranges of the chart.
enum class FreedRange { week, month, quarter, year, all };
const std::vector<FreedRange>& allFreedRanges();
std::string toString(FreedRange range);
std::optional<FreedRange> parseFreedRange(std::string_view raw);

namespace FreedRanges {
std::string title(FreedRange range);
}

// What Mivane has freed, from the run history: totals, a chart by day, week or month, milestones and
// streaks. An immutable value; every member is computed on demand.
struct SpaceFreedReport {
    struct Item {
        Date date{};  // when the run that moved it finished
        std::string runID;
        int64_t bytes = 0;
        FreedCategory category = FreedCategory::other;
        bool leftTrash = false;
        bool operator==(const Item&) const = default;
    };

    // One bar: the items dated in [start, end).
    struct Bucket {
        Date start{};
        Date end{};
        int64_t bytes = 0;
        std::map<FreedCategory, int64_t> byCategory;
        int64_t cumulative = 0;  // everything dated before `end`, from before the first bar on
        int runs = 0;
        bool operator==(const Bucket&) const = default;
    };

    struct Layout {
        Calendar::Unit unit = Calendar::Unit::day;
        int64_t count = 0;
        bool operator==(const Layout&) const = default;
    };

    // Oldest first; equal dates keep the order given.
    std::vector<Item> items;

    // The moved outcomes of every run but dry runs, with more than 0 bytes and not put back.
    static SpaceFreedReport fromHistory(const std::vector<HistoryEntry>& history);
    static SpaceFreedReport fromItems(std::vector<Item> items);

    bool isEmpty() const { return items.empty(); }
    int64_t totalBytes() const;
    int64_t leftTrashBytes() const;
    int64_t waitingBytes() const { return totalBytes() - leftTrashBytes(); }
    int runCount() const;
    std::optional<Date> firstDate() const;
    // Largest first; equal amounts in category order.
    std::vector<std::pair<FreedCategory, int64_t>> byCategory() const;

    Layout layout(FreedRange range, Date now, const Calendar& calendar) const;
    std::vector<Bucket> buckets(FreedRange range, Date now, const Calendar& calendar) const;

    // 1 GB to 1 TB.
    static const std::vector<int64_t>& milestones();
    std::optional<int64_t> lastMilestone() const;
    std::optional<int64_t> nextMilestone() const;
    // 1.0 past the last milestone.
    double milestoneProgress() const;
    // Weeks with freed space in a row up to this one; an empty current week doesn't end it.
    int weekStreak(Date now, const Calendar& calendar) const;
    // The run with the most bytes (the earlier one of equals): its date and bytes.
    std::optional<std::pair<Date, int64_t>> biggestRun() const;

    // "about 2,666 photos", "about 2 HD films, or 2,666 photos"; absent below 30 MB.
    static std::optional<std::string> equivalent(int64_t bytes);

    bool operator==(const SpaceFreedReport&) const = default;
};

}  // namespace tesset
