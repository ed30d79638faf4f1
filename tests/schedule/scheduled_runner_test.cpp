/*
 * Drives ScheduledRunner with chosen dates in place of the real clock and checks three things
 * after a tick: the outcome kind, the state written to the store, and the files on disk.
 * RunnerFixture supplies the found items, settings, power readings and Trash folder, so a test
 * sets those up, ticks, and reads back. State persists between ticks of one fixture, so the order
 * of steps inside a test matters: a run that was held, refused or recorded changes what the next
 * tick does. LockHolder brings in a second process where a test needs the run lock to be taken.
 */
#include "core/foundation/run_lock.h"
#include "core/foundation/json_io.h"
#include "core/foundation/text.h"
#include "core/records/action_log.h"
#include "core/schedule/scheduled_runner.h"
#include "tests/schedule/runner_fixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tesset {
namespace {

using testing::RunnerFixture;
using Kind = ScheduledRunner::Outcome::Kind;
namespace fs = std::filesystem;

// Dereferences the parse result unchecked, so the literal must be a valid ISO date.
Date at(const char* iso) { return *IsoDate::parse(iso); }
// Three ticks exactly 24 hours apart. The expected texts place the daily slot at 2:00 AM on the
// same date, so every one of these finds a new slot that has already begun.
const Date kDay1 = at("2026-12-16T03:00:00Z");
const Date kDay2 = at("2026-12-17T03:00:00Z");
const Date kDay3 = at("2026-12-18T03:00:00Z");

// Another process that holds the run lock until the object goes.
class LockHolder {
public:
    // The child takes the lock, reports 'y' or 'n' through ready, then blocks reading release_ so
    // that it stays alive and keeps the lock.
    explicit LockHolder(const fs::path& lockFile) {
        int ready[2];
        if (pipe(ready) != 0 || pipe(release_) != 0) throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            auto lock = RunLock::acquire(lockFile);
            char byte = lock ? 'y' : 'n';
            if (write(ready[1], &byte, 1) != 1) _exit(2);
            (void)!read(release_[0], &byte, 1);
            // _exit skips the destructors and exit handlers the child inherited from the test
            // process, so the child can't run the rest of the test program. The lock goes with the
            // process.
            _exit(0);
        }
        char byte = 0;
        // Blocks until the child has answered, so the lock is already held when the constructor
        // returns and a tick right after it can't win the race.
        if (read(ready[0], &byte, 1) != 1 || byte != 'y') throw std::runtime_error("child could not lock");
        close(ready[0]);
        close(ready[1]);
    }
    // Writing a byte is what wakes the child. Closing the pipe alone wouldn't, because the child
    // still has its own copy of the write end and would never see end of file.
    ~LockHolder() {
        char byte = 'x';
        (void)!write(release_[1], &byte, 1);
        int status = 0;
        // Waits for the child to end, so the lock is free again once the destructor returns and
        // the next tick can take it.
        waitpid(pid_, &status, 0);
        close(release_[0]);
        close(release_[1]);
    }

private:
    pid_t pid_ = -1;
    // Carries the parent's signal to let go: the child reads end 0 and the destructor writes end
    // 1.
    int release_[2]{-1, -1};
};

