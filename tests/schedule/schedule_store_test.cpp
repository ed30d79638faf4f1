/*
 * Checks how settings and state survive the trip to disk and back, including damaged files,
 * missing folders, two processes writing at once and files that can't be read. Settings are
 * decoded as a whole and then clamped, with only the per-kind rules failing on their own. State is
 * handled more carefully because several writers share it: updateState reads, edits and replaces
 * it in one step, so each writer must touch only its own fields. A state file that doesn't decode
 * is set aside, while one that can't be opened is left alone and reported.
 */
#include "core/schedule/schedule_store.h"

#include "core/foundation/error.h"
#include "core/foundation/json_io.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tesset {
namespace {

using testing::TempDir;
using testing::writeText;
using testing::readText;

Date at(const char* iso) { return *IsoDate::parse(iso); }

// Goes through a new store each time, so what comes back was read from the file just written.
ScheduleSettings settingsFrom(const TempDir& dir, const std::string& text) {
    writeText(dir / "schedule.json", text);
    return ScheduleStore(dir.path()).loadSettings();
}

TEST(ScheduleStoreTest, SettingsFallBackToTheDefaultsOnAnyProblem) {
    TempDir dir("sched");
    ScheduleStore store(dir.path());
    EXPECT_EQ(store.loadSettings(), ScheduleSettings());  // missing
    // One bad field costs the whole file: the valid "enabled" next to it isn't kept. A fraction
    // such as 2.5 is not rounded to an hour either.
    for (const char* text : {"{}", "not json", "[]", R"({"frequency":"hourly","enabled":true})",
                             R"({"enabled":"yes"})", R"({"hour":"2","enabled":true})", R"({"hour":2.5,"enabled":true})",
                             R"({"enabledAt":"yesterday","enabled":true})"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(settingsFrom(dir, text), ScheduleSettings());
    }
    // A folder in the file's place.
    std::filesystem::remove(dir / "schedule.json");
    // The path exists but can't be read as a file, which has to end in the defaults as well and
    // not in an exception.
    std::filesystem::create_directory(dir / "schedule.json");
    EXPECT_EQ(store.loadSettings(), ScheduleSettings());
}

TEST(ScheduleStoreTest, ClampsAndKindRules) {
    TempDir dir("sched");
    // Numbers out of range are pulled to the nearest allowed value and, unlike a wrong type, don't
    // spoil the file. Unknown keys are ignored.
    auto s = settingsFrom(dir, R"({"enabled":true,"weekday":0,"dayOfMonth":31,"hour":-3,"minute":75,
        "requiredIdleMinutes":1000,"sizeLimitBytes":-1,"lowSpaceThresholdBytes":-5,"frequency":"monthly",
        "enabledAt":"2026-03-01T10:00:00Z","unknown":[1,2],
        "kinds":{"node":{},"go":{"frequency":"weekly","minimumAgeDays":400},"rust":{"minimumAgeDays":-5},"notAKind":{"frequency":"never"}}})");
    EXPECT_TRUE(s.enabled);
    EXPECT_EQ(s.enabledAt, at("2026-03-01T10:00:00Z"));
    EXPECT_EQ(s.frequency, ScheduleSettings::Frequency::monthly);
    EXPECT_EQ(s.weekday, 1);
    EXPECT_EQ(s.dayOfMonth, 28);
    EXPECT_EQ(s.hour, 0);
    EXPECT_EQ(s.minute, 59);
    EXPECT_EQ(s.requiredIdleMinutes, 240);
    EXPECT_EQ(s.sizeLimitBytes, 0);
    EXPECT_EQ(s.lowSpaceThresholdBytes, 0);
    using R = ScheduleSettings::KindRule;
    using F = ScheduleSettings::KindFrequency;
    // An empty rule means every run with no minimum age.
    EXPECT_EQ(s.rule(Ecosystem::node), (R{F::everyRun, 0}));
    EXPECT_EQ(s.rule(Ecosystem::go), (R{F::weekly, 365}));
    EXPECT_EQ(s.rule(Ecosystem::rust), (R{F::everyRun, 0}));
    // A kind this program doesn't know stays in the map, so loading and saving again won't drop
    // it.
    EXPECT_EQ(s.kinds.count("notAKind"), 1u);
    // With no rule in the file, browsers fall back to never, unlike the kinds above.
    EXPECT_EQ(s.rule(Ecosystem::browsers), (R{F::never, 0}));
    EXPECT_EQ(settingsFrom(dir, R"({"weekday":8})").weekday, 7);

    // A rule that does not decode loses only the per-kind rules.
    s = settingsFrom(dir, R"({"enabled":true,"hour":5,"kinds":{"node":{"frequency":"sometimes"},"go":{}}})");
    // "go" is valid but goes too, because the rules are kept or dropped together. The fields
    // outside "kinds" stay.
    EXPECT_TRUE(s.enabled);
    EXPECT_EQ(s.hour, 5);
    EXPECT_TRUE(s.kinds.empty());
    EXPECT_TRUE(settingsFrom(dir, R"({"enabled":true,"kinds":[1]})").kinds.empty());
    // A rule written out for browsers overrides their default of never.
    s = settingsFrom(dir, R"({"kinds":{"browsers":{"frequency":"weekly"}}})");
    EXPECT_EQ(s.rule(Ecosystem::browsers), (R{F::weekly, 0}));
}

TEST(ScheduleStoreTest, SavingClampsACopyAndCreatesTheFolder) {
    TempDir dir("sched");
    // Neither folder exists yet; saving has to create both.
    ScheduleStore store(dir / "deep" / "support");
    ScheduleSettings s;
    s.hour = 25;
    s.kinds["node"] = {ScheduleSettings::KindFrequency::monthly, 3};
    store.save(s);
    // The caller's object keeps its 25. Only the written copy is clamped, so the file says 23.
    EXPECT_EQ(s.hour, 25);
    auto j = nlohmann::json::parse(readText(store.settingsFile()));
    EXPECT_EQ(j["hour"], 23);
    EXPECT_FALSE(j.contains("enabledAt"));
    EXPECT_EQ(j["kinds"]["node"], (nlohmann::json{{"frequency", "monthly"}, {"minimumAgeDays", 3}}));
    // A new settings field changes this number, a reminder to cover it here.
    EXPECT_EQ(j.size(), 14u);  // every field but the absent enabledAt
    auto loaded = store.loadSettings();
    // Brings the original in line with the clamped file, so that all other fields can be compared
    // at once.
    s.hour = 23;
    EXPECT_EQ(loaded, s);
}

// A bad value in a strict field resets the whole state, and the approval of automatic moves with
// it. A bad value in the last three fields empties just that field.
TEST(ScheduleStoreTest, StateDecodingIsStrictInTheFirstSixFieldsOnly) {
    TempDir dir("sched");
    ScheduleStore store(dir.path());
    auto load = [&](const std::string& text) {
        writeText(store.stateFile(), text);
        return store.loadState();
    };
    // Each text but the last carries an approval that must not survive. Dates with fractions of a
    // second are refused too.
    for (const char* text : {R"({"lastRunAt":"soon","automaticMovesApproved":true})",
                             R"({"lastRunAt":"2026-03-01T10:00:00.5Z","automaticMovesApproved":true})",
                             R"({"automaticMovesApproved":"true"})", R"({"lastMessage":3,"automaticMovesApproved":true})",
                             R"({"heldReceiptID":[],"automaticMovesApproved":true})", "nope"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(load(text), ScheduleState());
    }
    // All three lenient fields have the wrong type here, yet the approval, the receipt id and the
    // last run are kept.
    auto s = load(R"({"automaticMovesApproved":true,"dryRunReceiptID":"r1","kindLastMoved":["x"],
        "foldersNotAllowed":{"a":1},"foldersNotAllowedAt":17,"lastRunAt":"2026-03-01T10:00:00Z"})");
    EXPECT_TRUE(s.automaticMovesApproved);
    EXPECT_EQ(s.dryRunReceiptID, "r1");
    EXPECT_EQ(s.lastRunAt, at("2026-03-01T10:00:00Z"));
    EXPECT_TRUE(s.kindLastMoved.empty());
    EXPECT_TRUE(s.foldersNotAllowed.empty());
    EXPECT_FALSE(s.foldersNotAllowedAt);
    // An explicit null in a strict field counts as absent, not as a wrong type.
    s = load(R"({"kindLastMoved":{"node":"2026-03-01T10:00:00Z"},"foldersNotAllowed":["/a"],"lastMessage":null})");
    EXPECT_EQ(s.kindLastMoved.at("node"), at("2026-03-01T10:00:00Z"));
    EXPECT_EQ(s.foldersNotAllowed, std::vector<std::string>{"/a"});

    ScheduleState state;
    store.save(state);
    // Compared as text to fix the exact form: keys in alphabetical order, no spaces, and unset
    // optional fields left out.
    EXPECT_EQ(readText(store.stateFile()), R"({"automaticMovesApproved":false,"foldersNotAllowed":[],"kindLastMoved":{}})");
}

// The tick reads the state, works for a long time and writes back; an approval change saved by the
// front end meanwhile must survive.
TEST(ScheduleStoreTest, ConcurrentWritersKeepEachOthersFields) {
    TempDir dir("sched");
    ScheduleStore store(dir.path());
    ScheduleState first;
    first.automaticMovesApproved = true;
    store.save(first);

    // Two pipes force the order of events: the child loads, the parent saves, the child writes.
    // Without them the outcome would depend on timing.
    int toChild[2], toParent[2];
    ASSERT_EQ(pipe(toChild), 0);
    ASSERT_EQ(pipe(toParent), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The tick: loads its copy, waits while the parent saves, then writes its own fields back.
        ScheduleState copy = store.loadState();
        char byte = 'r';
        // Tells the parent that the copy is loaded, then blocks until the parent has saved. From
        // here on the copy is out of date and still says approved.
        if (write(toParent[1], &byte, 1) != 1 || read(toChild[0], &byte, 1) != 1) _exit(2);
        copy.lastCheckAt = at("2026-03-01T10:00:00Z");
        copy.lastMessage = "No run is scheduled.";
        // Copies over only the two fields the tick owns. Saving the whole copy would bring back
        // the approval the parent has just withdrawn.
        store.updateState([&](ScheduleState& s) {
            s.lastCheckAt = copy.lastCheckAt;
            s.lastMessage = copy.lastMessage;
        });
        // Ends the child at once, so it doesn't go on to the parent's half of the test or to the
        // tests after it.
        _exit(0);
    }
    char byte;
    ASSERT_EQ(read(toParent[0], &byte, 1), 1);
    store.updateState([](ScheduleState& s) {  // "review again" from the front end
        s.automaticMovesApproved = false;
        s.heldReceiptID.reset();
    });
    // Sent only after updateState has returned, so the child's write is sure to come second.
    ASSERT_EQ(write(toChild[1], &byte, 1), 1);
    int status = 0;
    // The child has to be finished before the state is loaded, or its write might still be
    // missing.
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    auto finalState = store.loadState();
    EXPECT_FALSE(finalState.automaticMovesApproved);
    EXPECT_EQ(finalState.lastMessage, "No run is scheduled.");
    for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]}) close(fd);
}

}  // namespace
}  // namespace tesset

