/*
 * Checks what a person is shown, and what is logged, when a startup item or a cron line is turned
 * off. The first test builds removal items and looks at their wording and commands. The others
 * pass turn-offs through the record functions, then read the result back from the log or from
 * receipts in memory. Log, receipts and held files on disk work together: a plist counts as
 * removed while a turn-off of it stands and hasn't been put back. Steps inside a test therefore
 * build on one another and can't be reordered freely.
 */
#include "core/records/action_log.h"
#include "core/security/startup_removal.h"
#include "tests/support/property_list_fixture.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

using namespace tesset;
using namespace tesset::testing;
namespace fs = std::filesystem;

namespace {

// Sets just these four fields and leaves the rest of StartupItem at its defaults, so an
// expectation that depends on another field has to set it itself.
StartupItem startupAt(const fs::path& plist, std::string label, StartupItem::Place place, bool running = false) {
    StartupItem item;
    item.plist = plist;
    item.label = std::move(label);
    item.place = place;
    item.isRunning = running;
    return item;
}

}  // namespace

TEST(TurnOffRecordsTest, ItemsForTheThreePlaces) {
    TempDir dir("turnoff");
    const fs::path home = dir / "home";
    const fs::path plist = home / "Library" / "LaunchAgents" / "com.x.plist";
    // The plist must really exist, because the item built from it is expected to carry a size
    // above zero and a fingerprint.
    writeText(plist, xmlPropertyList("<dict><key>Label</key><string>com.x</string></dict>"));
    ProtectionPolicy policy(home, {}, {}, {}, ProtectionPolicy::defaultSystemPrefixes());

    // An agent in the user's own folder goes to the Trash, and its id is built from the path. The
    // 501 passed in turns up as the gui/501 domain in the note. The label holds a space, so the
    // command has to quote it.
    auto mine = StartupRemoval::item(startupAt(plist, "com.x agent", StartupItem::Place::yourAgents, true), policy, 501);
    EXPECT_EQ(mine.id, "security.startup:" + plist.string());
    EXPECT_EQ(mine.ruleID, "security.startup");
    EXPECT_EQ(mine.location, "~/Library/LaunchAgents/com.x.plist");
    EXPECT_EQ(mine.url, plist);
    EXPECT_EQ(mine.action, CleanupAction::moveToTrash());
    EXPECT_EQ(mine.tier, Tier::decision);
    EXPECT_EQ(mine.ecosystem, Ecosystem::security);
    EXPECT_EQ(mine.whatYouLose, "com.x agent won't start at your next login.");
    EXPECT_EQ(mine.notes, std::vector<std::string>{"It's running now. To stop it now too, run: launchctl bootout gui/501/'com.x agent'"});
    ASSERT_TRUE(mine.size);
    EXPECT_GT(mine.size->apparentBytes, 0);
    ASSERT_TRUE(mine.fingerprint);
    EXPECT_FALSE(mine.fingerprint->isSymbolicLink);

    // An agent shared by all users becomes a command to run, with its id built from the label and
    // no url to move. A single quote can't be escaped inside single quotes, so the shell text
    // closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
    auto shared = StartupRemoval::item(startupAt("/Library/LaunchAgents/a.plist", "it's", StartupItem::Place::allUsersAgents), policy, 501);
    EXPECT_EQ(shared.id, "security.startup:it's");
    EXPECT_EQ(shared.action, CleanupAction::runYourself(
                                 "launchctl disable gui/501/'it'\\''s'; launchctl bootout gui/501/'it'\\''s'"));
    EXPECT_EQ(shared.howItComesBack, "Run launchctl enable gui/501/'it'\\''s' to turn it back on.");
    EXPECT_FALSE(shared.url);
    EXPECT_TRUE(shared.notes.empty());

    // Daemons live in the system domain, so both commands need sudo and the user id passed in
    // doesn't appear. The daemon is running, yet there is no note: the command to run already
    // includes the bootout that a note would suggest.
    auto daemon = StartupRemoval::item(startupAt("/Library/LaunchDaemons/d.plist", "", StartupItem::Place::systemDaemons, true), policy, 0);
    EXPECT_EQ(daemon.action, CleanupAction::runYourself("sudo launchctl disable system/''; sudo launchctl bootout system/''"));
    EXPECT_EQ(daemon.location, "/Library/LaunchDaemons/d.plist");
    EXPECT_FALSE(daemon.size);
    EXPECT_FALSE(daemon.fingerprint);
    EXPECT_TRUE(daemon.notes.empty());
    // Decided from the id alone: a cron id counts as turned off outside the Trash, a
    // security.startup id doesn't.
    EXPECT_TRUE(StartupRemoval::isTurnedOffOutsideTrash("security.cron:me\tx"));
    EXPECT_FALSE(StartupRemoval::isTurnedOffOutsideTrash("security.startup:x"));
}

