/*
 * Turns the run history into a list of freed items, oldest first, and works out figures from it:
 * totals, chart bars, milestones, streaks and the biggest run. fromHistory filters and classifies
 * the outcomes, then hands them to fromItems, which sorts them; the other members read that list
 * and leave it as it is. firstDate and layout take the front item as the oldest, so a report has
 * to be built through fromItems or from items already in date order. Sums go through
 * Saturating::add, since plain signed overflow is undefined in C++.
 */
#include "core/space/space_freed_report.h"

#include "core/foundation/display_texts.h"
#include "core/foundation/saturating.h"
#include "core/emptying/run_history.h"
#include "core/records/run_naming.h"
#include "core/foundation/enum_table.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace tesset {

using Unit = Calendar::Unit;

namespace {

using C = FreedCategory;
constexpr auto categories = enumTable<C>({
    {C::xcode, "xcode", "Xcode and simulators"},
    {C::node, "node", "Node"},
    {C::docker, "docker", "Docker"},
    {C::android, "android", "Android and Gradle"},
    {C::devTools, "devTools", "Other developer tools"},
    {C::caches, "caches", "App and browser caches"},
    {C::duplicates, "duplicates", "Duplicates and look-alikes"},
    {C::downloads, "downloads", "Installers, big files and updates"},
    {C::compressed, "compressed", "Compressed folders"},
    {C::other, "other", "Other"},
});

constexpr auto ranges = enumTable<FreedRange>({
    {FreedRange::week, "week", "Week"},
    {FreedRange::month, "month", "Month"},
    {FreedRange::quarter, "quarter", "3 Months"},
    {FreedRange::year, "year", "Year"},
    {FreedRange::all, "all", "All"},
});

// The part before the first `separator`, leading separators skipped; the whole text without one.
std::string_view head(std::string_view text, char separator) {
    const auto first = text.find_first_not_of(separator);
    // substr throws when its start is past the end, as npos would be, so text made only of
    // separators becomes empty here. With ':' as separator, "::a:b" becomes "a:b", then "a".
    text = first == std::string_view::npos ? std::string_view{} : text.substr(first);
    return text.substr(0, text.find(separator));
}

}  // namespace

const std::vector<FreedCategory>& allFreedCategories() {
    static const std::vector<FreedCategory> all = categories.values();
    return all;
}
std::string toString(FreedCategory category) { return categories.raw(category); }
std::optional<FreedCategory> parseFreedCategory(std::string_view raw) { return categories.parse(raw); }
std::string FreedCategories::title(FreedCategory category) { return categories.title(category); }

// The whole rule is cut out first, then its first word: "docker.reclaim:x" gives "docker.reclaim"
// and then "docker". An empty or unknown word ends up as other.
FreedCategory FreedCategories::fromItemID(std::string_view itemID) {
    const std::string_view whole = head(itemID, ':');
    const std::string_view word = head(whole, '.');
    static const std::map<std::string_view, FreedCategory> byWord = {
        {"xcode", FreedCategory::xcode},       {"simulator", FreedCategory::xcode},
        {"simulators", FreedCategory::xcode},  {"node", FreedCategory::node},
        {"docker", FreedCategory::docker},     {"android", FreedCategory::android},
        {"gradle", FreedCategory::android},    {"cocoapods", FreedCategory::devTools},
        {"python", FreedCategory::devTools},   {"homebrew", FreedCategory::devTools},
        {"rust", FreedCategory::devTools},     {"go", FreedCategory::devTools},
        {"java", FreedCategory::devTools},     {"flutter", FreedCategory::devTools},
        {"unity", FreedCategory::devTools},    {"editor", FreedCategory::devTools},
        {"editors", FreedCategory::devTools},  {"projects", FreedCategory::devTools},
        {"git", FreedCategory::devTools},      {"app", FreedCategory::caches},
        {"browser", FreedCategory::caches},    {"devices", FreedCategory::downloads},
    };
    // "files" isn't in the map because the word alone doesn't settle the category; the whole rule
    // does. The matches are exact, so a files rule not named here counts as downloads.
    if (word == "files") {
        if (whole == RunNaming::duplicateRule || whole == RunNaming::similarRule || whole == "files.clone")
            return FreedCategory::duplicates;
        if (whole == "files.compress") return FreedCategory::compressed;
        return FreedCategory::downloads;
    }
    if (auto found = byWord.find(word); found != byWord.end()) return found->second;
    return FreedCategory::other;
}