// Follows one fixture through the whole life of a schedule: dry run on day 1, blocked on day 2,
// approved and moved on day 2, empty on day 3, then undone twice.
TEST(ScheduledRunnerTest, FirstRunIsShownThenWaitsForReviewThenMovesAndUndoes) {
    RunnerFixture f;
    // 3000 + 2000 bytes is the 5 KB in the messages below, so sizes are shown in decimal units.
    f.items = {f.cache("alpha", 3000), f.cache("beta", 2000)};
    auto runner = f.runner();

    auto first = runner.tick(kDay1);
    ASSERT_EQ(first.kind, Kind::dryRun);
    EXPECT_EQ(first.message(runner.calendar), "Dry run: would move 2 item(s), 5 KB. Nothing was moved.");
    EXPECT_EQ(first.receipt->note, "Scheduled for Dec 16, 2026 at 2:00 AM. First run: a dry run, so you can review it.");
    EXPECT_TRUE(fs::exists(f.home / "work/alpha/data.bin"));
    auto state = f.store.loadState();
    // This ID marks a dry run that is still to be reviewed. While it is set the runner waits, and
    // allowAutomaticMoves() clears it.
    EXPECT_EQ(state.dryRunReceiptID, first.receipt->id);
    EXPECT_EQ(state.lastRunAt, kDay1);
    EXPECT_EQ(state.lastMessage, first.message(runner.calendar));
    EXPECT_EQ(state.foldersNotAllowed, std::vector<std::string>{});
    // The time is stamped even though the list is empty, which tells a check that found no blocked
    // folder from no check at all.
    EXPECT_EQ(state.foldersNotAllowedAt, kDay1);

    // Waits for review, whatever the clock and the conditions say.
    f.change([](ScheduleSettings& s) { s.requirePower = true; });
    EXPECT_EQ(runner.tick(kDay2).kind, Kind::waitingForReview);
    // Waiting doesn't count as a run. The day 2 slot stays open, which is why the tick after the
    // approval can use the same date and still move.
    EXPECT_EQ(f.store.loadState().lastRunAt, kDay1);
    f.change([](ScheduleSettings& s) { s.requirePower = false; });

    runner.allowAutomaticMoves();
    state = f.store.loadState();
    EXPECT_TRUE(state.automaticMovesApproved);
    EXPECT_FALSE(state.dryRunReceiptID);

    auto moved = runner.tick(kDay2);
    ASSERT_EQ(moved.kind, Kind::moved);
    EXPECT_EQ(moved.message(runner.calendar), "Moved 2 item(s), 5 KB, to the Trash.");
    EXPECT_EQ(moved.receipt->kind, RunKind::scheduled);
    EXPECT_FALSE(fs::exists(f.home / "work/alpha"));
    // Both caches fall under the one kind "files", so the map gets a single entry with the time of
    // the tick.
    EXPECT_EQ(f.store.loadState().kindLastMoved, (std::map<std::string, Date>{{"files", kDay2}}));

    // Nothing left: the next day's run has nothing to move.
    f.items.clear();
    // An empty run still uses up its slot: lastRunAt moves on to day 3.
    EXPECT_EQ(runner.tick(kDay3).kind, Kind::nothingToMove);
    EXPECT_EQ(f.store.loadState().lastRunAt, kDay3);

    // nullopt undoes the whole receipt, while a set of item IDs limits it; an empty set gives no
    // results, as the run lock test checks.
    auto back = runner.undo(*moved.receipt, std::nullopt);
    ASSERT_EQ(back.size(), 2u);
    // The streamed text is evaluated on failure alone, so *r.error is read just when there is an
    // error to show.
    for (const auto& r : back) EXPECT_FALSE(r.error) << *r.error;
    EXPECT_EQ(testing::readText(f.home / "work/alpha/data.bin").size(), 3000u);

    // A second undo of the same run: an error per item, nothing overwritten.
    testing::writeText(f.home / "work/beta/data.bin", "mine");
    // Both originals are back in place by now and beta holds new content. An undo must report that
    // rather than replace what is there.
    auto again = runner.undo(*moved.receipt, std::nullopt);
    ASSERT_EQ(again.size(), 2u);
    for (const auto& r : again) EXPECT_TRUE(r.error);
    EXPECT_EQ(testing::readText(f.home / "work/beta/data.bin"), "mine");
}

// The correction comes before the check for a schedule that is off, so it happens even on a tick
// that runs nothing.
TEST(ScheduledRunnerTest, ALastMoveDatedInTheFutureIsKeptAsNow) {
    RunnerFixture f;
    f.store.updateState([](ScheduleState& s) {
        // One date lies 365 days ahead and must become kDay1; the other lies two days back and
        // must stay as it is.
        s.kindLastMoved["node"] = kDay1 + std::chrono::days(365);
        s.kindLastMoved["files"] = kDay1 - std::chrono::days(2);
    });
    // With the schedule off no item can be moved, so a change in kindLastMoved can come from the
    // correction alone.
    f.change([](ScheduleSettings& s) { s.enabled = false; });
    f.runner().tick(kDay1);
    EXPECT_EQ(f.store.loadState().kindLastMoved,
              (std::map<std::string, Date>{{"files", kDay1 - std::chrono::days(2)}, {"node", kDay1}}));
}

