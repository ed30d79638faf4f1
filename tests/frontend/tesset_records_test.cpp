/*
 * Builds a support folder on disk with receipts, a log, a schedule and caches, then checks what
 * gets counted and what a wipe deletes or keeps. Each test makes its own folder, since a wipe
 * changes it. Two sets of run ids decide a receipt's fate: runs that are required because
 * something can still be put back, which survive a wipe, and runs that are merely needed, which
 * survive unless the wipe is told to forget them. The last test holds or blocks the run lock and
 * expects an error with the files left as they were.
 */
#include "core/foundation/json_io.h"
#include "core/foundation/run_lock.h"
#include "core/frontend/tesset_records.h"
#include "core/records/action_log.h"
#include "core/schedule/schedule_store.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace tesset;
using namespace tesset::testing;
namespace fs = std::filesystem;

namespace {

MoveOutcome movedTo(const std::string& runID, const std::string& itemID, const fs::path& trashed) {
    MoveOutcome outcome;
    outcome.runID = runID;
    outcome.itemID = itemID;
    outcome.title = itemID;
    outcome.originalPath = "/Users/me/" + itemID;
    outcome.trashedPath = trashed.string();
    outcome.status = MoveOutcome::Status::moved;
    outcome.bytes = 1;
    struct stat st {};
    // lstat records the identity of the entry itself, not of a link's target. For a missing path
    // the device and inode keep their defaults, which is how the outcomes pointing at "gone" are
    // made.
    if (::lstat(trashed.c_str(), &st) == 0) {
        outcome.trashedDevice = static_cast<int32_t>(st.st_dev);
        outcome.trashedInode = st.st_ino;
    }
    return outcome;
}

RunReceipt receipt(const std::string& id, std::vector<MoveOutcome> outcomes, RunKind kind = RunKind::manual) {
    RunReceipt made;
    made.id = id;
    made.startedAt = IsoDate::fromUnix(1700000000);
    made.finishedAt = IsoDate::fromUnix(1700000100);
    made.outcomes = std::move(outcomes);
    made.kind = kind;
    return made;
}

LogEntry line(const std::string& runID) {
    LogEntry entry;
    entry.date = IsoDate::fromUnix(1700000100);
    entry.runID = runID;
    entry.kind = LogEntry::Kind::moved;
    return entry;
}

// A support folder: a run with one item still in the holding area, a run turned off through the
// helper, a run waiting in the Trash, a dry run the schedule names, and an old finished run.
struct Support {
    // Declaration order matters: support is built from dir, and log from support.
    TempDir dir{"records"};
    fs::path support = dir / "support";
    ActionLog log{support};
    Support() {
        // These files must exist before the receipts are built, because movedTo reads their device
        // and inode at that moment.
        writeText(dir / "Holding" / "a", "held");
        writeText(dir / "helper" / "d", "held");
        writeText(dir / "Trash" / "w", "waiting");
        // Item a is still in place and b is gone; one item left is enough to make the whole run
        // required.
        log.save(receipt("20260101-000000-held00", {movedTo("20260101-000000-held00", "a", dir / "Holding" / "a"),
                                                    movedTo("20260101-000000-held00", "b", dir / "gone")}));
        log.save(receipt("20260102-000000-daemon", {movedTo("20260102-000000-daemon", "security.system:/L/d.plist", dir / "helper" / "d")}));
        log.save(receipt("20260103-000000-wait00", {movedTo("20260103-000000-wait00", "w", dir / "Trash" / "w")}));
        log.save(receipt("20260104-000000-dry000", {}, RunKind::dryRun));
        log.save(receipt("20260105-000000-old000", {movedTo("20260105-000000-old000", "o", dir / "gone")}));
        writeText(support / "receipts" / "notes.txt", "not a receipt");
        // A receipt whose contents don't decode still counts as one of the six receipts, while
        // notes.txt beside it does not.
        writeText(support / "receipts" / "20260106-000000-newer0.json", R"({"id":"x","format":"from a newer version"})");
        log.append({line("20260101-000000-held00"), line("20260102-000000-daemon"), line("20260103-000000-wait00"),
                    line("20260105-000000-old000")});
        // The broken line is not counted among the four log entries, but a wipe drops it and
        // counts it as removed.
        JsonIO::appendToFile(support / "actions.jsonl", "{broken\n");
        writeText(support / "reinstall-state.json", "{}");
        writeText(support / "growth.json", R"({"samples":[{"at":"2026-01-01T00:00:00Z","freeBytes":1,"totalBytes":2,"sizes":{}}],"titles":{}})");
        writeText(support / "size-cache.json", "{}");
        ScheduleState state;
        state.dryRunReceiptID = "20260104-000000-dry000";
        ScheduleStore(support).save(state);
    }
    // The wait00 run is needed for its item in the Trash, and dry000 because the schedule state
    // names it.
    std::set<std::string> needed() const {
        return {"20260103-000000-wait00", "20260104-000000-dry000"};
    }
};

}  // namespace

TEST(TessetRecordsTest, InventoryAndNeededRuns) {
    Support s;
    auto state = ScheduleStore(s.support).loadState();
    WaitingItem waiting;
    waiting.outcome = movedTo("20260103-000000-wait00", "w", s.dir / "Trash" / "w");
    EXPECT_EQ(TessetRecords::neededRunIDs({waiting}, state), s.needed());
    // wait00 is absent although its file exists: an item waiting in the Trash makes a run needed,
    // not required. old000 is absent because its file is gone.
    EXPECT_EQ(TessetRecords::requiredRunIDs(s.log.receipts(), s.log.entries()),
              (std::set<std::string>{"20260101-000000-held00", "20260102-000000-daemon"}));
    auto inventory = TessetRecords::inventory(s.support, s.needed());
    EXPECT_EQ(inventory.logEntries, 4);
    EXPECT_EQ(inventory.receipts, 6);
    EXPECT_EQ(inventory.requiredReceipts, 2);
    EXPECT_EQ(inventory.neededReceipts, 2);
    EXPECT_EQ(inventory.growthDays, 1);
    // The cache file holds just "{}", hence two bytes.
    EXPECT_EQ(inventory.sizeCacheBytes, 2);
    EXPECT_EQ(inventory.historyBytes(), inventory.logBytes + inventory.receiptBytes);
}

