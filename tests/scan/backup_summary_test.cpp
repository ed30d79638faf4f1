/*
 * Pins, word for word, the sentences about Time Machine: the summary with its offered action, the
 * hint for one item, the note for a set of changed items and the lines about local snapshots.
 * Tests of these take a BackupStatus from setUp, alter the fields that matter and compare the text
 * it returns for fixed dates. Dates come out in local time, so these tests share a fixture that
 * fixes the time zone. Two tests stand apart: one pins a settings link, the other reads dates from
 * real files in a temporary folder.
 */
#include "core/scan/backup_status.h"
#include "tests/support/scoped_time_zone.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace tesset;
using namespace tesset::testing;
using Offer = BackupStatus::Summary::Offer;
using Kind = BackupHint::Kind;

namespace {

// The parse result is dereferenced unchecked, so pass only well-formed ISO 8601 text.
Date at(const char* iso) { return *IsoDate::parse(iso); }

// Shown as "Mar 5, 2026 at 3:04 PM" in UTC+3.
const Date finished = at("2026-03-05T12:04:00Z");
const std::string finishedText = "Mar 5, 2026 at 3:04 PM";
const std::string oneDisk = "Backing up to \"Studio\". Its disk is connected.";

// A healthy default: one connected disk whose last try finished. Leaving the argument out gives
// that history, while std::nullopt gives none at all. The dates are the last finish and the last
// try; the first flag marks a failed try.
BackupStatus setUp(std::optional<BackupHistory> history = BackupHistory{finished, finished, false, true}) {
    BackupStatus status;
    status.destinations = {{"Studio", "Local", true}};
    status.history = history;
    return status;
}

class BackupSentences : public ::testing::Test {
    // POSIX writes offsets as hours west of UTC, so "-3" means three hours east. GoogleTest builds
    // a new fixture for each test, which sets the zone before the body runs.
    ScopedTimeZone zone_{"MVT-3"};
};

}  // namespace

// The zone shift must come before the date is split up: 21:00 UTC on December 31 is already
// midnight on January 1. Hours 0 and 12 both show as 12, with AM and PM telling them apart.
TEST_F(BackupSentences, MomentIsAbbreviatedDateAndShortTime) {
    EXPECT_EQ(BackupStatus::moment(finished), finishedText);
    EXPECT_EQ(BackupStatus::moment(at("2026-12-31T21:00:00Z")), "Jan 1, 2027 at 12:00 AM");
    EXPECT_EQ(BackupStatus::moment(at("2026-07-09T09:30:00Z")), "Jul 9, 2026 at 12:30 PM");
}

TEST_F(BackupSentences, Summary) {
    const Date now = finished + std::chrono::days(1);
    auto none = setUp();
    none.destinations.clear();
    // Running with nowhere to back up to: the missing destination must win.
    none.isRunning = true;
    // The last finish is 31 days before now, so this also shows that a running backup hides the
    // warning about age.
    auto running = setUp(BackupHistory{finished - std::chrono::days(30), std::nullopt, false, true});
    running.isRunning = true;
    // 42.5 percent has to show as 43; cutting off the fraction would fail.
    running.progress = 0.425;
    auto runningBare = running;
    runningBare.progress.reset();
    auto runningNaN = running;
    runningNaN.progress = std::nan("");
    auto noAccess = setUp(std::nullopt);
    noAccess.dateUnknown = BackupStatus::DateUnknown::needsFullDiskAccess;
    auto unread = setUp(std::nullopt);
    unread.dateUnknown = BackupStatus::DateUnknown::unreadable;
    // No cause is set here, and the expected text is the one for missing Full Disk Access, not the
    // one for an unreadable date.
    auto neverAsked = setUp(std::nullopt);
    auto neverFinished = setUp(BackupHistory{std::nullopt, finished, false, true});
    // Failed and old: the failure wins.
    auto failed = setUp(BackupHistory{finished, finished, true, true});
    auto twoDisks = failed;
    twoDisks.destinations.push_back({"Spare", "Network", false});

    struct Case {
        const char* name;
        BackupStatus status;
        Date now;
        // In order: title, detail, flag, offered action. The flag is true with no destination, no
        // finished backup, a failed try or a finish over seven days old. A date that can't be seen
        // leaves it false, even where Full Disk Access is offered.
        BackupStatus::Summary expected;
    };
    // Each row brings its own moment, so the last two can sit on either side of the age limit:
    // exactly seven days still counts as recent, one second more doesn't. The failed row is 20
    // days on, where both complaints apply.
    const Case cases[] = {
        {"no destinations", none, now,
         {"No Time Machine backup is set up",
          "What Mivane moves can be put back from the Trash, but only a backup covers a failed disk or something "
          "removed for good. Time Machine is free and built into your Mac.",
          true, Offer::turnOnTimeMachine}},
        {"running", running, now, {"Time Machine is backing up now (43%)", oneDisk, false, std::nullopt}},
        {"running without progress", runningBare, now, {"Time Machine is backing up now", oneDisk, false, std::nullopt}},
        {"progress not a number", runningNaN, now, {"Time Machine is backing up now", oneDisk, false, std::nullopt}},
        {"needs access", noAccess, now,
         {"Time Machine is set up", oneDisk + " Mivane can't see when it last finished without Full Disk Access.", false,
          Offer::fullDiskAccess}},
        {"no cause", neverAsked, now,
         {"Time Machine is set up", oneDisk + " Mivane can't see when it last finished without Full Disk Access.", false,
          Offer::fullDiskAccess}},
        {"unreadable", unread, now,
         {"Time Machine is set up", oneDisk + " Mivane couldn't read when it last finished.", false, std::nullopt}},
        {"never finished", neverFinished, now,
         {"Time Machine hasn't finished a backup yet", oneDisk, true, Offer::openTimeMachine}},
        {"failed and old", failed, finished + std::chrono::days(20),
         {"Time Machine's last try didn't finish", "The last one that did was " + finishedText + ". " + oneDisk, true,
          Offer::openTimeMachine}},
        {"two disks, one connected", twoDisks, now,
         {"Time Machine's last try didn't finish",
          "The last one that did was " + finishedText + ". Backing up to \"Studio\" and 1 more. Its disk is connected.",
          true, Offer::openTimeMachine}},
        {"exactly seven days", setUp(), finished + std::chrono::days(7),
         {"Time Machine last finished a backup on " + finishedText, oneDisk, false, std::nullopt}},
        {"one second older", setUp(), finished + std::chrono::days(7) + std::chrono::seconds(1),
         {"Time Machine hasn't finished a backup since " + finishedText, oneDisk, true, Offer::openTimeMachine}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.status.summary(c.now), c.expected);
    }
}