TEST(ScheduledRunnerTest, OffPausedNotDueAndWaiting) {
    RunnerFixture f;
    f.items = {f.cache("alpha", 10)};
    auto runner = f.runner();
    f.change([](ScheduleSettings& s) { s.paused = true; });
    EXPECT_EQ(runner.tick(kDay1).message(runner.calendar), "The schedule is paused.");
    // paused is still true here, so this also shows that off is reported ahead of paused.
    f.change([](ScheduleSettings& s) { s.enabled = false; });
    EXPECT_EQ(runner.tick(kDay1).message(runner.calendar), "The schedule is off.");
    f.change([](ScheduleSettings& s) { s.enabled = true; s.paused = false; s.requirePower = true; });
    f.conditions->readings.onACPower = false;
    // The wait leaves the slot open: once power is back, the tick with the same kDay1 goes on to
    // move.
    auto waiting = runner.tick(kDay1);
    EXPECT_EQ(waiting.message(runner.calendar), "Waiting: The Mac is on battery power.");
    f.conditions->readings.onACPower = true;
    runner.allowAutomaticMoves();  // approving before any dry run also counts
    auto ran = runner.tick(kDay1);
    EXPECT_EQ(ran.kind, Kind::moved);
    // An hour after the run the Dec 16 slot is used up, so the message names the slot of the
    // following day.
    auto next = runner.tick(kDay1 + std::chrono::hours(1));
    EXPECT_EQ(next.message(runner.calendar), "Next run Dec 17, 2026 at 2:00 AM.");
}

// The limit is compared with the total of the items that would move, here 5000 bytes: 4999 and 0
// hold the run, 5000 lets it through.
TEST(ScheduledRunnerTest, SizeLimitHoldsRunsAboveIt) {
    RunnerFixture f;
    auto a = f.cache("alpha", 3000);
    auto b = f.cache("beta", 2000);
    auto outside = a;  // found, but the preflight refuses it: outside every folder we may touch
    outside.url = f.dir / "elsewhere";
    outside.id = "test.cache:" + (f.dir / "elsewhere").string();
    testing::makeFile(f.dir / "elsewhere" / "x", 10);
    f.items = {a, b, outside};
    ScheduleState approved;
    // Approved in advance, so the size limit decides the outcome and not the first dry run.
    approved.automaticMovesApproved = true;
    f.store.save(approved);
    auto runner = f.runner();

    f.change([](ScheduleSettings& s) { s.sizeLimitBytes = 4999; });
    auto held = runner.tick(kDay1);
    ASSERT_EQ(held.kind, Kind::heldAboveLimit);
    EXPECT_EQ(held.receipt->outcomes.size(), 3u);  // also the item the preflight refused
    // Three outcomes but two planned: the refused item is listed in the receipt yet adds nothing
    // to the total held against the limit.
    EXPECT_EQ(held.receipt->planned().size(), 2u);
    EXPECT_EQ(held.message(runner.calendar), "Held for you: this run would move 5 KB, above your limit. Nothing was moved.");
    EXPECT_EQ(f.store.loadState().heldReceiptID, held.receipt->id);
    EXPECT_TRUE(fs::exists(f.home / "work/alpha"));

    // Zero is a real limit, not a way to say there is none.
    f.change([](ScheduleSettings& s) { s.sizeLimitBytes = 0; });
    // A held run doesn't block the schedule as an unreviewed dry run does: the next day's tick
    // plans again and makes its own decision.
    auto zero = runner.tick(kDay2);
    ASSERT_EQ(zero.kind, Kind::heldAboveLimit);
    EXPECT_TRUE(zero.receipt->note->ends_with(" Held: above your limit of 0 KB."));

    f.change([](ScheduleSettings& s) { s.sizeLimitBytes = 5000; });  // equal to the total: runs
    auto moved = runner.tick(kDay3);
    ASSERT_EQ(moved.kind, Kind::moved);
    EXPECT_EQ(moved.receipt->moved().size(), 2u);
    // A run that goes through clears the held receipt, so no old one stays open for the user.
    EXPECT_FALSE(f.store.loadState().heldReceiptID);
    EXPECT_TRUE(fs::exists(f.dir / "elsewhere" / "x"));
}