const std::vector<FreedRange>& allFreedRanges() {
    static const std::vector<FreedRange> all = ranges.values();
    return all;
}
std::string toString(FreedRange range) { return ranges.raw(range); }
std::optional<FreedRange> parseFreedRange(std::string_view raw) { return ranges.parse(raw); }
std::string FreedRanges::title(FreedRange range) { return ranges.title(range); }

SpaceFreedReport SpaceFreedReport::fromHistory(const std::vector<HistoryEntry>& history) {
    std::vector<Item> items;
    for (const auto& entry : history) {
        if (entry.receipt.kind == RunKind::dryRun) continue;
        for (const auto& outcome : entry.receipt.moved()) {
            // An item without bytes is left out altogether, so a run that moved nothing else adds
            // nothing to runCount or weekStreak.
            if (outcome.bytes <= 0) continue;
            // An outcome with no recorded fate counts as waiting: it stays in the report, with
            // leftTrash false.
            const auto fate = entry.fates.find(outcome.id());
            const auto kind = fate == entry.fates.end() ? ItemFate::Kind::waiting : fate->second.kind;
            if (kind == ItemFate::Kind::restored) continue;
            // Worked out by exclusion: a kind not named here counts as having left the Trash. A
            // kind added to ItemFate has to be listed here if its items shouldn't count that way.
            const bool leftTrash = kind != ItemFate::Kind::waiting && kind != ItemFate::Kind::rebuilt &&
                                   kind != ItemFate::Kind::held && kind != ItemFate::Kind::unseen;
            items.push_back({entry.receipt.finishedAt, entry.receipt.id, outcome.bytes,
                             FreedCategories::fromItemID(outcome.itemID), leftTrash});
        }
    }
    return fromItems(std::move(items));
}

SpaceFreedReport SpaceFreedReport::fromItems(std::vector<Item> items) {
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.date < b.date; });
    return SpaceFreedReport{std::move(items)};
}

int64_t SpaceFreedReport::totalBytes() const {
    int64_t total = 0;
    for (const auto& item : items) total = Saturating::add(total, item.bytes);
    return total;
}

int64_t SpaceFreedReport::leftTrashBytes() const {
    int64_t total = 0;
    for (const auto& item : items)
        if (item.leftTrash) total = Saturating::add(total, item.bytes);
    return total;
}

int SpaceFreedReport::runCount() const {
    std::set<std::string> runs;
    for (const auto& item : items) runs.insert(item.runID);
    return static_cast<int>(runs.size());
}

std::optional<Date> SpaceFreedReport::firstDate() const {
    if (items.empty()) return std::nullopt;
    return items.front().date;
}

std::vector<std::pair<FreedCategory, int64_t>> SpaceFreedReport::byCategory() const {
    std::map<FreedCategory, int64_t> sums;
    for (const auto& item : items) {
        // operator[] starts a new category at 0. One with no items gets no entry, so it's absent
        // from the result.
        int64_t& sum = sums[item.category];
        sum = Saturating::add(sum, item.bytes);
    }
    std::vector<std::pair<FreedCategory, int64_t>> sorted(sums.begin(), sums.end());
    // The map is already in category order, so a stable sort keeps it for equal amounts.
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    return sorted;
}

