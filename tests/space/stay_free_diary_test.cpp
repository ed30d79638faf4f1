/*
 * Tests the diary that follows cleared items over time. Run receipts go into update, which hands
 * back a list of entries, and the next call takes that list in again, so the calls within a test
 * build on each other in order. No test waits for time to pass: the current time is an argument
 * counted from kMoved, and sizes come from a Measured callback that also notes the paths asked
 * for. Later tests pick entries to show, turn them into sentences and send them through a JSON
 * file in a temporary folder.
 */
#include "core/records/run_receipt.h"
#include "core/space/stay_free_diary.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace tesset {
namespace {

namespace fs = std::filesystem;
using testing::readText;
using testing::TempDir;
using testing::writeText;
using Reading = StayFreeEntry::Reading;

// Kept on a whole second, because a diary file whose date has a fraction does not load, as the
// last test shows.
const Date kMoved = *IsoDate::parse("2026-04-01T10:00:00Z");

// Days are a fixed 86400 seconds, so daysAfter(kMoved, 30, -1) is 2,591,999 seconds after the
// move, one second short of the 30-day mark. Negative days give a time before the move.
Date daysAfter(Date date, int64_t days, int64_t seconds = 0) {
    return date + std::chrono::seconds{days * 86400 + seconds};
}

MoveOutcome outcome(std::string runID, std::string itemID, std::string path,
                    MoveOutcome::Status status = MoveOutcome::Status::moved) {
    MoveOutcome made;
    made.runID = std::move(runID);
    made.itemID = std::move(itemID);
    // Copied from made because the parameter has already been moved from. The entries compared
    // below therefore carry the item id as their title.
    made.title = made.itemID;
    made.originalPath = std::move(path);
    made.bytes = 1000;
    made.status = status;
    return made;
}

RunReceipt receipt(std::string id, Date finishedAt, std::vector<MoveOutcome> outcomes,
                   std::optional<RunKind> kind = RunKind::scheduled) {
    RunReceipt made;
    made.id = std::move(id);
    made.startedAt = finishedAt;
    made.finishedAt = finishedAt;
    made.outcomes = std::move(outcomes);
    made.kind = kind;
    return made;
}

// Answers size questions with a fixed number and records who was asked about. The callback holds a
// pointer to this object, so the object must outlive it and must not be moved; bytes is looked up
// at each call.
struct Measured {
    std::vector<std::string> paths;
    int64_t bytes = 400;
    std::function<int64_t(const std::string&)> callback() {
        return [this](const std::string& path) {
            paths.push_back(path);
            return bytes;
        };
    }
};

TEST(StayFreeDiaryTest, TracksItemsThatComeBackByThemselves) {
    struct Case {
        const char* itemID;
        bool tracked;
    };
    // The rule name before the colon decides, and a bare name such as app.cache counts as well. A
    // rule the diary does not know is not tracked.
    for (const auto& c : {Case{"app.everyday:x", true}, Case{"browser.cache:safari", true}, Case{"app.cache", true},
                          Case{"node.caches:npm", true}, Case{"xcode.derived-data:p", true},
                          Case{"node.modules:p", false}, Case{"xcode.archives:a", false},
                          Case{"gradle.daemon:d", false}, Case{"no.such.rule:x", false}, Case{"", false}}) {
        SCOPED_TRACE(c.itemID);
        EXPECT_EQ(StayFreeDiary::isTracked(c.itemID), c.tracked);
    }
}

TEST(StayFreeDiaryTest, UpdateAddsRealRunsOnceAndDropsWhatWasPutBack) {
    // Of these six outcomes two should survive: /h/a and /h/e. The others fall out for being a dry
    // run, an untracked rule, a skipped move and a planned one. r0 has no kind at all and still
    // counts as a real run.
    const std::vector<RunReceipt> receipts = {
        receipt("dry", kMoved, {outcome("dry", "app.cache:a", "/h/dry")}, RunKind::dryRun),
        receipt("r1", kMoved,
                {outcome("r1", "app.cache:a", "/h/a"), outcome("r1", "node.modules:b", "/h/b"),
                 outcome("r1", "app.cache:c", "/h/c", MoveOutcome::Status::skipped),
                 outcome("r1", "app.cache:d", "/h/d", MoveOutcome::Status::planned)}),
        receipt("r0", kMoved - std::chrono::hours{1}, {outcome("r0", "browser.cache:e", "/h/e")}, std::nullopt),
    };
    Measured measured;
    auto entries = StayFreeDiary::update({}, receipts, {}, kMoved, measured.callback());
    // The same receipts go in a second time, which must not double the entries. A day has now
    // passed, so this call also takes the first reading.
    entries = StayFreeDiary::update(entries, receipts, {}, daysAfter(kMoved, 1), measured.callback());
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].path, "/h/e");  // oldest first
    EXPECT_EQ(entries[1], (StayFreeEntry{"/h/a", "app.cache:a", kMoved, 1000, {Reading{1, 400}}}));

    // Put back: the entry goes with its readings; a later receipt may bring its id back.
    entries = StayFreeDiary::update(entries, {receipts[1]}, {"r1:app.cache:a"}, daysAfter(kMoved, 2), measured.callback());
    // The put-back id is the run id and the item id joined by a colon. /h/e stays although its
    // receipt was not passed this time, so an entry does not depend on its receipt still being
    // around.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].path, "/h/e");
    entries = StayFreeDiary::update(entries, {receipts[1]}, {}, daysAfter(kMoved, 2), measured.callback());
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].path, "/h/a");
}