TEST(ScheduledRunnerTest, RunLockHeldElsewhereMovesNothing) {
    RunnerFixture f;
    f.items = {f.cache("alpha", 10)};
    ScheduleState approved;
    approved.automaticMovesApproved = true;
    f.store.save(approved);
    auto runner = f.runner();
    RunReceipt receipt;
    {
        // Lives to the end of this block, and its destructor frees the lock for the tick that
        // follows.
        LockHolder other(f.store.lockFile());
        auto locked = runner.tick(kDay1);
        EXPECT_EQ(locked.kind, Kind::locked);
        EXPECT_EQ(locked.message(runner.calendar), "Another run was in progress.");
        // A tick that finds the lock taken records no run, so the next one with the same date is
        // still due and moves the item.
        EXPECT_FALSE(f.store.loadState().lastRunAt);
        EXPECT_TRUE(fs::exists(f.home / "work/alpha"));
    }
    auto moved = runner.tick(kDay1);
    ASSERT_EQ(moved.kind, Kind::moved);
    // This second holder stays until the test ends, so both undo calls below meet a taken lock.
    LockHolder other(f.store.lockFile());
    auto results = runner.undo(*moved.receipt, std::nullopt);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].error, "A run is in progress. Try again in a moment.");
    // With no item selected there is nothing to report, not even the error about the lock.
    EXPECT_TRUE(runner.undo(*moved.receipt, std::set<std::string>{}).empty());
    EXPECT_FALSE(fs::exists(f.home / "work/alpha"));
}

// The approval that counts is the one stored once the scan is over. If the tick relied on what it
// knew before the scan, it would move items after the user had withdrawn consent.
TEST(ScheduledRunnerTest, ReviewAgainDuringTheScanWins) {
    RunnerFixture f;
    f.items = {f.cache("alpha", 10)};
    ScheduleState approved;
    approved.automaticMovesApproved = true;
    approved.heldReceiptID = "old";
    f.store.save(approved);
    auto runner = f.runner();
    // Runs inside the scan, so the state on disk changes in the middle of the tick.
    f.duringScan = [&] { runner.requireReviewAgain(); };
    auto outcome = runner.tick(kDay1);
    EXPECT_EQ(outcome.kind, Kind::dryRun);
    EXPECT_TRUE(fs::exists(f.home / "work/alpha/data.bin"));
    auto state = f.store.loadState();
    EXPECT_FALSE(state.automaticMovesApproved);
    // requireReviewAgain() takes the earlier held receipt away too; the new dry run is then the
    // one to review.
    EXPECT_FALSE(state.heldReceiptID);
    EXPECT_EQ(state.dryRunReceiptID, outcome.receipt->id);
}

// Eight items, one per rule. Those that could move later go to waiting with a reason; those this
// run may not move at all are left out of both lists.
TEST(ScheduledRunnerTest, SortKeepsOnlyMovableItemsOfKindsInTheRun) {
    RunnerFixture f;
    const Date now = kDay1;
    auto plain = f.cache("plain", 10);
    auto decision = f.cache("decision", 10);
    decision.tier = Tier::decision;
    auto protectedItem = f.cache("protected", 10);
    protectedItem.tier = Tier::protected_;
    auto command = f.cache("conda", 10, Ecosystem::python);
    command.action = CleanupAction::runYourself("conda clean --all");
    auto noURL = f.cache("nourl", 10);
    noURL.url.reset();
    auto browser = f.cache("browser", 10, Ecosystem::browsers);
    auto young = f.cache("young", 10, Ecosystem::rust);
    // 30 hours is shown as "1 day ago", whole days rounded down, and is short of the 3 days set
    // for rust below.
    young.size->newestChange = now - std::chrono::hours(30);
    auto busy = f.cache("npm", 10, Ecosystem::node);
    ScheduleSettings settings;
    settings.kinds["rust"] = {ScheduleSettings::KindFrequency::everyRun, 3};
    ConditionReadings readings;
    readings.busyTools = {"npm"};

    auto sorted = ScheduledRunner::sort({plain, decision, protectedItem, command, noURL, browser, young, busy},
                                        settings, ScheduleState(), readings, now);
    // One ready and two waiting leaves five dropped: the decision and protected tiers, the command
    // to run by hand, the item with no URL, and the browser cache.
    ASSERT_EQ(sorted.ready.size(), 1u);
    EXPECT_EQ(sorted.ready[0].title, "plain");
    ASSERT_EQ(sorted.waiting.size(), 2u);
    EXPECT_EQ(sorted.waiting[0].item.title, "young");
    EXPECT_EQ(sorted.waiting[0].reason, "Changed 1 day ago; your rule for " + Text::lowercased(title(Ecosystem::rust)) +
                                            " waits until it's unchanged for 3 days.");
    EXPECT_EQ(sorted.waiting[1].reason, "npm is running.");

    // Waiting items land in the receipt as skipped outcomes with no bytes.
    f.items = {plain, young, busy};
    f.conditions->readings = readings;
    f.change([](ScheduleSettings& s) { s.kinds["rust"] = {ScheduleSettings::KindFrequency::everyRun, 3}; });
    auto runner = f.runner();
    // Nothing has been approved in this fixture, so the tick ends as a dry run and nothing is
    // moved.
    auto dry = runner.tick(now);
    ASSERT_EQ(dry.kind, Kind::dryRun);
    EXPECT_TRUE(dry.receipt->note->starts_with("Scheduled for Dec 16, 2026 at 2:00 AM. 2 item(s) wait; the receipt says why."));
    ASSERT_EQ(dry.receipt->outcomes.size(), 3u);
    // Ready items come first and waiting ones after them in sorted order: plain, young, then npm
    // at index 2.
    const auto& skipped = dry.receipt->outcomes[2];
    EXPECT_EQ(skipped.status, MoveOutcome::Status::skipped);
    EXPECT_EQ(skipped.reason, "Waits: npm is running.");
    EXPECT_EQ(skipped.bytes, 0);
    EXPECT_FALSE(skipped.trashedPath);
    EXPECT_EQ(ActionLog(f.support).receipts().at(0), *dry.receipt);  // saved again with the waiting items

    // The two settings differ in the rust rule alone, so its wait of 3 unchanged days is what
    // rules out reusing sizes.
    EXPECT_TRUE(ScheduledRunner::mayReuseSizes(ScheduleSettings()));
    EXPECT_FALSE(ScheduledRunner::mayReuseSizes(settings));
}