TEST_F(BackupSentences, DestinationLineWithManyDisksNoneConnected) {
    BackupStatus status = setUp();
    status.destinations = {{"A", "Local", false}, {"B", "Local", false}, {"C", "Network", false}};
    status.isRunning = true;
    // The count leaves out the disk that is named: three destinations give "2 more".
    EXPECT_EQ(status.summary(finished).detail, "Backing up to \"A\" and 2 more. Its disk isn't connected now.");
}

TEST_F(BackupSentences, Hint) {
    const Date before = finished - std::chrono::hours(1), after = finished + std::chrono::hours(1);
    auto none = setUp();
    none.destinations.clear();
    const auto good = setUp();
    const auto noHistory = setUp(std::nullopt);
    const auto neverFinished = setUp(BackupHistory{std::nullopt, std::nullopt, false, true});
    // The failure flag is off, but the last try is an hour later than the last finish, and that
    // alone must count as a failed try.
    const auto failed = setUp(BackupHistory{finished, after, false, true});

    const std::string elsewhere =
        "Not in a backup Mivane can see: it's on another drive, which Time Machine leaves out unless you add it.";
    const std::string skipped = "Not in a backup Mivane can see: Time Machine skips this.";
    struct Case {
        const char* name;
        BackupStatus status;
        std::optional<Date> lastChange;
        // Three states: skipped, not skipped and not asked. If the empty one passed for false, the
        // last row would be called likely instead of unknown.
        std::optional<bool> excluded;
        bool onDisk;
        bool cloud;
        BackupHint expected;
    };
    // Several reasons can hold at once, and the rows fix which one is told. The cloud row also has
    // no destination, an exclusion and another drive, yet the cloud reason wins; an exclusion in
    // turn wins over another drive. A change at the very moment of the finish still counts as
    // covered.
    const Case cases[] = {
        {"cloud first", none, before, true, false, true,
         {Kind::notLikely, "Not in a backup Mivane can see: it's an iCloud file that isn't downloaded, so Time "
                           "Machine can't include it."}},
        {"not set up", none, before, false, true, false, {Kind::unknown, "Time Machine isn't set up."}},
        {"skipped on another drive", good, before, true, false, false, {Kind::notLikely, skipped}},
        {"another drive", good, before, false, false, false, {Kind::notLikely, elsewhere}},
        {"no history", noHistory, before, false, true, false,
         {Kind::unknown, "Mivane can't see when Time Machine last finished."}},
        {"never finished", neverFinished, before, false, true, false,
         {Kind::notLikely, "Not in a backup Mivane can see: Time Machine hasn't finished one yet."}},
        {"failed try", failed, before, false, true, false,
         {Kind::notLikely, "Not likely to be up to date: Time Machine's last try didn't finish. The last one that did "
                           "was " + finishedText + "."}},
        {"no change date", good, std::nullopt, false, true, false,
         {Kind::unknown, "Mivane can't tell when this last changed."}},
        {"changed later", good, after, false, true, false,
         {Kind::notLikely, "It changed after Time Machine last finished, on " + finishedText +
                               ", so that backup won't have it as it is now."}},
        {"changed at the finish", good, finished, false, true, false,
         {Kind::likely, "Time Machine last finished a backup on " + finishedText +
                            ", after this last changed, and doesn't skip it. Mivane can't open the backup to check."}},
        {"not asked", good, before, std::nullopt, true, false,
         {Kind::unknown, "Mivane can't tell whether Time Machine skips this."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.status.hint(c.lastChange, c.excluded, c.onDisk, c.cloud, finished), c.expected);
    }
}

TEST_F(BackupSentences, RemovalNote) {
    const Date before = finished - std::chrono::hours(1), after = finished + std::chrono::hours(1);
    const std::string first = "Time Machine last finished a backup on " + finishedText + ".";
    const auto good = setUp();
    struct Case {
        std::vector<std::optional<Date>> changes;
        std::string expected;
    };
    // Only changes later than the finish count, so unknown dates and a change at the finish itself
    // add nothing. One of two gives "1 of these"; when both changed it is "2 of them"; a lone item
    // becomes "It".
    const Case cases[] = {
        {{std::nullopt, after},
         first + " 1 of these changed after that, so that backup won't have it as it is now."},
        {{after, after}, first + " 2 of them changed after that, so that backup won't have them as they are now."},
        {{after, before, after},
         first + " 2 of these changed after that, so that backup won't have them as they are now."},
        {{after}, first + " It changed after that, so that backup won't have it as it is now."},
        {{}, first},
        {{before, std::nullopt, finished}, first},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(good.removalNote(cases[i].changes), cases[i].expected);
    }
    auto none = setUp();
    none.destinations.clear();
    // Without a destination or a finish date, the late change passed in must not surface: these
    // notes give the reason and nothing else.
    EXPECT_EQ(none.removalNote({after}), "Time Machine isn't set up on this Mac.");
    EXPECT_EQ(setUp(std::nullopt).removalNote({after}), "Mivane can't see when Time Machine last finished.");
    EXPECT_EQ(setUp(BackupHistory{std::nullopt, finished, true, true}).removalNote({after}),
              "Time Machine hasn't finished a backup yet.");
    // A failed last try plays no part.
    EXPECT_EQ(setUp(BackupHistory{finished, after, true, true}).removalNote({}), first);
}

TEST_F(BackupSentences, SnapshotLines) {
    const Date now = at("2026-03-10T12:00:00Z");
    BackupStatus status = setUp();
    // No snapshots means no line at all, not one that counts zero.
    EXPECT_EQ(status.snapshotLine(now), std::nullopt);
    EXPECT_EQ(status.oldSnapshotNote(now), std::nullopt);

    status.localSnapshots = {now - std::chrono::hours(2)};
    EXPECT_EQ(status.snapshotLine(now), "1 local snapshot on this disk, the newest 2 hours ago. macOS frees their "
                                        "space when it needs it.");
    // The newest comes last here, so taking the first entry would give the wrong age. One minute
    // also checks the singular.
    status.localSnapshots = {now - std::chrono::days(7), now - std::chrono::minutes(1)};
    EXPECT_EQ(status.snapshotLine(now), "2 local snapshots on this disk, the newest 1 minute ago. macOS frees their "
                                        "space when it needs it.");
    EXPECT_EQ(status.oldSnapshotNote(now), std::nullopt);  // exactly seven days
    // Only the moment moves, by one second, which puts the older snapshot past seven days. March
    // 10 less seven days is March 3.
    EXPECT_EQ(status.oldSnapshotNote(now + std::chrono::seconds(1)),
              "The oldest local snapshot is from March 3, 2026. What you've deleted since then stays on this disk "
              "until it goes, which can be a lot of space. macOS removes it when space runs short; finishing a "
              "backup lets Time Machine move on from it sooner. Disk Utility shows it under View \u203A Show APFS "
              "Snapshots.");
}

TEST(BackupOptions, TimeMachineSettingsLink) {
    EXPECT_EQ(BackupOptions::timeMachineSettings, "x-apple.systempreferences:com.apple.Time-Machine-Settings.extension");
}

TEST(BackupHintDates, ReadTheItemItself) {
    TempDir dir("hint");
    EXPECT_EQ(BackupHint::lastChange(dir / "missing"), std::nullopt);
    EXPECT_EQ(BackupHint::lastContentChange(dir / "missing"), std::nullopt);

    // A content date in the future is the newest of both sets.
    writeText(dir / "future", "x");
    setTimes(dir / "future", 4102444800);  // 2100-01-01
    EXPECT_EQ(BackupHint::lastChange(dir / "future"), IsoDate::fromUnix(4102444800));
    EXPECT_EQ(BackupHint::lastContentChange(dir / "future"), IsoDate::fromUnix(4102444800));

    // An old content date: the added-to-folder date (set by the move here) is newer.
    const Date start = IsoDate::now();
    writeText(dir / "old", "x");
    // A content date in 2001: if lastChange read nothing else, the comparison with start would
    // fail.
    setTimes(dir / "old", 1000000000);
    std::filesystem::rename(dir / "old", dir / "moved");
    const auto changed = BackupHint::lastChange(dir / "moved");
    ASSERT_TRUE(changed);
    EXPECT_GE(*changed, start);

    // A link is read itself, not its target.
    makeSymlink(dir / "future", dir / "link");
    // The link was made just now, while its target is dated 2100. Following it would give exactly
    // 2100 and fail the strict comparison.
    EXPECT_LT(BackupHint::lastContentChange(dir / "link"), IsoDate::fromUnix(4102444800));
}