TEST(StayFreeDiaryTest, OneReadingPerUpdateAndPassedCheckpointsAreNeverRead) {
    const auto runs = std::vector<RunReceipt>{receipt("r1", kMoved, {outcome("r1", "app.cache:a", "/h/a")})};
    Measured measured;
    std::vector<StayFreeEntry> entries;
    struct Step {
        Date now;
        std::vector<int> readings;
    };
    // One second short of a day reads nothing. On day 10 the marks for 1 and 7 days have both
    // passed, but only 7 is read, and the missed day 1 is not filled in later. Day 30 less a
    // second adds nothing, day 31 takes the 30-day reading, and day 90 finds no further mark.
    for (const auto& step : {Step{daysAfter(kMoved, 0, 86399), {}}, Step{daysAfter(kMoved, 10), {7}},
                             Step{daysAfter(kMoved, 12), {7}}, Step{daysAfter(kMoved, 30, -1), {7}},
                             Step{daysAfter(kMoved, 31), {7, 30}}, Step{daysAfter(kMoved, 90), {7, 30}}}) {
        entries = StayFreeDiary::update(entries, runs, {}, step.now, measured.callback());
        ASSERT_EQ(entries.size(), 1u);
        std::vector<int> days;
        for (const auto& reading : entries[0].readings) days.push_back(reading.afterDays);
        EXPECT_EQ(days, step.readings) << IsoDate::format(step.now);
    }
    // Six updates cost two measurements, one for each reading taken.
    EXPECT_EQ(measured.paths, (std::vector<std::string>{"/h/a", "/h/a"}));

    // A move in the future reads nothing.
    auto later = StayFreeDiary::update({}, runs, {}, daysAfter(kMoved, -40), measured.callback());
    EXPECT_TRUE(later[0].readings.empty());
}

TEST(StayFreeDiaryTest, OnlyThePathsNewestEntryIsRead) {
    // On day 6 the older entry is also past its first mark, but whatever lies at the path now has
    // grown since the second move on day 5. The reading goes to that newer entry alone.
    const std::vector<RunReceipt> runs = {receipt("r2", daysAfter(kMoved, 5), {outcome("r2", "app.cache:a", "/h/a")}),
                                          receipt("r1", kMoved, {outcome("r1", "app.cache:a", "/h/a")})};
    Measured measured;
    auto entries = StayFreeDiary::update({}, runs, {}, daysAfter(kMoved, 6), measured.callback());
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_TRUE(entries[0].readings.empty());
    EXPECT_EQ(entries[1].readings, (std::vector<Reading>{{1, 400}}));

    // Shown: the newest with readings per path, newest first; entries without readings claim nothing.
    entries.push_back({"/h/b", "B", daysAfter(kMoved, 7), 10, {{1, 0}}});
    entries.push_back({"/h/c", "C", daysAfter(kMoved, 8), 10, {}});
    // Four entries go in and two come out: /h/c has no readings, and the older /h/a gives way to
    // the newer one. The second argument caps the count, and zero gives an empty list.
    const auto shown = StayFreeDiary::latest(entries, 5);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].path, "/h/b");
    EXPECT_EQ(shown[1].movedAt, daysAfter(kMoved, 5));
    EXPECT_EQ(StayFreeDiary::latest(entries, 1).size(), 1u);
    EXPECT_TRUE(StayFreeDiary::latest(entries, 0).empty());
}