TEST(ScheduledRunnerTest, PreviewIgnoresTheScheduleAndTakesNoLock) {
    RunnerFixture f;
    f.items = {f.cache("alpha", 10)};
    f.change([](ScheduleSettings& s) { s.enabled = false; });
    auto runner = f.runner();
    LockHolder other(f.store.lockFile());
    // The schedule is off and the lock is taken, two things that would stop a tick, yet the
    // preview still plans its one item.
    auto preview = runner.previewNow(kDay1);
    EXPECT_EQ(preview.kind, RunKind::dryRun);
    EXPECT_EQ(preview.note, "Preview started from Mivane.");
    EXPECT_EQ(preview.planned().size(), 1u);
    EXPECT_TRUE(fs::exists(f.home / "work/alpha"));
    // No state is written, so a preview can't pass for the first dry run or use up a slot.
    EXPECT_FALSE(fs::exists(f.store.stateFile()));
}

// settings.json that exists but can't be read: the real runner refuses rather than guess.
TEST(ScheduledRunnerTest, UnreadableSettingsMoveNothing) {
    RunnerFixture f;
    testing::writeText(f.support / "settings.json", "{ not json");
    ScheduleState approved;
    approved.automaticMovesApproved = true;
    f.store.save(approved);
    // Built by standard() rather than by the fixture, so the settings come from the broken file
    // written above.
    auto runner = ScheduledRunner::standard(f.support, f.home, std::make_shared<FolderTrash>(f.trashFolder));
    bool scanned = false;
    // Records whether the scan was reached; the refusal has to come before it.
    runner.scan = [&] {
        scanned = true;
        return ScanResult{};
    };
    auto outcome = runner.tick(kDay1);
    EXPECT_EQ(outcome.kind, Kind::refused);
    EXPECT_FALSE(scanned);
    EXPECT_TRUE(outcome.message(runner.calendar).starts_with("Your settings file couldn't be read"));
    EXPECT_FALSE(f.store.loadState().lastRunAt);
}

}  // namespace
}  // namespace tesset

namespace tesset {
namespace {

// One tick with the clock days ahead stored its run there; with the clock right again that run
// counts as now, and the schedule runs at the next slot instead of waiting for that date.
TEST(ScheduledRunnerTest, ARunStoredAheadOfTheClockCountsAsNow) {
    RunnerFixture f;
    f.items = {f.cache("alpha", 3000)};
    auto runner = f.runner();
    // Dec 19, three days after the tick that finds it.
    const Date ahead = kDay3 + std::chrono::hours(24);
    f.store.updateState([&](ScheduleState& s) {
        s.automaticMovesApproved = true;
        s.lastRunAt = ahead;
        s.lastCheckAt = ahead;
    });
    // Both stored dates become kDay1, so the Dec 16 slot counts as done and the tick has nothing
    // due. The Dec 17 slot then runs as usual.
    EXPECT_EQ(runner.tick(kDay1).kind, Kind::notDue);
    EXPECT_EQ(f.store.loadState().lastRunAt, kDay1);
    EXPECT_EQ(f.store.loadState().lastCheckAt, kDay1);
    const auto next = runner.tick(kDay2);
    EXPECT_EQ(next.kind, Kind::moved) << next.message(runner.calendar);
    EXPECT_FALSE(fs::exists(f.home / "work/alpha"));
}

}  // namespace
}  // namespace tesset