// Periods of `unit` from a's to b's, both counted; 1 when a start can't be found.
static int64_t span(const Calendar& calendar, Unit unit, Date a, Date b) {
    const auto from = calendar.start(unit, a);
    const auto to = calendar.start(unit, b);
    if (!from || !to) return 1;
    // Both ends were moved to the start of their period first, so 23:00 to 01:00 the next day
    // counts as 2 days: 1 between the starts, plus 1 for the first period itself.
    return calendar.wholeUnits(unit, *from, *to).value_or(0) + 1;
}

SpaceFreedReport::Layout SpaceFreedReport::layout(FreedRange range, Date now, const Calendar& calendar) const {
    switch (range) {
    case FreedRange::week: return {Unit::day, 7};
    case FreedRange::month: return {Unit::day, 30};
    case FreedRange::quarter: return {Unit::weekOfYear, 13};
    case FreedRange::year: return {Unit::month, 12};
    case FreedRange::all: break;
    }
    if (items.empty()) return {Unit::day, 7};
    const Date first = items.front().date;
    const int64_t days = span(calendar, Unit::day, first, now);
    // Up to 31 days get daily bars, 32 to 182 weekly ones, and 183 or more monthly ones. The
    // periods are counted again in the new unit, so that the first bar is the one holding the
    // oldest item.
    if (days >= 32) {
        const Unit unit = days >= 183 ? Unit::month : Unit::weekOfYear;
        return {unit, span(calendar, unit, first, now)};
    }
    // A short history is padded to a week: 3 days still give 7 bars.
    return {Unit::day, std::max<int64_t>(days, 7)};
}

// Steps back from the current period to find the bar starts, then goes through the items once for
// each bar. Items dated after the last bar are in no bar and not in cumulative.
std::vector<SpaceFreedReport::Bucket> SpaceFreedReport::buckets(FreedRange range, Date now,
                                                                const Calendar& calendar) const {
    const Layout chart = layout(range, now, calendar);
    auto current = calendar.start(chart.unit, now);
    if (!current) return {};
    std::vector<Date> starts;
    for (int64_t i = 0; i < chart.count; ++i) {
        // Added before the step back, so the current period is kept even if that step fails, and
        // starts.front() below has an element. The calendar does the stepping because days and
        // months differ in length.
        starts.push_back(*current);
        current = calendar.adding(chart.unit, -1, *current);
        if (!current) break;
    }
    std::reverse(starts.begin(), starts.end());

    // What was freed before the first bar is counted in first: with 5 GB earlier and bars of 1 and
    // 2 GB, cumulative reads 6 and then 8 GB.
    int64_t running = 0;
    for (const auto& item : items)
        if (item.date < starts.front()) running = Saturating::add(running, item.bytes);

    std::vector<Bucket> buckets;
    for (const Date start : starts) {
        Bucket bucket;
        bucket.start = start;
        // If the end can't be found it equals the start, and the check below then lets no item in.
        bucket.end = calendar.adding(chart.unit, 1, start).value_or(start);
        std::set<std::string> runs;
        for (const auto& item : items) {
            if (item.date < bucket.start || item.date >= bucket.end) continue;
            bucket.bytes = Saturating::add(bucket.bytes, item.bytes);
            int64_t& inCategory = bucket.byCategory[item.category];
            inCategory = Saturating::add(inCategory, item.bytes);
            runs.insert(item.runID);
        }
        running = Saturating::add(running, bucket.bytes);
        bucket.cumulative = running;
        bucket.runs = static_cast<int>(runs.size());
        buckets.push_back(std::move(bucket));
    }
    return buckets;
}

