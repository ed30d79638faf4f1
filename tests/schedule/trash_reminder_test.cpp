/*
 * Checks when the user is told about items waiting in the Trash and about a nearly full disk. The
 * first tests call the deciding functions directly with settings, stored state, free space and a
 * fixed time, so limits can be tried to the second and the byte. The runner tests then add what
 * surrounds that decision: a receipt log, a state file and a notifier, all in temporary folders.
 * State ties the ticks together, because the date stored with one notification is what holds back
 * the next.
 */
#include "core/schedule/trash_reminder.h"

#include "core/trash/folder_trash.h"
#include "core/records/trash_inspector.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

namespace tesset {
namespace {

using Reminder = TrashReminder::Reminder;
using Reason = TrashReminder::Reason;

Date at(const char* iso) { return *IsoDate::parse(iso); }
// Passed in as the current time throughout, so waits and gaps are exact differences from this
// moment.
const Date kNow = at("2026-12-16T12:00:00Z");

// Builds items of one run with IDs i0, i1 and so on, all moved at the same time. The size is per
// item, not a total.
std::vector<WaitingItem> waiting(int count, Date movedAt, int64_t bytes = 1000) {
    std::vector<WaitingItem> items;
    for (int i = 0; i < count; ++i) {
        WaitingItem w;
        w.outcome.runID = "r";
        w.outcome.itemID = "i" + std::to_string(i);
        w.outcome.bytes = bytes;
        w.outcome.status = MoveOutcome::Status::moved;
        // The run's start and the move share one date, so an item's age is the same by either.
        w.runStartedAt = w.movedAt = movedAt;
        items.push_back(w);
    }
    return items;
}

// due() says whether to notify now, while current() says whether the reminder applies at all. The
// number before the time is the bytes that emptying would free on the home drive.
TEST(TrashReminderTest, DueAndCurrent) {
    ReminderSettings s;  // reminder on, 7 days, low below 20 GB
    const auto week = waiting(1, kNow - std::chrono::hours(7 * 24));
    // One second short of the seven days, to show that the limit itself already counts as waited.
    const auto almost = waiting(1, kNow - std::chrono::hours(7 * 24) + std::chrono::seconds(1));
    ReminderState none;
    EXPECT_EQ(TrashReminder::due(s, none, week, std::nullopt, 0, kNow), (Reminder{Reason::waited(7), 1, 1000}));
    EXPECT_FALSE(TrashReminder::due(s, none, almost, std::nullopt, 0, kNow));
    // With no items there is no reminder, even with 1 byte free.
    EXPECT_FALSE(TrashReminder::due(s, none, {}, 1, 1'000'000'000, kNow));

    // Low space needs 100,000,000 bytes on the home drive; below that the waited rule applies.
    const int64_t tenGB = 10'000'000'000;
    EXPECT_EQ(TrashReminder::due(s, none, week, tenGB, 99'999'999, kNow), (Reminder{Reason::waited(7), 1, 1000}));
    // The low space reminder reports the 100,000,000 bytes on the home drive, not the 1000 bytes
    // of the item, since those are what emptying gives back there.
    EXPECT_EQ(TrashReminder::due(s, none, almost, tenGB, 100'000'000, kNow),
              (Reminder{Reason::lowSpace(tenGB), 1, 100'000'000}));
    EXPECT_FALSE(TrashReminder::due(s, none, almost, s.lowSpaceBytes, 100'000'000, kNow));  // equal is not low

    // The repeat gap counts from the last reminder of either reason.
    ReminderState sent;
    sent.lastRemindedAt = kNow - std::chrono::hours(23);
    EXPECT_FALSE(TrashReminder::due(s, sent, almost, tenGB, 100'000'000, kNow));
    // At exactly 24 hours a low space reminder may repeat. The waited reminder has a longer gap:
    // below, six days are still too few.
    sent.lastRemindedAt = kNow - std::chrono::hours(24);
    EXPECT_TRUE(TrashReminder::due(s, sent, almost, tenGB, 100'000'000, kNow));
    sent.lastRemindedAt = kNow - std::chrono::hours(1);
    EXPECT_FALSE(TrashReminder::due(s, sent, week, std::nullopt, 0, kNow));
    sent.lastRemindedAt = kNow - std::chrono::hours(6 * 24);
    EXPECT_FALSE(TrashReminder::due(s, sent, week, std::nullopt, 0, kNow));
    // The same input that due() turns down for its gap: current() leaves the gap out, so the
    // reminder still applies between notifications.
    EXPECT_TRUE(TrashReminder::current(s, sent, week, std::nullopt, 0, kNow));

    ReminderState snoozed;
    // A single minute left is enough, and unlike the gap a snooze silences current() as well.
    snoozed.snoozedUntil = kNow + std::chrono::minutes(1);
    EXPECT_FALSE(TrashReminder::due(s, snoozed, week, std::nullopt, 0, kNow));
    EXPECT_FALSE(TrashReminder::current(s, snoozed, week, std::nullopt, 0, kNow));
    s.trashReminder = false;
    // Items a week old and 1 byte free would satisfy both reasons, so the setting alone turns this
    // down.
    EXPECT_FALSE(TrashReminder::current(s, none, week, 1, 1'000'000'000, kNow));
}

// One item and two items cover singular and plural. The title and body of a reminder differ from
// those of its notification, so both sets are checked.
TEST(TrashReminderTest, Texts) {
    Reminder one{Reason::waited(9), 1, 1'400'000'000};
    EXPECT_EQ(one.title(), "Mivane's items have waited 9 days in the Trash");
    EXPECT_EQ(one.body(), "1 item, 1.4 GB. Empty them from Mivane's Trash screen when you're sure, or put them back.");
    auto n = one.notification();
    EXPECT_EQ(n.id, "trash-reminder");
    EXPECT_EQ(n.kind, TessetNotification::Kind::trashReminder);
    EXPECT_EQ(n.title, "1 item has waited 9 days in the Trash");
    EXPECT_EQ(n.subtitle, "1.4 GB comes back when you empty it");
    EXPECT_EQ(n.body, "Mivane moved it there. Empty it from Mivane when you're sure, or put it back.");
    // Zero free bytes must read as "0 KB", not as a missing value.
    Reminder low{Reason::lowSpace(0), 2, 4'200'000'000};
    EXPECT_EQ(low.title(), "Free space is low: 0 KB left");
    EXPECT_EQ(low.body(), "Emptying the 2 items Mivane moved to the Trash gives back about 4.2 GB. You can do it from Mivane's Trash screen.");
    n = low.notification();
    EXPECT_EQ(n.subtitle, "Emptying what Mivane moved gives back about 4.2 GB");
    EXPECT_EQ(n.body, "2 items Mivane moved are still in the Trash. Review them in Mivane, then empty them for good.");
}

TEST(LowSpaceAlertTest, Due) {
    ReminderSettings s;
    s.notifications = true;
    s.lowSpaceAlert = true;
    ReminderState state;
    auto alert = LowSpaceAlert::due(s, state, 5'000'000'000, kNow);
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->id, "low-space");
    EXPECT_EQ(alert->title, "This Mac is nearly full");
    EXPECT_EQ(alert->body, "5 GB free. Open Mivane to see what you can get back.");
    // The trash reminder's notification carries a kind; this one leaves it empty.
    EXPECT_FALSE(alert->kind);
    // Uses the same lowSpaceBytes as the trash reminder, and here too free space equal to it is
    // not low.
    EXPECT_FALSE(LowSpaceAlert::due(s, state, s.lowSpaceBytes, kNow));
    EXPECT_FALSE(LowSpaceAlert::due(s, state, std::nullopt, kNow));
    // One week is 7 x 24 x 3600 = 604,800 seconds. One second less is still too early, and the
    // full week is enough.
    state.lastLowSpaceAlertAt = kNow - std::chrono::seconds(604'799);
    EXPECT_FALSE(LowSpaceAlert::due(s, state, 1, kNow));
    state.lastLowSpaceAlertAt = kNow - std::chrono::seconds(604'800);
    EXPECT_TRUE(LowSpaceAlert::due(s, state, 1, kNow));
    s.lowSpaceAlert = false;
    // A fresh state has no earlier alert, so it is the setting that stops this one.
    EXPECT_FALSE(LowSpaceAlert::due(s, ReminderState(), 1, kNow));
}

// Stands for a notification that couldn't be delivered: post() returns false.
class RefusingNotifier : public Notifying {
public:
    bool post(const TessetNotification&) override { return false; }
};

// Real receipts of a real run into a folder Trash; the runner posts, records, and repeats only after the gap.
TEST(TrashReminderRunnerTest, PostsRecordsAndRespectsRefusals) {
    testing::TempDir dir("remind");
    const auto home = dir / "home";
    const auto support = dir / "support";
    testing::makeFile(home / "cache" / "a.bin", 2000);
    FolderTrash trash(dir / "trash");
    testing::makeFolder(dir / "trash");
    RunReceipt receipt;
    receipt.id = "r1";
    // Eight days back, past the limit of seven, so the reminder below says 8.
    receipt.startedAt = receipt.finishedAt = kNow - std::chrono::hours(24 * 8);
    MoveOutcome o;
    o.runID = "r1";
    o.itemID = "cache";
    o.title = "cache";
    o.originalPath = (home / "cache").string();
    // Really moves the folder and keeps the path it ended up at, so the receipt points at
    // something that exists.
    o.trashedPath = trash.moveToTrash(home / "cache").string();
    o.bytes = 2000;
    o.status = MoveOutcome::Status::moved;
    struct stat st {};
    // Taken from the trashed path after the move, so device and inode belong to the item in the
    // Trash. lstat would describe a link itself, not its target.
    ASSERT_EQ(::lstat(o.trashedPath->c_str(), &st), 0);
    o.trashedDevice = static_cast<int32_t>(st.st_dev);
    o.trashedInode = st.st_ino;
    receipt.outcomes = {o};
    ActionLog(support).save(receipt);

    auto file = dir / "notes.jsonl";
    // Free space is reported as unknown, so the low space reason can't apply and the waited rule
    // decides alone.
    TrashReminderRunner runner{ReminderStore(support), ActionLog(support), home, std::make_shared<FileNotifier>(file),
                               [] { return std::optional<int64_t>(); }, std::nullopt};
    ReminderSettings s;
    EXPECT_FALSE(runner.tick(s, kNow));  // notifications off: nothing read or written
    EXPECT_FALSE(std::filesystem::exists(ReminderStore(support).file()));
    s.notifications = true;
    auto sent = runner.tick(s, kNow);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->reason, Reason::waited(8));
    EXPECT_EQ(FileNotifier(file).posted().size(), 1u);
    EXPECT_EQ(ReminderStore(support).load().lastRemindedAt, kNow);
    // The date stored by the first post holds this one back, although the item is still waiting.
    EXPECT_FALSE(runner.tick(s, kNow + std::chrono::hours(1)));
    EXPECT_EQ(TrashReminder::bytesOnDrive(home, TrashInspector::waitingItems(ActionLog(support).receipts())), 2000);

    // A refused post records nothing, so the next tick tries again.
    testing::TempDir other("remind");
    // The same receipt under a fresh support folder: no reminder has been recorded there, so the
    // refused post is the one thing that differs.
    ActionLog(other.path()).save(receipt);
    TrashReminderRunner refusing{ReminderStore(other.path()), ActionLog(other.path()), home,
                                 std::make_shared<RefusingNotifier>(), nullptr, std::nullopt};
    EXPECT_FALSE(refusing.tick(s, kNow));
    EXPECT_EQ(ReminderStore(other.path()).load(), ReminderState());
}

// "At most once a week" holds only when the state says so: with a state that can't be saved (its
// folder is a file, as good as a full disk) nothing is posted at all, tick after tick.
TEST(TrashReminderRunnerTest, NothingIsPostedWhoseStateCantBeSaved) {
    testing::TempDir dir("remind");
    ReminderSettings s;
    s.notifications = true;
    s.lowSpaceAlert = true;
    const auto file = dir / "notes.jsonl";
    for (const bool saveable : {true, false}) {
        SCOPED_TRACE(saveable);
        const auto support = saveable ? dir / "support" : dir / "notes.jsonl";
        // Removes the notes of the pass before, so the count below starts from zero.
        std::filesystem::remove(file);
        TrashReminderRunner runner{ReminderStore(support), ActionLog(dir / "log"), dir / "home",
                                   std::make_shared<FileNotifier>(file), [] { return std::optional<int64_t>(1000); },
                                   std::nullopt};
        int posted = 0;
        // Three ticks 15 minutes apart, all with 1000 bytes free. When state can be saved, the
        // first posts and its stored date stops the other two.
        for (int tick = 0; tick < 3; ++tick)
            posted += runner.tickLowSpace(s, kNow + std::chrono::minutes(15 * tick)) ? 1 : 0;
        EXPECT_EQ(posted, saveable ? 1 : 0);
        // The return values and the notes file are counted apart, so a post that tickLowSpace()
        // didn't report would show up.
        EXPECT_EQ(FileNotifier(file).posted().size(), saveable ? 1u : 0u);
    }
}

// A date stored ahead of the clock counts as now: the gap runs from here, not from that date.
TEST(TrashReminderRunnerTest, ADateAheadOfTheClockCountsAsNow) {
    testing::TempDir dir("remind");
    ReminderSettings s;
    s.notifications = true;
    s.lowSpaceAlert = true;
    ReminderState ahead;
    // Taken as it stands, this date would hold the next alert back for 30 + 7 = 37 days.
    ahead.lastLowSpaceAlertAt = kNow + std::chrono::hours(24 * 30);
    ReminderStore(dir / "support").save(ahead);
    const auto file = dir / "notes.jsonl";
    TrashReminderRunner runner{ReminderStore(dir / "support"), ActionLog(dir / "log"), dir / "home",
                               std::make_shared<FileNotifier>(file), [] { return std::optional<int64_t>(1000); },
                               std::nullopt};
    // Posts nothing, yet writes the corrected date. That write matters: without it every later
    // tick would again take the date as its own now, and the week would never pass.
    EXPECT_FALSE(runner.tickLowSpace(s, kNow));
    EXPECT_EQ(ReminderStore(dir / "support").load().lastLowSpaceAlertAt, kNow);
    EXPECT_FALSE(runner.tickLowSpace(s, kNow + std::chrono::hours(24)));
    // Exactly one week after the corrected date, so the alert is due again.
    EXPECT_TRUE(runner.tickLowSpace(s, kNow + std::chrono::seconds(604'800)));
}

TEST(ReminderStoreTest, LoadAndSave) {
    testing::TempDir dir("remind");
    ReminderStore store(dir.path());
    store.save(ReminderState());
    // Dates that aren't set are left out of the file instead of being written as null.
    EXPECT_EQ(testing::readText(store.file()), "{}");
    // A null written by hand is accepted and means the same as a date that isn't there.
    testing::writeText(store.file(), R"({"lastRemindedAt":"2026-12-16T12:00:00Z","snoozedUntil":null})");
    EXPECT_EQ(store.load().lastRemindedAt, kNow);
    // One value that isn't a date discards the whole file: the valid lastRemindedAt is dropped
    // too, and load() returns the default state.
    testing::writeText(store.file(), R"({"lastRemindedAt":"2026-12-16T12:00:00Z","snoozedUntil":"later"})");
    EXPECT_EQ(store.load(), ReminderState());
}

}  // namespace
}  // namespace tesset
