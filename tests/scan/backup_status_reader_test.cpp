/*
 * Checks how the state of Time Machine is put together from tmutil's output and its preferences
 * file. The parsers are first given text directly, including malformed lists and wrong value
 * types. The reader is then run with a FakeRunner that returns prepared output and records calls,
 * so tests can check both the resulting status and the exact commands. Preferences are written to
 * a temporary folder, because the reader opens that file itself rather than going through the
 * runner.
 */
#include "core/foundation/folder_access.h"
#include "core/scan/backup_status_reader.h"
#include "tests/support/fake_runner.h"
#include "tests/support/property_list_fixture.h"
#include "tests/support/scoped_time_zone.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace tesset;
using namespace tesset::testing;
using Destination = BackupStatus::Destination;
using Running = BackupStatus::Running;

namespace {

Date at(const char* iso) { return *IsoDate::parse(iso); }

const std::string tmutil = "/usr/bin/tmutil";

// Two destinations whose newest finished backups fall on different days; the second records a
// failed last backup.
const std::string preferences = xmlPropertyList(R"(<dict>
  <key>AutoBackup</key><true/>
  <key>Destinations</key><array>
    <dict>
      <key>SnapshotDates</key><array><date>2026-03-01T10:00:00Z</date><date>2026-03-04T09:30:00Z</date></array>
      <key>AttemptDates</key><array><date>2026-03-04T09:00:00Z</date></array>
      <key>RESULT</key><integer>0</integer>
    </dict>
    <dict>
      <key>SnapshotDates</key><array><date>2026-03-02T08:00:00Z</date><date>2026-03-06T18:15:00Z</date></array>
      <key>AttemptDates</key><array><date>2026-03-07T01:00:00Z</date></array>
      <key>RESULT</key><integer>19</integer>
    </dict>
  </array>
</dict>)");

// The access value stands in for the full disk access check. It is asked about when the settings
// file is missing, and an empty answer then leads to the same reason as false.
BackupStatusReader readerWith(std::shared_ptr<FakeRunner> runner, const std::filesystem::path& settings,
                              std::optional<bool> access = true) {
    return {std::move(runner), tmutil, settings, [access] { return access; }};
}

}  // namespace

