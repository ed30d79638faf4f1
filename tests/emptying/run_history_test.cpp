/*
 * Checks how run receipts, the action log and the files on disk combine into a fate for each moved
 * item, and from there into history entries, titles and totals. The helpers build matching data: a
 * log line belongs to an outcome when both the run ID and the trashed path agree. File identities
 * are read from disk while an outcome is being built, so a test has to create its files first and
 * replace or delete them only afterwards. Dates are fixed offsets from one start, which keeps the
 * expected values independent of the clock.
 */
#include "core/emptying/run_history.h"
#include "tests/support/scoped_time_zone.h"
#include "tests/support/temp_dir.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace tesset {
namespace {

namespace fs = std::filesystem;
using testing::makeFile;
using testing::TempDir;
using Kind = ItemFate::Kind;
using Status = MoveOutcome::Status;

const Date kStart = IsoDate::fromUnix(1'700'000'000);
const Date kFinish = kStart + std::chrono::seconds(60);
const Date kLater = kStart + std::chrono::hours(24);
const Date kLatest = kStart + std::chrono::hours(48);

// Builds an outcome as a finished move would leave it, taking device and inode from whatever is at
// the trashed path right now. Call it after creating the file and before swapping it, or the
// recorded identity will be that of the wrong file.
MoveOutcome moved(const std::string& itemID, const fs::path& trashed, const fs::path& original, int64_t bytes = 10) {
    struct stat st {};
    // Uses lstat so that a symbolic link would be identified as itself and not as its target.
    const bool there = ::lstat(trashed.c_str(), &st) == 0;
    MoveOutcome outcome;
    outcome.runID = "run-1";
    outcome.itemID = itemID;
    outcome.title = itemID;
    outcome.originalPath = original.string();
    outcome.trashedPath = trashed.string();
    outcome.bytes = bytes;
    outcome.status = Status::moved;
    // Items already gone get numbers no file has, so nothing later takes their place by chance.
    outcome.trashedDevice = there ? static_cast<int32_t>(st.st_dev) : -1;
    outcome.trashedInode = there ? st.st_ino : 0;
    return outcome;
}

// Stamps the given run ID on every outcome, replacing the "run-1" that moved() sets, so log lines
// for these outcomes must name the same ID.
RunReceipt receipt(std::string id, Date started, std::vector<MoveOutcome> outcomes,
                   std::optional<RunKind> kind = std::nullopt, std::optional<std::string> note = std::nullopt) {
    // Has to run before the return statement, which moves both the ID and the outcomes away.
    for (auto& outcome : outcomes) outcome.runID = id;
    return RunReceipt{std::move(id), started, started + std::chrono::seconds(60), std::nullopt, std::nullopt,
                      std::move(outcomes), {}, kind, std::move(note), std::nullopt};
}

// Copies the trashed path as it stands, so an outcome without one gives a line without one. The
// run ID comes from the argument, not from the outcome.
LogEntry line(LogEntry::Kind kind, Date date, const MoveOutcome& outcome, std::string runID = "run-1") {
    LogEntry entry;
    entry.date = date;
    entry.runID = std::move(runID);
    entry.kind = kind;
    entry.trashedPath = outcome.trashedPath;
    return entry;
}

TEST(RunHistory, FateFollowsTheDiskFirstThenTheLatestLogLine) {
    TempDir dir("fates");
    const fs::path trash = dir / "Trash";
    const fs::path home = dir / "home";
    for (const char* name : {"kept", "replaced", "replaced-emptied"}) makeFile(trash / name, 1);
    makeFile(dir / "Holding/0a1b2c3d-build", 1);
    makeFile(dir / "Holding/0a1b2c3d-held-gone", 1);
    // Differs from the other holding folder only in the case of its first letter; the expected
    // fate is plain waiting, not held.
    makeFile(dir / "holding/0a1b2c3d-lower", 1);
    makeFile(dir / "Holding/0a1b2c3d-agent.plist", 1);
    // The held item's original place is occupied again, and its fate is still expected to be held.
    makeFile(home / "build", 1);

    const auto kept = moved("kept", trash / "kept", home / "kept");
    const auto gone = moved("gone", trash / "gone", home / "gone");
    const auto restoredItem = moved("restored", trash / "restored", home / "restored");
    const auto emptiedLater = moved("emptied-later", trash / "emptied-later", home / "emptied-later");
    const auto tie = moved("tie", trash / "tie", home / "tie");
    const auto unrelated = moved("unrelated", trash / "unrelated", home / "unrelated");
    const auto replaced = moved("replaced", trash / "replaced", home / "replaced");
    const auto replacedEmptied = moved("replaced-emptied", trash / "replaced-emptied", home / "replaced-emptied");
    auto noPath = moved("no-path", trash / "x", home / "no-path");
    // With no trashed path there is nothing to look up on disk, so only the log can decide this
    // fate.
    noPath.trashedPath.reset();
    const auto held = moved("held", dir / "Holding/0a1b2c3d-build", home / "build");
    const auto heldGone = moved("held-gone", dir / "Holding/0a1b2c3d-held-gone", home / "held-gone");
    const auto lowerHolding = moved("lower", dir / "holding/0a1b2c3d-lower", home / "lower");
    const auto security = moved("security.system:agent", dir / "Holding/0a1b2c3d-agent.plist", home / "agent.plist");

    // Replace two trashed items by new files of the same name, and let one held item leave.
    for (const char* name : {"replaced", "replaced-emptied"}) {
        // The new file is made beside the old one and renamed over it. Both exist for a moment, so
        // their inodes must differ; deleting first could let the new file reuse the old number and
        // pass for the original.
        makeFile(trash / (std::string(name) + ".new"), 2);
        fs::rename(trash / (std::string(name) + ".new"), trash / name);
    }
    // Happens after the outcome recorded the file's real identity, unlike the other missing items,
    // which never existed on disk.
    fs::remove(dir / "Holding/0a1b2c3d-held-gone");

    // Right run, wrong path: together with the line from "run-2" and the one of kind moved, it
    // shows near misses that must leave the unrelated item merely gone.
    LogEntry otherPath = line(LogEntry::Kind::restored, kLater, unrelated);
    otherPath.trashedPath = (trash / "elsewhere").string();
    // Deliberately not in date order: emptied-later has its newer line first, so picking the last
    // line in the list would give the wrong fate. The kept and held items have lines too, which
    // their presence on disk must outweigh.
    const std::vector<LogEntry> log{
        line(LogEntry::Kind::restored, kLater, kept),
        line(LogEntry::Kind::emptied, kLatest, kept),
        line(LogEntry::Kind::restored, kLater, restoredItem),
        line(LogEntry::Kind::emptied, kLatest, emptiedLater),
        line(LogEntry::Kind::restored, kLater, emptiedLater),
        line(LogEntry::Kind::emptied, kLater, tie),
        line(LogEntry::Kind::restored, kLater, tie),
        line(LogEntry::Kind::restored, kLater, unrelated, "run-2"),
        otherPath,
        line(LogEntry::Kind::moved, kLatest, unrelated),
        line(LogEntry::Kind::emptied, kLater, replacedEmptied),
        line(LogEntry::Kind::restored, kLater, noPath),
        line(LogEntry::Kind::restored, kLatest, heldGone),
        line(LogEntry::Kind::emptied, kLatest, held),
    };

    struct Case {
        // A reference, so the outcomes above must outlive the table.
        const MoveOutcome& outcome;
        ItemFate expected;
    };
    // The tie has an emptied and a restored line of the same date, and removed for good is
    // expected. A replaced file counts as changed only while no log line explains where the
    // original went; replaced-emptied has such a line and follows it.
    const std::vector<Case> cases{
        {kept, ItemFate::of(Kind::waiting)},
        {gone, ItemFate::of(Kind::gone)},
        {restoredItem, ItemFate::restored(kLater)},
        {emptiedLater, ItemFate::removedForGood(kLatest)},
        {tie, ItemFate::removedForGood(kLater)},
        {unrelated, ItemFate::of(Kind::gone)},
        {replaced, ItemFate::of(Kind::changed)},
        {replacedEmptied, ItemFate::removedForGood(kLater)},
        {noPath, ItemFate::restored(kLater)},
        {held, ItemFate::of(Kind::held)},
        {heldGone, ItemFate::restored(kLatest)},
        {lowerHolding, ItemFate::of(Kind::waiting)},
        {security, ItemFate::of(Kind::turnedOff)},
    };
    const RunReceipt run = receipt("run-1", kStart, {});
    for (const auto& c : cases)
        EXPECT_EQ(RunHistory::fate(c.outcome, run, log), c.expected) << c.outcome.itemID;

    // An outcome with a trashed path never matches a line without one.
    EXPECT_EQ(RunHistory::fate(gone, run, {line(LogEntry::Kind::restored, kLater, noPath)}),
              ItemFate::of(Kind::gone));
}

TEST(RunHistory, EntriesTitlesCountsAndTotals) {
    TempDir dir("history");
    makeFile(dir / "Trash/a", 1);
    makeFile(dir / "Trash/b", 1);
    const auto waiting = moved("a", dir / "Trash/a", dir / "home/a", 100);
    const auto restoredItem = moved("b", dir / "Trash/gone-b", dir / "home/b", 20);
    const auto missing = moved("c", dir / "Trash/gone-c", dir / "home/c", 3);
    // The copy keeps a trashed path that exists on disk, so only its status can keep it out of the
    // fates.
    MoveOutcome skipped = waiting;
    skipped.itemID = "s";
    skipped.status = Status::skipped;
    MoveOutcome failed = skipped;
    failed.itemID = "f";
    failed.status = Status::failed;
    MoveOutcome planned = skipped;
    planned.status = Status::planned;

    const auto older = receipt("older", kStart, {waiting, restoredItem, missing, skipped}, RunKind::scheduled);
    const auto newer = receipt("newer", kLater, {skipped, failed, failed});
    const auto sameTimeA = receipt("same-a", kStart, {planned}, RunKind::dryRun, "Preview of Held items");
    const auto sameTimeB = receipt("same-b", kStart, {planned}, RunKind::dryRun, "Preview");
    // Names "older" because receipt() gave the outcomes that run ID.
    const std::vector<LogEntry> log{line(LogEntry::Kind::restored, kLater, restoredItem, "older")};

    // Passed out of order on purpose: the newest start is expected first, and the three runs with
    // equal starts in the order given here.
    const auto history = RunHistory::entries({older, sameTimeA, newer, sameTimeB}, log);
    ASSERT_EQ(history.size(), 4u);
    EXPECT_EQ(history[0].id(), "newer");
    EXPECT_EQ(history[1].id(), "older");
    EXPECT_EQ(history[2].id(), "same-a");
    EXPECT_EQ(history[3].id(), "same-b");

    EXPECT_TRUE(history[0].fates.empty());
    EXPECT_EQ(history[0].failed(), 2);
    EXPECT_EQ(history[0].skipped(), 1);
    // Keys join run ID and item ID with a colon; the skipped item gets no entry.
    const std::map<std::string, ItemFate> fates{{"older:a", ItemFate::of(Kind::waiting)},
                                                {"older:b", ItemFate::restored(kLater)},
                                                {"older:c", ItemFate::of(Kind::gone)}};
    EXPECT_EQ(history[1].fates, fates);
    EXPECT_EQ(history[1].stillInTrash(), 1);
    EXPECT_EQ(RunHistory::stillToPutBack(older, log), std::set<std::string>{"older:a"});
    EXPECT_TRUE(RunHistory::stillToPutBack(sameTimeA, log).empty());

    // The two dry runs don't count, while the newer run does although it moved nothing, hence 2
    // runs. The bytes are 100 + 20 + 3 = 123, whatever became of the items afterwards.
    const RunHistory::Totals expected{.runs = 2, .movedItems = 3, .movedBytes = 123, .removedForGood = 0,
                                      .putBack = 1, .missing = 1, .changed = 0};
    EXPECT_EQ(RunHistory::totals(history), expected);
    EXPECT_EQ(RunHistory::totals({history[2], history[3]}), RunHistory::Totals{});
    EXPECT_EQ(RunHistory::totals({}), RunHistory::Totals{});
}

TEST(RunHistory, Titles) {
    struct Case {
        std::optional<RunKind> kind;
        std::optional<std::string> note;
        std::string title;
    };
    // A note matters only for dry runs: "Held" wins over "Preview" when both appear, lower-case
    // "held" doesn't match, and a manual run ignores its note. A run without a kind is titled like
    // a manual one.
    const std::vector<Case> cases{
        {RunKind::scheduled, std::nullopt, "Scheduled run"},
        {RunKind::dryRun, "Preview, Held for review", "Held for you"},
        {RunKind::dryRun, "Preview", "Preview"},
        {RunKind::dryRun, "held for review", "Dry run"},
        {RunKind::dryRun, std::nullopt, "Dry run"},
        {RunKind::manual, "Held", "Moved by you"},
        {std::nullopt, std::nullopt, "Moved by you"},
    };
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    for (const auto& c : cases)
        EXPECT_EQ((HistoryEntry{receipt("r", kStart, {}, c.kind, c.note), {}}.title()), c.title)
            << c.note.value_or("(no note)");
}

TEST(RunHistory, Labels) {
    // POSIX zone strings count westward, so "MVT-3" is three hours ahead of UTC. The start,
    // 22:13:20 UTC on November 14, then falls on November 15 at 1:13 AM, so a label made in UTC
    // would show the wrong day as well as the wrong hour.
    testing::ScopedTimeZone zone("MVT-3");
    EXPECT_EQ(ItemFate::restored(kStart).label(), "Put back Nov 15, 2023 at 1:13 AM");
    EXPECT_EQ(ItemFate::removedForGood(kStart + std::chrono::hours(12)).label(),
              "Removed for good Nov 15, 2023 at 1:13 PM");
    EXPECT_EQ(ItemFate::of(Kind::rebuilt).label(), "In the Trash \u00b7 rebuilt");
    EXPECT_EQ(ItemFate::of(Kind::gone).label(), "Missing from the Trash: emptied in Finder or moved by hand");
}

}  // namespace
}  // namespace tesset