TEST(TurnOffRecordsTest, SystemTurnOffsAndPutBacks) {
    TempDir dir("records");
    ActionLog log(dir / "support");
    // Stands for the plist after the helper has taken it. It has to be on disk for the outcome to
    // get its inode.
    const fs::path held = dir / "helper" / "held-1.plist";
    writeText(held, "held");
    auto daemon = startupAt("/Library/LaunchDaemons/com.d.plist", "com.d", StartupItem::Place::systemDaemons);

    // A held path with no reason records a move. Further down, no held path with a reason records
    // a failure.
    auto first = StartupRemoval::recordSystemTurnOff(daemon, held.string(), std::nullopt, &log);
    EXPECT_EQ(first.writeProblem, std::nullopt);
    ASSERT_EQ(first.receipt.outcomes.size(), 1u);
    const auto& outcome = first.receipt.outcomes[0];
    EXPECT_EQ(outcome.itemID, "security.system:/Library/LaunchDaemons/com.d.plist");
    EXPECT_EQ(outcome.status, MoveOutcome::Status::moved);
    EXPECT_EQ(outcome.bytes, 0);
    EXPECT_EQ(outcome.trashedPath, held.string());
    EXPECT_TRUE(outcome.trashedInode);
    EXPECT_EQ(first.receipt.kind, RunKind::manual);
    EXPECT_EQ(first.receipt.note, "Turned off from the malware check, through Mivane's helper.");
    auto entries = log.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].kind, LogEntry::Kind::moved);
    // The outcome says 0 bytes but the log line has no figure at all, so code that reads the log
    // must cope with a missing size.
    EXPECT_EQ(entries[0].bytes, std::nullopt);
    // The map goes from the plist's original path, not the held one, to the time its receipt
    // finished.
    EXPECT_EQ(StartupRemoval::removedPaths(log.receipts(), log.entries()),
              (std::map<std::string, Date>{{daemon.plist.string(), first.receipt.finishedAt}}));

    // The refusal is recorded for the same plist as the successful turn-off above, so the log now
    // holds a moved line followed by a failed one.
    auto refused = StartupRemoval::recordSystemTurnOff(daemon, std::nullopt, "The helper isn't installed.", &log);
    EXPECT_EQ(refused.receipt.outcomes[0].status, MoveOutcome::Status::failed);
    EXPECT_EQ(refused.receipt.outcomes[0].reason, "The helper isn't installed.");
    EXPECT_EQ(log.entries().back().kind, LogEntry::Kind::failed);
    EXPECT_EQ(log.entries().back().message, "The helper isn't installed.");

    // Put back: the helper moved the held file home; one restored line repeats the outcome.
    fs::remove(held);
    // The result is a write problem, so no value means the line was saved. The restored line
    // repeats the run id and held path of the turn-off, which tie the two together. After it the
    // map is empty, which also shows that the failed attempt never counted as a removal.
    EXPECT_EQ(StartupRemoval::recordSystemRestore(outcome, &log), std::nullopt);
    auto restored = log.entries().back();
    EXPECT_EQ(restored.kind, LogEntry::Kind::restored);
    EXPECT_EQ(restored.runID, outcome.runID);
    EXPECT_EQ(restored.trashedPath, held.string());
    EXPECT_EQ(restored.message, "Turned back on through Mivane's helper.");
    EXPECT_TRUE(StartupRemoval::removedPaths(log.receipts(), log.entries()).empty());

    // Without a log nothing is written, and the receipt still comes back.
    EXPECT_EQ(StartupRemoval::recordSystemTurnOff(daemon, std::nullopt, "x", nullptr).writeProblem, std::nullopt);
}