TEST(BackupParsers, Destinations) {
    const auto parsed = BackupStatus::parseDestinations(xmlPropertyList(R"(<dict><key>Destinations</key><array>
      <dict><key>MountPoint</key><false/><key>ID</key><string>A1</string></dict>
      <dict><key>Name</key><string>Work "Disk"</string><key>Kind</key><string>Network</string></dict>
      <dict><key>Name</key><integer>3</integer><key>Kind</key><string>Local</string></dict>
    </array></dict>)"));
    // A missing name, or one that is not text, becomes "Backup disk", and a missing kind becomes
    // "Local". The last field is true for the first entry although its MountPoint is false, so the
    // key's presence counts and not its value.
    EXPECT_EQ(parsed, (std::vector<Destination>{{"Backup disk", "Local", true},
                                                {"Work \"Disk\"", "Network", false},
                                                {"Backup disk", "Local", false}}));
    // A dictionary without the key is a good answer with no destinations; a root of another kind,
    // or text that cannot be parsed, gives no answer at all.
    EXPECT_EQ(BackupStatus::parseDestinations(xmlPropertyList("<dict/>")), std::vector<Destination>{});
    EXPECT_EQ(BackupStatus::parseDestinations(xmlPropertyList("<array/>")), std::nullopt);
    EXPECT_EQ(BackupStatus::parseDestinations("Not a property list"), std::nullopt);
}

TEST(BackupParsers, Running) {
    struct Case {
        const char* body;
        std::optional<Running> expected;
    };
    // A negative Percent is passed over for the one under Progress, so -1 with a nested 0.25 gives
    // 0.25; if both are negative there is no progress. A value above one is cut to 1.0, and
    // progress is dropped when no backup is running, even if a percent was given.
    const Case cases[] = {
        {"<dict><key>Running</key><integer>1</integer><key>Percent</key><integer>-1</integer>"
         "<key>Progress</key><dict><key>Percent</key><real>0.25</real></dict></dict>",
         Running{true, 0.25}},
        {"<dict><key>Running</key><false/><key>Percent</key><real>0.5</real></dict>", Running{false, std::nullopt}},
        {"<dict><key>Running</key><true/><key>Percent</key><real>1.7</real></dict>", Running{true, 1.0}},
        {"<dict><key>Running</key><true/></dict>", Running{true, std::nullopt}},
        {"<dict><key>Running</key><integer>0</integer><key>Percent</key><real>0.5</real></dict>",
         Running{false, std::nullopt}},
        // A text "Running" is missing; a text "Percent" falls back to the nested one.
        {"<dict><key>Running</key><string>1</string></dict>", Running{false, std::nullopt}},
        {"<dict><key>Running</key><true/><key>Percent</key><string>0.9</string>"
         "<key>Progress</key><dict><key>Percent</key><real>0.3</real></dict></dict>",
         Running{true, 0.3}},
        {"<dict><key>Running</key><true/><key>Percent</key><real>-0.5</real>"
         "<key>Progress</key><dict><key>Percent</key><real>-1</real></dict></dict>",
         Running{true, std::nullopt}},
        {"<array><true/></array>", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(BackupStatus::parseRunning(xmlPropertyList(c.body)), c.expected);
    }
    EXPECT_EQ(BackupStatus::parseRunning(""), std::nullopt);
}

TEST(BackupParsers, SnapshotDatesInTheLocalZone) {
    // In this POSIX form the sign counts hours west of Greenwich, so -3 means three hours east.
    // The zone must be set before parsing, since the text carries no offset of its own.
    ScopedTimeZone zone("MVT-3");  // UTC+3
    // The bytes of the line separator end their own string literal because a hex escape takes in
    // every hex digit after it; joined to the next line, the year's digits would become part of
    // the escape.
    const std::string text = "Snapshot dates for all disks: /\n"
                             "2026-03-05-101500  \r\n"
                             "\n"
                             "\t2026-03-01-000001\n"
                             "2026-02-30-120000\n"        // no such day
                             "2026-03-02-1200\n"          // too short
                             "2026-03-03-083000\xE2\x80\xA8"  // line separator
                             "2026-03-04-235959";
    // Local time less three hours: 2026-03-01 00:00:01 becomes 21:00:01 on the last day of
    // February. The dates come back oldest first although the text starts with the latest, and
    // spaces, tabs and carriage returns around a date do no harm.
    EXPECT_EQ(BackupStatus::parseSnapshotDates(text),
              (std::vector<Date>{at("2026-02-28T21:00:01Z"), at("2026-03-03T05:30:00Z"), at("2026-03-04T20:59:59Z"),
                                 at("2026-03-05T07:15:00Z")}));
    EXPECT_TRUE(BackupStatus::parseSnapshotDates("").empty());
}

TEST(BackupParsers, Excluded) {
    const auto parsed = BackupStatus::parseExcluded(xmlPropertyList(R"(<array>
      <dict><key>Path</key><string>/a</string><key>IsExcluded</key><integer>0</integer></dict>
      <dict><key>Path</key><string>/b</string><key>IsExcluded</key><integer>1</integer></dict>
      <dict><key>Path</key><string>/c</string><key>IsExcluded</key><true/></dict>
      <dict><key>Path</key><string>/d</string></dict>
      <dict><key>IsExcluded</key><true/></dict>
      <dict><key>Path</key><integer>5</integer><key>IsExcluded</key><true/></dict>
      <dict><key>Path</key><string>/a</string><key>IsExcluded</key><true/></dict>
    </array>)"));
    // The repeated /a ends with its later value, true. A path without IsExcluded counts as not
    // excluded, and an entry whose Path is missing or not text is skipped without spoiling the
    // rest.
    EXPECT_EQ(parsed, (std::map<std::string, bool>{{"/a", true}, {"/b", true}, {"/c", true}, {"/d", false}}));
    EXPECT_EQ(BackupStatus::parseExcluded(xmlPropertyList("<dict><key>Path</key><string>/a</string></dict>")),
              std::nullopt);
    // An element that is not a dictionary makes the whole answer unusable, unlike a dictionary
    // that merely lacks keys.
    EXPECT_EQ(BackupStatus::parseExcluded(xmlPropertyList("<array><string>/a</string></array>")), std::nullopt);
}

TEST(BackupHistoryParse, BinaryPreferences) {
    // The same preferences in binary form must parse too. The newest date is taken across both
    // destinations, here March 6 from the second, and its RESULT of 19 marks a failure although
    // the first destination records 0.
    const auto history = BackupHistory::parse(binaryPropertyList(preferences));
    ASSERT_TRUE(history);
    EXPECT_EQ(history->lastFinished, at("2026-03-06T18:15:00Z"));
    EXPECT_EQ(history->lastAttempt, at("2026-03-07T01:00:00Z"));
    EXPECT_TRUE(history->recordedFailure);
    EXPECT_EQ(history->automatic, true);
}

TEST(BackupHistoryParse, KeysThatDecide) {
    // Either AutoBackup or Destinations is enough to make a history, even one with no dates.
    // AutoBackup has to be a real boolean: the integer 1 below leaves it unknown, whereas the
    // parser for a running backup accepts 1 as true.
    EXPECT_EQ(BackupHistory::parse(xmlPropertyList("<dict><key>AutoBackup</key><true/></dict>")),
              (BackupHistory{std::nullopt, std::nullopt, false, true}));
    // "Destinations" of the wrong kind still counts as present.
    EXPECT_EQ(BackupHistory::parse(xmlPropertyList("<dict><key>Destinations</key><string>x</string>"
                                                   "<key>AutoBackup</key><integer>1</integer></dict>")),
              (BackupHistory{std::nullopt, std::nullopt, false, std::nullopt}));
    EXPECT_EQ(BackupHistory::parse(xmlPropertyList("<dict><key>Other</key><true/></dict>")), std::nullopt);
    EXPECT_EQ(BackupHistory::parse(xmlPropertyList("<array/>")), std::nullopt);
    EXPECT_EQ(BackupHistory::parse("garbage"), std::nullopt);
}

TEST(BackupHistoryParse, LastTryFailed) {
    const Date early = at("2026-03-01T00:00:00Z"), late = at("2026-03-02T00:00:00Z");
    struct Case {
        BackupHistory history;
        bool failed;
    };
    // A recorded failure decides by itself, even with equal dates. Without one, the last try
    // failed if it has no finished backup to set against it or is later than the newest one; equal
    // dates mean that the try finished.
    const Case cases[] = {
        {{late, late, true, std::nullopt}, true},
        {{late, std::nullopt, false, std::nullopt}, false},
        {{std::nullopt, early, false, std::nullopt}, true},
        {{early, late, false, std::nullopt}, true},
        {{late, late, false, std::nullopt}, false},
        {{late, early, false, std::nullopt}, false},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(cases[i].history.lastTryFailed(), cases[i].failed);
    }
}

TEST(BackupStatusAge, SevenDayBoundary) {
    const Date finished = at("2026-03-01T12:00:00Z");
    BackupStatus status;
    // Without a history there is no age to judge, so even a late date does not make the status
    // old.
    EXPECT_FALSE(status.isOld(finished + std::chrono::days(30)));  // no history
    status.history = BackupHistory{finished, finished, false, true};
    // Exactly seven days is still recent and one second more is old. A backup dated after the
    // current time, as when the clock was set back, is not old either.
    EXPECT_FALSE(status.isOld(finished + std::chrono::days(7)));
    EXPECT_TRUE(status.isOld(finished + std::chrono::days(7) + std::chrono::seconds(1)));
    EXPECT_FALSE(status.isOld(finished - std::chrono::days(30)));
}

TEST(BackupStatusReader, ToolMissingLeavesOnlyTheHistory) {
    TempDir dir("tm");
    writeText(dir / "tm.plist", binaryPropertyList(preferences));
    // No answers are prepared, which plays the part of a missing tool. The history must still be
    // filled in, since it comes from the file and does not depend on any of the runs.
    auto runner = std::make_shared<FakeRunner>();
    const auto status = readerWith(runner, dir / "tm.plist").read();
    EXPECT_TRUE(status.destinations.empty());
    EXPECT_FALSE(status.isRunning);
    EXPECT_EQ(status.progress, std::nullopt);
    EXPECT_TRUE(status.localSnapshots.empty());
    EXPECT_EQ(status.history, BackupHistory::parse(preferences));
    EXPECT_EQ(status.dateUnknown, std::nullopt);

    const auto calls = runner->calls();
    // Stops the test on a different count, because the loop below uses the call's index to look up
    // one of three expected argument lists.
    ASSERT_EQ(calls.size(), 3u);
    const std::vector<std::vector<std::string>> expected = {
        {"destinationinfo", "-X"}, {"status", "-X"}, {"listlocalsnapshotdates", "/"}};
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].executable, tmutil);
        EXPECT_EQ(calls[i].arguments, expected[i]);
        EXPECT_EQ(calls[i].timeout, 20);
        EXPECT_EQ(calls[i].currentDirectory, std::nullopt);
        EXPECT_TRUE(calls[i].environment.empty());
    }
}