namespace tesset {
namespace {

// A state that couldn't be read now skips the check: nothing is scanned, moved or written.
TEST(ScheduledRunnerTest, AStateThatCouldntBeReadSkipsTheCheck) {
    RunnerFixture f;
    f.items = {f.cache("alpha", 3000)};
    f.store.updateState([](ScheduleState& s) { s.automaticMovesApproved = true; });
    const std::string before = testing::readText(f.store.stateFile());
    // With mode 0 the file still exists but can't be opened, which must not be taken for a first
    // start with empty state.
    ASSERT_EQ(::chmod(f.store.stateFile().c_str(), 0), 0);
    auto runner = f.runner();
    const std::string expected = "Mivane couldn't read \"" + f.store.stateFile().string() +
                                 "\" (Permission denied). The scheduled check was skipped, so nothing was moved.";
    // Mode 0 doesn't stop a superuser, so the tick goes through runAsNobody; the lambda folds both
    // checks into one number, 0 when they hold.
    EXPECT_EQ(testing::runAsNobody([&] {
                  const auto outcome = runner.tick(kDay1);
                  return outcome.kind == Kind::refused && outcome.message(runner.calendar) == expected ? 0 : 1;
              }),
              0);
    // Makes the file readable again for the comparison with the text kept from before the tick.
    ASSERT_EQ(::chmod(f.store.stateFile().c_str(), 0644), 0);
    EXPECT_EQ(testing::readText(f.store.stateFile()), before);
    EXPECT_TRUE(fs::exists(f.home / "work/alpha"));
}

// Turned on while the clock ran ahead: that moment counts as now once, and is stored, so the
// schedule runs at its next slot.
TEST(ScheduledRunnerTest, AnEnabledAtAheadOfTheClockIsStoredAsNow) {
    RunnerFixture f;
    f.items = {f.cache("alpha", 3000)};
    f.change([](ScheduleSettings& s) { s.enabledAt = kDay3 + std::chrono::hours(24 * 30); });
    f.store.updateState([](ScheduleState& s) { s.automaticMovesApproved = true; });
    auto runner = f.runner();
    // enabledAt becomes kDay1, which is later than that day's 2:00 AM slot, so the first slot that
    // counts is the one on Dec 17.
    EXPECT_EQ(runner.tick(kDay1).kind, Kind::notDue);
    EXPECT_EQ(f.settings().enabledAt, kDay1);
    const auto next = runner.tick(kDay2);
    EXPECT_EQ(next.kind, Kind::moved) << next.message(runner.calendar);
}

// A run stamped while the clock ran ahead is dated now before the next run is recorded, so that run
// is the last one an undo finds.
TEST(ScheduledRunnerTest, ARunStampedAheadIsNotTheLastRunForGood) {
    RunnerFixture f;
    f.items = {f.cache("alpha", 3000)};
    RunReceipt ahead;
    ahead.id = "20280101-020000-aheadx";
    ahead.kind = RunKind::scheduled;
    // Counted from the real clock, unlike the other dates here, and cut to whole seconds.
    ahead.startedAt = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now()) +
                      std::chrono::hours(24 * 400);
    ahead.finishedAt = ahead.startedAt + std::chrono::seconds(5);
    ActionLog(f.support).save(ahead);
    f.store.updateState([](ScheduleState& s) { s.automaticMovesApproved = true; });
    auto runner = f.runner();
    ASSERT_EQ(runner.tick(kDay2).kind, Kind::moved);
    const auto runs = ActionLog(f.support).receipts();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_NE(runs[0].id, ahead.id);
    EXPECT_EQ(runs[1].id, ahead.id);
    // The older run keeps its ID and gets the tick's time for both dates, so its five seconds of
    // duration are lost.
    EXPECT_EQ(runs[1].startedAt, kDay2);
    EXPECT_EQ(runs[1].finishedAt, kDay2);
}

}  // namespace
}  // namespace tesset