const std::vector<int64_t>& SpaceFreedReport::milestones() {
    static const std::vector<int64_t> list = [] {
        std::vector<int64_t> bytes;
        // Decimal gigabytes in rising order, which lastMilestone and nextMilestone rely on. The
        // loop variable is 64-bit so that 1000 times a billion fits.
        for (int64_t gigabytes : {1, 5, 10, 25, 50, 100, 250, 500, 1000}) bytes.push_back(gigabytes * 1'000'000'000);
        return bytes;
    }();
    return list;
}

std::optional<int64_t> SpaceFreedReport::lastMilestone() const {
    const int64_t total = totalBytes();
    std::optional<int64_t> last;
    // Later matches overwrite earlier ones, leaving the largest one reached. A total equal to a
    // milestone has reached it: 10 GB gives 10 GB here and 25 GB from nextMilestone.
    for (int64_t milestone : milestones())
        if (milestone <= total) last = milestone;
    return last;
}

std::optional<int64_t> SpaceFreedReport::nextMilestone() const {
    const int64_t total = totalBytes();
    for (int64_t milestone : milestones())
        if (milestone > total) return milestone;
    return std::nullopt;
}

double SpaceFreedReport::milestoneProgress() const {
    const auto next = nextMilestone();
    if (!next) return 1.0;
    const int64_t last = lastMilestone().value_or(0);
    // The share of the way between two milestones: at 30 GB it's (30 - 25) / (50 - 25) = 0.2.
    // Below 1 GB it counts from 0. The divisor is above 0 because last is at most the total and
    // next is more.
    return static_cast<double>(Saturating::difference(totalBytes(), last)) / static_cast<double>(*next - last);
}

int SpaceFreedReport::weekStreak(Date now, const Calendar& calendar) const {
    std::set<Date> weeks;
    for (const auto& item : items)
        if (auto week = calendar.start(Unit::weekOfYear, item.date)) weeks.insert(*week);
    auto week = calendar.start(Unit::weekOfYear, now);
    if (!week) return 0;
    // With nothing freed this week yet, counting starts at last week; if that one is empty too,
    // the streak is 0.
    if (!weeks.contains(*week)) {
        week = calendar.adding(Unit::weekOfYear, -1, *week);
        if (!week) return 0;
    }
    int streak = 0;
    while (weeks.contains(*week)) {
        ++streak;
        week = calendar.adding(Unit::weekOfYear, -1, *week);
        if (!week) break;
    }
    return streak;
}

std::optional<std::pair<Date, int64_t>> SpaceFreedReport::biggestRun() const {
    struct Run {
        Date date;
        int64_t bytes;
    };
    // Run ids in the order first seen. Runs equal in both bytes and date go to the one seen first,
    // not to the one whose id sorts first in the map.
    std::vector<std::string> order;
    std::map<std::string, Run> runs;
    for (const auto& item : items) {
        // try_emplace leaves a run that is already there alone, so its date stays that of its
        // first item while the bytes add up.
        auto [run, added] = runs.try_emplace(item.runID, Run{item.date, 0});
        if (added) order.push_back(item.runID);
        run->second.bytes = Saturating::add(run->second.bytes, item.bytes);
    }
    std::optional<std::pair<Date, int64_t>> biggest;
    for (const auto& id : order) {
        const Run& run = runs.at(id);
        if (!biggest || run.bytes > biggest->second || (run.bytes == biggest->second && run.date < biggest->first))
            biggest = std::pair{run.date, run.bytes};
    }
    return biggest;
}

// Counts 3 MB for a photo and 4 GB for a film, rounded down. Films appear only from 8 GB, so there
// are at least two and the plural fits. The smallest amount with a text, 30 MB, gives 10 photos.
std::optional<std::string> SpaceFreedReport::equivalent(int64_t bytes) {
    if (bytes < 30'000'000) return std::nullopt;
    const auto photos = static_cast<int64_t>(std::floor(static_cast<double>(bytes) / 3'000'000.0));
    const std::string photoText = DisplayTexts::grouped(photos) + " photos";
    if (bytes < 8'000'000'000) return "about " + photoText;
    const auto films = static_cast<int64_t>(std::floor(static_cast<double>(bytes) / 4'000'000'000.0));
    return "about " + std::to_string(films) + " HD films, or " + photoText;
}

}  // namespace tesset