TEST(BackupStatusReader, StatusOutputCountsEvenAfterAFailedRun) {
    ScopedTimeZone zone("UTC0");
    TempDir dir("tm");
    writeText(dir / "tm.plist", preferences);
    const std::string destinations = xmlPropertyList(
        "<dict><key>Destinations</key><array><dict><key>Name</key><string>Spare</string></dict></array></dict>");
    auto runner = std::make_shared<FakeRunner>();
    // A valid list from a failed destinations run is not trusted...
    runner->answer(tmutil, {"destinationinfo", "-X"}, FakeRunner::ok(destinations, 1));
    // ...but the status run's answer is, whatever its end.
    auto running = FakeRunner::ok(xmlPropertyList("<dict><key>Running</key><true/><key>Percent</key><real>0.4</real></dict>"), 1);
    // The run now has both a failing exit code and a timeout, and its output still counts as long
    // as it parses.
    running.timedOut = true;
    runner->answer(tmutil, {"status", "-X"}, running);
    runner->answer(tmutil, {"listlocalsnapshotdates", "/"}, FakeRunner::ok("2026-03-02-100000\n2026-03-01-100000\n"));
    const auto status = readerWith(runner, dir / "tm.plist").read();
    EXPECT_TRUE(status.destinations.empty());
    EXPECT_TRUE(status.isRunning);
    EXPECT_EQ(status.progress, 0.4);
    EXPECT_EQ(status.localSnapshots, (std::vector<Date>{at("2026-03-01T10:00:00Z"), at("2026-03-02T10:00:00Z")}));

    // New answers for the same arguments replace the earlier ones. This time the destinations run
    // succeeds and its list is used, while the failed snapshot run leaves no snapshots, so each
    // command is judged separately.
    runner->answer(tmutil, {"destinationinfo", "-X"}, FakeRunner::ok(destinations));
    runner->answer(tmutil, {"listlocalsnapshotdates", "/"}, FakeRunner::failed(1));
    const auto second = readerWith(runner, dir / "tm.plist").read();
    EXPECT_EQ(second.destinations, (std::vector<Destination>{{"Spare", "Local", false}}));
    EXPECT_TRUE(second.localSnapshots.empty());
}