namespace tesset {
namespace {

// A state file that doesn't decode is set aside before it is replaced, each time under a new name.
TEST(ScheduleStoreTest, UndecodableStatesAreSetAsideUnderNewNames) {
    TempDir dir("sched");
    ScheduleStore store(dir.path());
    // The first text isn't JSON; the second is, but it isn't an object. Both count as undecodable,
    // and the update then starts from the defaults.
    for (const char* broken : {"nope", "[1]"}) {
        writeText(store.stateFile(), broken);
        const auto saved = store.updateState([](ScheduleState& s) { s.automaticMovesApproved = true; });
        EXPECT_TRUE(saved.automaticMovesApproved);
    }
    EXPECT_EQ(readText(dir / "schedule-state.json.unreadable"), "nope");
    // The second file gets a number, so the first one set aside isn't overwritten.
    EXPECT_EQ(readText(dir / "schedule-state.json.unreadable-2"), "[1]");
    // A state that reads is simply replaced.
    store.updateState([](ScheduleState& s) { s.automaticMovesApproved = false; });
    EXPECT_FALSE(std::filesystem::exists(dir / "schedule-state.json.unreadable-3"));
}

// A state file that couldn't be read now is neither taken for the defaults nor written over.
TEST(ScheduleStoreTest, AStateThatCouldntBeReadNowIsNotWrittenOver) {
    TempDir dir("sched");
    ScheduleStore store(dir.path());
    store.updateState([](ScheduleState& s) { s.automaticMovesApproved = true; });
    const std::string before = readText(store.stateFile());
    // Takes away all access to the state file while leaving it in place with its content.
    ASSERT_EQ(::chmod(store.stateFile().c_str(), 0), 0);
    // The lock is to be had: only the read fails.
    ASSERT_EQ(::chmod(store.stateLockFile().c_str(), 0666), 0);
    const std::string sentence = "Mivane couldn't read \"" + store.stateFile().string() + "\" (Permission denied).";
    // File modes don't hold back root, so the check runs as an unprivileged user; otherwise the
    // read would succeed wherever the tests run as root. The callback returns 0 if all went as
    // expected.
    EXPECT_EQ(testing::runAsNobody([&] {
                  // Counts the calls that threw exactly the expected sentence. It must reach 2, so
                  // a call that doesn't throw, or throws another text, fails the test.
                  int failures = 0;
                  try {
                      store.readState();
                  } catch (const Error& error) {
                      failures += std::string(error.what()) == sentence;
                  }
                  try {
                      store.updateState([](ScheduleState& s) { s.lastMessage = "changed"; });
                  } catch (const Error& error) {
                      failures += std::string(error.what()) == sentence;
                  }
                  // loadState is the lenient one: on the same file it gives the defaults where
                  // readState throws. Code that is going to write back must therefore not start
                  // from loadState.
                  return failures == 2 && store.loadState() == ScheduleState() ? 0 : 1;
              }),
              0);
    // Access has to be restored before the content can be compared with what was there at the
    // start.
    ASSERT_EQ(::chmod(store.stateFile().c_str(), 0644), 0);
    EXPECT_EQ(readText(store.stateFile()), before);
}

}  // namespace
}  // namespace tesset