TEST(StayFreeDiaryTest, SentencesAndComingBackFast) {
    struct Case {
        int64_t bytes;
        std::vector<Reading> readings;
        std::optional<std::string> line;
        bool fast;
    };
    // The last reading sets the sentence, while coming back fast looks at the one-day reading: 2.5
    // of 5 GB is enough, one byte less is not. A full return first seen after a week, 12 days or a
    // month is not fast, nor is anything when nothing was cleared.
    for (const auto& c : {
             Case{5'000'000'000, {}, std::nullopt, false},
             Case{5'000'000'000, {{7, 0}}, "Cache: 5 GB cleared, and still gone after a week.", false},
             Case{0, {{1, 2'000'000}}, "Cache: 0 KB cleared, and back to 2 MB after a day.", false},
             Case{5'000'000'000, {{1, 2'500'000'000}}, "Cache: 5 GB cleared, and back to 2.5 GB after a day.", true},
             Case{5'000'000'000, {{1, 2'499'999'999}, {7, 5'000'000'000}}, "Cache: 5 GB cleared, and back to 5 GB after a week.", false},
             Case{5'000'000'000, {{30, 5'000'000'000}}, "Cache: 5 GB cleared, and back to 5 GB after a month.", false},
             Case{5'000'000'000, {{12, 5'000'000'000}}, "Cache: 5 GB cleared, and back to 5 GB after 12 days.", false},
         }) {
        const StayFreeEntry entry{"/h/cache", "Cache", kMoved, c.bytes, c.readings};
        SCOPED_TRACE(c.line.value_or("no line"));
        EXPECT_EQ(entry.line(), c.line);
        EXPECT_EQ(entry.cameBackFast(), c.fast);
    }
}

TEST(StayFreeDiaryTest, SavedAndLoadedWithWholeSecondIds) {
    TempDir support{"diary"};
    std::vector<StayFreeEntry> entries = {{"/h/a/é", "A", kMoved, 1000, {{1, 10}, {7, 0}}}, {"/h/b", "B", kMoved, 0, {}}};
    // The id joins the path and the move time in seconds since 1970, so one path cleared twice
    // gives two ids. The accented letter checks that the path survives the round trip byte for
    // byte.
    EXPECT_EQ(entries[0].id(), "/h/a/é|1775037600.0");
    StayFreeDiary::save(entries, support.path());
    const auto loaded = StayFreeDiary::load(support.path());
    EXPECT_EQ(loaded, entries);
    EXPECT_EQ(loaded[0].id(), entries[0].id());

    // No folder: nothing is written, nothing thrown.
    StayFreeDiary::save(entries, support / "missing");
    EXPECT_FALSE(fs::exists(support / "missing"));

    // A fraction in one date makes the file count as unreadable, so load gives an empty list. The
    // next save must not destroy that text: it sets the old file aside under a new name,
    // unchanged, before the new entries take its place.
    const std::string fractional = R"([{"path":"/h/a","title":"A","movedAt":"2026-04-01T10:00:00.25Z","bytes":1,"readings":[]}])";
    writeText(StayFreeDiary::file(support.path()), fractional);
    EXPECT_TRUE(StayFreeDiary::load(support.path()).empty());
    StayFreeDiary::save(entries, support.path());
    EXPECT_EQ(readText(support / "stay-free-diary.json.unreadable"), fractional);
    EXPECT_EQ(StayFreeDiary::load(support.path()), entries);
}

}  // namespace
}  // namespace tesset