TEST(BackupStatusReader, WhyTheDateIsUnknown) {
    TempDir dir("tm");
    writeText(dir / "garbled.plist", "<plist><dict>");
    writeText(dir / "other.plist", xmlPropertyList("<dict><key>Other</key><true/></dict>"));
    struct Case {
        const char* file;
        std::optional<bool> access;
        std::optional<BackupStatus::DateUnknown> expected;
    };
    using enum BackupStatus::DateUnknown;
    // Access matters only when the file is missing: without it, or when that is not known, the
    // file may be there but hidden. A file that was opened but makes no sense is unreadable
    // whatever the access check says.
    const Case cases[] = {
        {"missing.plist", true, unreadable},        {"missing.plist", false, needsFullDiskAccess},
        {"missing.plist", std::nullopt, needsFullDiskAccess},
        {"garbled.plist", false, unreadable},       {"other.plist", std::nullopt, unreadable},
    };
    auto runner = std::make_shared<FakeRunner>();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto status = readerWith(runner, dir / c.file, c.access).read();
        EXPECT_EQ(status.history, std::nullopt);
        EXPECT_EQ(status.dateUnknown, c.expected);
    }
}

TEST(BackupStatusReader, RefusedFileNeedsFullDiskAccessEvenWhenAccessSeemsGranted) {
    // The folder is opened to other users so that they can reach the file, whose mode of 0 then
    // refuses them. The refusal must therefore come from the file itself and not from its folder.
    TempDir dir("tm");
    ::chmod(dir.path().c_str(), 0755);
    writeText(dir / "tm.plist", preferences);
    ::chmod((dir / "tm.plist").c_str(), 0);
    auto runner = std::make_shared<FakeRunner>();
    const auto reader = readerWith(runner, dir / "tm.plist", true);
    // Root can read a file of mode 0, so the read has to happen under another user. The lambda
    // returns its verdict as 0 or 1, and the check is made on that number afterwards.
    const int status = runAsNobody([&] {
        const auto read = reader.read();
        return !read.history && read.dateUnknown == BackupStatus::DateUnknown::needsFullDiskAccess ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
}

TEST(BackupStatusReader, ExcludedAsksAHundredPathsPerRun) {
    auto runner = std::make_shared<FakeRunner>();
    const auto reader = readerWith(runner, "/nonexistent");
    // No paths means no run at all, not a run with an empty list.
    EXPECT_TRUE(reader.excluded({}).empty());
    EXPECT_TRUE(runner->calls().empty());

    std::vector<std::string> paths;
    for (int i = 0; i < 250; ++i) paths.push_back("/p/" + std::to_string(i));
    // A path that starts with a dash would be taken for an option, so it must reach tmutil as
    // "./-X".
    paths[3] = "-X";
    runner->answerAny(tmutil, FakeRunner::ok(xmlPropertyList(
        "<array><dict><key>Path</key><string>/p/0</string><key>IsExcluded</key><integer>1</integer></dict></array>")));
    // All three runs get the same answer, and their results merge into one map. Paths the tool
    // says nothing about are absent from it rather than listed as false.
    EXPECT_EQ(reader.excluded(paths), (std::map<std::string, bool>{{"/p/0", true}}));
    const auto calls = runner->calls();
    ASSERT_EQ(calls.size(), 3u);
    // Each run has the two fixed words before its paths, so 250 paths split into 100 + 2, 100 + 2
    // and 50 + 2 arguments.
    EXPECT_EQ(calls[0].arguments.size(), 102u);
    EXPECT_EQ(calls[1].arguments.size(), 102u);
    EXPECT_EQ(calls[2].arguments.size(), 52u);
    EXPECT_EQ((std::vector<std::string>(calls[0].arguments.begin(), calls[0].arguments.begin() + 6)),
              (std::vector<std::string>{"isexcluded", "-X", "/p/0", "/p/1", "/p/2", "./-X"}));
    EXPECT_EQ(calls[2].arguments.back(), "/p/249");
    EXPECT_EQ(calls[2].timeout, 20);
}

TEST(BackupStatusReader, ExcludedKeepsAnswersOfSlicesThatParse) {
    std::vector<std::string> paths(150, "/same");
    // Index 120 falls in the second slice, which covers 100 to 149, so its answer can only come
    // from the second run.
    paths[120] = "/later";
    auto runner = std::make_shared<FakeRunner>();
    std::vector<std::string> first = {"isexcluded", "-X"};
    // Rebuilds the first slice's exact arguments so that this run alone fails; the second falls
    // through to the answer for any arguments.
    first.insert(first.end(), paths.begin(), paths.begin() + 100);
    runner->answer(tmutil, first, FakeRunner::failed(1));
    runner->answerAny(tmutil, FakeRunner::ok(xmlPropertyList(
        "<array><dict><key>Path</key><string>/later</string><key>IsExcluded</key><false/></dict></array>"), 1));
    // The failed slice costs only its own answers. The second run also ends with exit code 1, but
    // its output parses and so is kept.
    EXPECT_EQ(readerWith(runner, "/nonexistent").excluded(paths), (std::map<std::string, bool>{{"/later", false}}));
    EXPECT_EQ(runner->calls().size(), 2u);
}

TEST(BackupStatusReader, ForThisRunUsesTheSystemPlaces) {
    TempDir home("home");
    const auto reader = BackupStatusReader::forThisRun(home.path());
    EXPECT_EQ(reader.tmutil, "/usr/bin/tmutil");
    EXPECT_EQ(reader.settingsFile, "/Library/Preferences/com.apple.TimeMachine.plist");
    ASSERT_TRUE(reader.runner);
    // The result depends on the machine, so it is compared with a direct check on the same home
    // folder instead of a fixed value.
    EXPECT_EQ(reader.hasFullDiskAccess(), FullDiskAccess::isGranted(home.path()));
    // tmutil is not on this machine: the status is empty and says why the date is unknown.
    const auto status = reader.read();
    EXPECT_TRUE(status.destinations.empty());
    EXPECT_FALSE(status.isRunning);
    EXPECT_TRUE(status.localSnapshots.empty());
    EXPECT_TRUE(status.dateUnknown.has_value());
}