TEST(TurnOffRecordsTest, AFailedSaveIsReportedAndTheLineStillWritten) {
    TempDir dir("records2");
    writeText(dir / "support" / "receipts", "a file where the folder goes");
    // The plain file written above takes the path of the receipts folder, so saving a receipt must
    // fail while the log's own lines can still be added. The blocker has to be there before
    // anything is recorded.
    ActionLog log(dir / "support");
    CronJob job;
    job.source = CronJob::Source::yours();
    job.line = "@reboot /Users/me/bin/start.sh";
    job.schedule = "@reboot";
    job.command = "/Users/me/bin/start.sh";
    job.program = "/Users/me/bin/start.sh";
    // The id joins the user and the whole crontab line with a tab. The title puts the schedule
    // into words and keeps just the file name of the program, so /Users/me/bin/start.sh shows as
    // start.sh.
    auto recorded = CronRemoval::recordTurnOff(job, "me", "/held/cron-1", std::nullopt, &log);
    EXPECT_TRUE(recorded.writeProblem);
    ASSERT_EQ(log.entries().size(), 1u);
    const auto& outcome = recorded.receipt.outcomes[0];
    EXPECT_EQ(outcome.itemID, "security.cron:me\t@reboot /Users/me/bin/start.sh");
    EXPECT_EQ(outcome.title, "Cron: every time the mac starts, start.sh");
    EXPECT_EQ(outcome.originalPath, "/usr/lib/cron/tabs/me");
    EXPECT_EQ(recorded.receipt.note, "Turned off from the malware check, through Mivane's helper: a line of me's crontab.");
    // Putting back reports no problem even though receipts still can't be saved, so it depends on
    // the log line alone.
    EXPECT_EQ(CronRemoval::recordPutBack(outcome, &log), std::nullopt);
    EXPECT_EQ(log.entries().back().message, "Put back into the crontab through Mivane's helper.");

    // With no program known, the title falls back to the command text. Minute 0 and hour 3 of the
    // schedule read as 03:00.
    CronJob bare = job;
    bare.program.reset();
    bare.command = "A=1";
    bare.schedule = "0 3 * * *";
    EXPECT_EQ(CronRemoval::title(bare), "Cron: every day at 03:00, A=1");
    // The command to run depends on where the job comes from. job still has the source set at the
    // top here; the lines below change it in place, so their order matters.
    EXPECT_EQ(CronRemoval::command(job), "crontab -e");
    job.source = CronJob::Source::system();
    EXPECT_EQ(CronRemoval::command(job), "sudo nano /etc/crontab");
    job.source = CronJob::Source::ofUser("o'neil smith");
    EXPECT_EQ(CronRemoval::command(job), "sudo crontab -u 'o'\\''neil smith' -e");
    job.source = CronJob::Source::ofUser("");
    EXPECT_EQ(CronRemoval::command(job), "sudo crontab -u '' -e");
}

TEST(TurnOffRecordsTest, RemovedPathsKeepTheLatestTurnOffAndCronKeys) {
    TempDir dir("records3");
    const fs::path heldA = dir / "helper" / "a";
    const fs::path heldB = dir / "helper" / "b";
    writeText(heldA, "a");
    writeText(heldB, "b");
    auto daemon = startupAt("/Library/LaunchDaemons/com.d.plist", "com.d", StartupItem::Place::systemDaemons);
    // With a null log the receipts exist only in memory, which lets the test change their times
    // and ids before handing them over.
    auto early = StartupRemoval::recordSystemTurnOff(daemon, heldA.string(), std::nullopt, nullptr).receipt;
    auto late = StartupRemoval::recordSystemTurnOff(daemon, heldB.string(), std::nullopt, nullptr).receipt;
    // Fixed times replace the real ones, which could lie too close together to tell which turn-off
    // is the later.
    early.finishedAt = IsoDate::fromUnix(1000);
    early.startedAt = IsoDate::fromUnix(900);
    late.finishedAt = IsoDate::fromUnix(2000);
    late.startedAt = IsoDate::fromUnix(1900);
    // Gives the second run an id of its own whatever the two calls produced. The outcome carries a
    // copy of the run id, so it has to be changed along with the receipt.
    late.id += "b";
    late.outcomes[0].runID = late.id;
    CronJob job;
    job.line = "* * * * * /bin/x";
    auto cron = CronRemoval::recordTurnOff(job, "me", heldA.string(), std::nullopt, nullptr).receipt;
    cron.id += "c";
    cron.outcomes[0].runID = cron.id;

    std::vector<RunReceipt> receipts{early, late, cron};
    // Both startup receipts name the same plist, and the later time, 2000, wins. The cron receipt
    // adds nothing here and shows up just in the set of cron lines, keyed by user, tab and line.
    EXPECT_EQ(StartupRemoval::removedPaths(receipts, {}), (std::map<std::string, Date>{{daemon.plist.string(), IsoDate::fromUnix(2000)}}));
    EXPECT_EQ(StartupRemoval::removedCronLines(receipts, {}), std::set<std::string>{"me\t* * * * * /bin/x"});

    // The later one put back: the earlier, still held, counts again.
    fs::remove(heldB);
    // Names the later run and its held file, so only that turn-off is cancelled and the date falls
    // back from 2000 to 1000.
    LogEntry back;
    back.date = IsoDate::fromUnix(3000);
    back.runID = late.id;
    back.kind = LogEntry::Kind::restored;
    back.trashedPath = heldB.string();
    back.originalPath = daemon.plist.string();
    EXPECT_EQ(StartupRemoval::removedPaths(receipts, {back}),
              (std::map<std::string, Date>{{daemon.plist.string(), IsoDate::fromUnix(1000)}}));
}