TEST(TessetRecordsTest, WipeKeepsEveryPossiblePutBack) {
    Support s;
    const std::string logBefore = readText(s.support / "actions.jsonl");
    // The first flag clears the history and the last also forgets needed runs; the middle two, off
    // here, cover the growth and size-cache files.
    auto result = TessetRecords::wipe(s.support, {true, false, false, true}, s.needed());
    // Held and turned-off runs stay, and so does the receipt that doesn't decode.
    EXPECT_EQ(result.keptReceipts, 3);
    // The waiting, dry and old runs go.
    EXPECT_EQ(result.removedReceipts, 3);
    EXPECT_EQ(result.keptEntries, 2);
    // Two readable lines, for wait00 and old000, plus the broken one; the dry run never had a
    // line.
    EXPECT_EQ(result.removedEntries, 3);
    EXPECT_TRUE(fs::exists(s.support / "receipts" / "20260101-000000-held00.json"));
    EXPECT_TRUE(fs::exists(s.support / "receipts" / "20260102-000000-daemon.json"));
    EXPECT_TRUE(fs::exists(s.support / "receipts" / "20260106-000000-newer0.json"));
    EXPECT_TRUE(fs::exists(s.support / "receipts" / "notes.txt"));
    EXPECT_FALSE(fs::exists(s.support / "receipts" / "20260104-000000-dry000.json"));
    EXPECT_FALSE(fs::exists(s.support / "reinstall-state.json"));
    EXPECT_TRUE(fs::exists(s.support / "growth.json"));
    // Kept lines byte for byte, in order.
    std::string kept = readText(s.support / "actions.jsonl");
    // The held00 line is first in the log and is kept, so the first kept line must be found at
    // offset 0.
    EXPECT_EQ(logBefore.find(kept.substr(0, kept.find('\n') + 1)), 0u);
    // The dry run's receipt was deleted, so the schedule must stop naming it.
    EXPECT_EQ(ScheduleStore(s.support).loadState().dryRunReceiptID, std::nullopt);
    EXPECT_EQ(result.freedBytes > 0, true);
}

TEST(TessetRecordsTest, WipeWithoutForgettingAndOtherFiles) {
    Support s;
    auto result = TessetRecords::wipe(s.support, {true, true, true, false}, s.needed());
    // With needed runs not forgotten, wait00 and dry000 join the three kept before, and only
    // old000 is removed.
    EXPECT_EQ(result.keptReceipts, 5);
    EXPECT_EQ(result.removedReceipts, 1);
    EXPECT_TRUE(fs::exists(s.support / "receipts" / "20260104-000000-dry000.json"));
    EXPECT_EQ(ScheduleStore(s.support).loadState().dryRunReceiptID, "20260104-000000-dry000");
    EXPECT_FALSE(fs::exists(s.support / "growth.json"));
    EXPECT_FALSE(fs::exists(s.support / "size-cache.json"));

    Support t;
    // Forgetting acts only along with clearing the history: on its own it changes nothing, and the
    // schedule keeps its dry run.
    EXPECT_EQ(TessetRecords::wipe(t.support, {false, false, false, true}, t.needed()), TessetRecords::Result{});
    EXPECT_EQ(ScheduleStore(t.support).loadState().dryRunReceiptID, "20260104-000000-dry000");
}

TEST(TessetRecordsTest, ARunInProgressChangesNothing) {
    Support s;
    // The holder stays in scope to the end of the test, so the lock is still held when wipe tries
    // to take it, even within the same process.
    auto holder = RunLock::acquire(s.support / "run.lock");
    ASSERT_TRUE(holder);
    const std::string logBefore = readText(s.support / "actions.jsonl");
    try {
        TessetRecords::wipe(s.support, {true, true, true, true}, {});
        // Reached only if wipe returns without throwing, which would otherwise let the test pass
        // unnoticed.
        ADD_FAILURE() << "no error";
    } catch (const TessetRecords::WipeError& error) {
        EXPECT_STREQ(error.what(), "A scheduled run is in progress. Try again in a moment.");
    }
    EXPECT_EQ(readText(s.support / "actions.jsonl"), logBefore);
    EXPECT_TRUE(fs::exists(s.support / "growth.json"));
    EXPECT_TRUE(fs::exists(s.support / "receipts" / "20260105-000000-old000.json"));

    // A lock that can't be made at all says why.
    Support t;
    // A folder where the lock file belongs makes opening it fail, which must be told apart from a
    // lock that another run holds.
    fs::create_directory(t.support / "run.lock");
    try {
        TessetRecords::wipe(t.support, {true, true, true, true}, {});
        ADD_FAILURE() << "no error";
    } catch (const TessetRecords::WipeError& error) {
        EXPECT_EQ(error.kind(), TessetRecords::WipeError::Kind::lockUnavailable);
        // The message carries the full path and the system's own error text, so both are compared
        // exactly.
        EXPECT_EQ(std::string(error.what()), "Mivane couldn't make its run lock \"" + (t.support / "run.lock").string() +
                                                 "\" (Is a directory), so nothing was cleared.");
    }
    EXPECT_TRUE(fs::exists(t.support / "growth.json"));
}
