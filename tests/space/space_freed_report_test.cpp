#include "core/emptying/run_history.h"
#include "core/space/space_freed_report.h"

#include <gtest/gtest.h>

#include <limits>

namespace tesset {
namespace {

using Item = SpaceFreedReport::Item;
using Unit = Calendar::Unit;
using Kind = ItemFate::Kind;

Date utc(const char* text) { return *IsoDate::parse(text); }

MoveOutcome moved(const std::string& runID, const std::string& itemID, int64_t bytes,
                  MoveOutcome::Status status = MoveOutcome::Status::moved) {
    MoveOutcome outcome;
    outcome.runID = runID;
    outcome.itemID = itemID;
    outcome.bytes = bytes;
    outcome.status = status;
    return outcome;
}

HistoryEntry entry(const std::string& id, Date finished, std::optional<RunKind> kind, std::vector<MoveOutcome> outcomes,
                   std::map<std::string, ItemFate> fates = {}) {
    HistoryEntry made;
    made.receipt.id = id;
    made.receipt.startedAt = finished;
    made.receipt.finishedAt = finished;
    made.receipt.kind = kind;
    made.receipt.outcomes = std::move(outcomes);
    made.fates = std::move(fates);
    return made;
}

Item item(Date date, int64_t bytes, std::string runID = "run", FreedCategory category = FreedCategory::other) {
    return {date, std::move(runID), bytes, category, false};
}

TEST(SpaceFreedReportTest, ItemsComeFromRealRunsThatFreedSomething) {
    const Date early = utc("2026-05-01T10:00:00Z");
    const Date late = utc("2026-05-02T10:00:00Z");
    const auto report = SpaceFreedReport::fromHistory({
        entry("late", late, RunKind::scheduled,
              {moved("late", "node.caches:npm", 100), moved("late", "app.cache:a", 200),
               moved("late", "gradle.caches:g", 300), moved("late", "docker.x:d", 400),
               moved("late", "files.big:f", 500), moved("late", "rust.cargo:r", 600),
               moved("late", "xcode.dd:x", 0), moved("late", "xcode.dd:y", 50, MoveOutcome::Status::skipped)},
              {{"late:app.cache:a", ItemFate::restored(late)},
               {"late:gradle.caches:g", ItemFate::of(Kind::gone)},
               {"late:docker.x:d", ItemFate::of(Kind::turnedOff)},
               {"late:files.big:f", ItemFate::removedForGood(late)},
               {"late:rust.cargo:r", ItemFate::of(Kind::held)}}),
        entry("dry", early, RunKind::dryRun, {moved("dry", "node.caches:npm", 1000)}),
        entry("early", early, std::nullopt, {moved("early", "browser.cache:s", 7)}),
    });
    EXPECT_EQ(report.items, (std::vector<Item>{
                                {early, "early", 7, FreedCategory::caches, false},
                                {late, "late", 100, FreedCategory::node, false},
                                {late, "late", 300, FreedCategory::android, true},
                                {late, "late", 400, FreedCategory::docker, true},
                                {late, "late", 500, FreedCategory::downloads, true},
                                {late, "late", 600, FreedCategory::devTools, false},
                            }));
    EXPECT_EQ(report.totalBytes(), 1907);
    EXPECT_EQ(report.leftTrashBytes(), 1200);
    EXPECT_EQ(report.waitingBytes(), 707);
    EXPECT_EQ(report.runCount(), 2);
    EXPECT_EQ(report.firstDate(), early);
    EXPECT_EQ(SpaceFreedReport::fromHistory({}).firstDate(), std::nullopt);
}

TEST(SpaceFreedReportTest, CategoriesByTheHeadOfTheItemID) {
    struct Case {
        const char* itemID;
        FreedCategory category;
    };
    for (const auto& c : {
             Case{"node.caches:x", FreedCategory::node},       Case{"python.caches:x", FreedCategory::devTools},
             Case{"files.similar:x", FreedCategory::duplicates}, Case{"files.compress:x", FreedCategory::compressed},
             Case{"files.big:x", FreedCategory::downloads},    Case{"devices.updates:x", FreedCategory::downloads},
             Case{"app.containerCache:x", FreedCategory::caches}, Case{"gradle", FreedCategory::android},
             Case{"security.cron:x", FreedCategory::other},     Case{"::.simulators.runtime:x", FreedCategory::xcode},
             Case{"files:x", FreedCategory::downloads},        Case{"Node.caches:x", FreedCategory::other},
             Case{"files.duplicate.extra:x", FreedCategory::downloads}, Case{"", FreedCategory::other},
         }) {
        SCOPED_TRACE(c.itemID);
        EXPECT_EQ(FreedCategories::fromItemID(c.itemID), c.category);
    }
    for (auto category : allFreedCategories()) EXPECT_EQ(parseFreedCategory(toString(category)), category);
    for (auto range : allFreedRanges()) EXPECT_EQ(parseFreedRange(toString(range)), range);
    EXPECT_EQ(parseFreedCategory("Node"), std::nullopt);
    EXPECT_EQ(FreedCategories::title(FreedCategory::devTools), "Other developer tools");
    EXPECT_EQ(FreedRanges::title(FreedRange::quarter), "3 Months");

    const Date day = utc("2026-05-01T10:00:00Z");
    const auto report = SpaceFreedReport::fromItems({item(day, 5, "a", FreedCategory::caches), item(day, 1, "a", FreedCategory::other),
                                                     item(day, 5, "a", FreedCategory::node)});
    EXPECT_EQ(report.byCategory(), (std::vector<std::pair<FreedCategory, int64_t>>{
                                       {FreedCategory::node, 5}, {FreedCategory::caches, 5}, {FreedCategory::other, 1}}));
}

// Wednesday Dec 16 2026, 10:00 in New York.
const Date kNow = utc("2026-12-16T15:00:00Z");

TEST(SpaceFreedReportTest, WeekBucketsInTheCallersCalendar) {
    for (const auto& calendar : {Calendar::utc(), Calendar::named("America/New_York")}) {
        SCOPED_TRACE(calendar.zoneName());
        const Date today = *calendar.start(Unit::day, kNow);
        const Date yesterdayLate = today - std::chrono::seconds{60};
        const auto report = SpaceFreedReport::fromItems({
            item(today + std::chrono::hours{24}, 1000, "tomorrow"),
            item(*calendar.adding(Unit::day, -8, today), 100, "old"),
            item(yesterdayLate, 10, "yesterday", FreedCategory::node),
            item(yesterdayLate, 20, "yesterday", FreedCategory::caches),
            item(today, 1, "today"),
        });
        const auto buckets = report.buckets(FreedRange::week, kNow, calendar);
        ASSERT_EQ(buckets.size(), 7u);
        EXPECT_EQ(buckets.front().start, *calendar.adding(Unit::day, -6, today));
        EXPECT_EQ(buckets.back().start, today);
        EXPECT_EQ(buckets.back().end, *calendar.adding(Unit::day, 1, today));
        for (size_t i = 0; i < 5; ++i) EXPECT_EQ(buckets[i].cumulative, 100);
        EXPECT_EQ(buckets[5], (SpaceFreedReport::Bucket{*calendar.adding(Unit::day, -1, today), today, 30,
                                                         {{FreedCategory::node, 10}, {FreedCategory::caches, 20}}, 130, 1}));
        EXPECT_EQ(buckets[6].bytes, 1);
        EXPECT_EQ(buckets[6].cumulative, 131);
    }
}

TEST(SpaceFreedReportTest, TheAllRangeGrowsFromDaysToWeeksToMonths) {
    const auto ny = Calendar::named("America/New_York");
    for (const auto& calendar : {ny, ny.withFirstWeekday(2)}) {
        struct Case {
            int daysBack;
            Unit unit;
            int64_t count;
            Date firstStart;
        };
        const Case cases[] = {
            {2, Unit::day, 7, utc("2026-12-10T05:00:00Z")},
            {10, Unit::day, 11, utc("2026-12-06T05:00:00Z")},
            // Nov 6 is a Friday: its week began on Sunday Nov 1 or Monday Nov 2.
            {40, Unit::weekOfYear, 7,
             calendar.firstWeekday() == 1 ? utc("2026-11-01T04:00:00Z") : utc("2026-11-02T05:00:00Z")},
            {200, Unit::month, 8, utc("2026-05-01T04:00:00Z")},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(std::to_string(c.daysBack) + " days back, first weekday " + std::to_string(calendar.firstWeekday()));
            const auto report = SpaceFreedReport::fromItems({item(*calendar.adding(Unit::day, -c.daysBack, kNow), 5)});
            EXPECT_EQ(report.layout(FreedRange::all, kNow, calendar), (SpaceFreedReport::Layout{c.unit, c.count}));
            const auto buckets = report.buckets(FreedRange::all, kNow, calendar);
            ASSERT_EQ(static_cast<int64_t>(buckets.size()), c.count);
            EXPECT_EQ(buckets.front().start, c.firstStart);
            EXPECT_EQ(buckets.front().cumulative, c.daysBack == 2 ? 0 : 5);
            EXPECT_EQ(buckets.back().cumulative, 5);
        }
    }
    const auto none = SpaceFreedReport::fromItems({}).buckets(FreedRange::all, kNow, ny);
    ASSERT_EQ(none.size(), 7u);
    EXPECT_EQ(none.back().cumulative, 0);
    EXPECT_EQ(SpaceFreedReport{}.layout(FreedRange::quarter, kNow, ny), (SpaceFreedReport::Layout{Unit::weekOfYear, 13}));
    EXPECT_EQ(SpaceFreedReport{}.layout(FreedRange::year, kNow, ny), (SpaceFreedReport::Layout{Unit::month, 12}));
}

TEST(SpaceFreedReportTest, MilestonesAndEquivalents) {
    struct Case {
        int64_t total;
        std::optional<int64_t> last;
        std::optional<int64_t> next;
        double progress;
    };
    for (const auto& c : {Case{0, std::nullopt, 1'000'000'000, 0.0},
                          Case{5'000'000'000, 5'000'000'000, 10'000'000'000, 0.0},
                          Case{3'000'000'000, 1'000'000'000, 5'000'000'000, 0.5},
                          Case{1'200'000'000'000, 1'000'000'000'000, std::nullopt, 1.0}}) {
        SCOPED_TRACE(c.total);
        const auto report = SpaceFreedReport::fromItems({item(kNow, c.total)});
        EXPECT_EQ(report.lastMilestone(), c.last);
        EXPECT_EQ(report.nextMilestone(), c.next);
        EXPECT_DOUBLE_EQ(report.milestoneProgress(), c.progress);
    }
    struct Sentence {
        int64_t bytes;
        std::optional<std::string> text;
    };
    for (const auto& c : {Sentence{29'999'999, std::nullopt}, Sentence{30'000'000, "about 10 photos"},
                          Sentence{7'999'999'999, "about 2,666 photos"},
                          Sentence{8'000'000'000, "about 2 HD films, or 2,666 photos"},
                          Sentence{4'000'000'000'000, "about 1000 HD films, or 1,333,333 photos"}}) {
        EXPECT_EQ(SpaceFreedReport::equivalent(c.bytes), c.text) << c.bytes;
    }
}

// Damaged receipts with huge sizes: every sum stops at the largest figure, never wraps negative.
TEST(SpaceFreedReportTest, HugeReceiptsSaturate) {
    constexpr int64_t most = std::numeric_limits<int64_t>::max();
    constexpr int64_t huge = 5'000'000'000'000'000'000;
    const Date day = kNow - std::chrono::hours{30};
    const auto report = SpaceFreedReport::fromHistory({
        entry("r1", day, RunKind::scheduled, {moved("r1", "node.caches:a", huge), moved("r1", "node.caches:b", huge)},
              {{"r1:node.caches:a", ItemFate::of(Kind::gone)}, {"r1:node.caches:b", ItemFate::of(Kind::gone)}}),
        entry("r2", day, RunKind::scheduled, {moved("r2", "xcode.dd:x", huge)}),
    });
    EXPECT_EQ(report.totalBytes(), most);
    EXPECT_EQ(report.leftTrashBytes(), most);
    EXPECT_EQ(report.byCategory(), (std::vector<std::pair<FreedCategory, int64_t>>{{FreedCategory::node, most},
                                                                                  {FreedCategory::xcode, huge}}));
    EXPECT_EQ(report.biggestRun(), (std::pair{day, most}));
    EXPECT_EQ(report.nextMilestone(), std::nullopt);
    EXPECT_DOUBLE_EQ(report.milestoneProgress(), 1.0);
    for (const auto range : {FreedRange::week, FreedRange::all}) {
        const auto buckets = report.buckets(range, kNow, Calendar::utc());
        ASSERT_FALSE(buckets.empty());
        EXPECT_EQ(buckets.back().cumulative, most);
        for (const auto& bucket : buckets) {
            EXPECT_GE(bucket.bytes, 0);
            for (const auto& [category, bytes] : bucket.byCategory) EXPECT_GE(bytes, 0);
        }
    }
}

TEST(SpaceFreedReportTest, WeekStreaksAndTheBiggestRun) {
    const auto ny = Calendar::named("America/New_York");
    for (const auto& calendar : {Calendar::utc(), ny, ny.withFirstWeekday(2)}) {
        const Date week = *calendar.start(Unit::weekOfYear, kNow);
        auto weeksBack = [&](int n) { return *calendar.adding(Unit::weekOfYear, -n, week) + std::chrono::hours{30}; };
        struct Case {
            std::vector<int> weeks;
            int streak;
        };
        for (const auto& c : {Case{{0, 1, 2}, 3}, Case{{1, 2}, 2}, Case{{0, 2}, 1}, Case{{}, 0}, Case{{2, 3}, 0}}) {
            std::vector<Item> items;
            for (int n : c.weeks) items.push_back(item(weeksBack(n), 1));
            EXPECT_EQ(SpaceFreedReport::fromItems(items).weekStreak(kNow, calendar), c.streak)
                << calendar.zoneName() << " " << calendar.firstWeekday() << " weeks " << c.weeks.size();
        }
    }

    const Date first = utc("2026-05-01T10:00:00Z");
    const Date second = utc("2026-05-02T10:00:00Z");
    const auto report = SpaceFreedReport::fromItems(
        {item(second, 5'000'000'000, "b"), item(first, 3'000'000'000, "a"), item(first, 2'000'000'000, "a"), item(first, 1, "c")});
    EXPECT_EQ(report.biggestRun(), (std::pair{first, int64_t{5'000'000'000}}));
    EXPECT_EQ(SpaceFreedReport{}.biggestRun(), std::nullopt);
}

}  // namespace
}  // namespace tesset
