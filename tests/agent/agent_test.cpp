#include "core/foundation/app_identity.h"
#include "core/foundation/notifications.h"
#include "core/foundation/process_runner.h"
#include "core/foundation/settings_store.h"
#include "core/records/action_log.h"
#include "core/records/provisional_receipt.h"
#include "core/schedule/launch_agent_definition.h"
#include "core/schedule/schedule_store.h"
#include "core/space/growth_store.h"
#include "platform/item_identity.h"
#include "tests/agent/agent_runner.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>

namespace tesset {
namespace {

namespace fs = std::filesystem;
using testing::AgentFixture;
using testing::lines;
using testing::runAgent;

TEST(AgentTest, UsageForAnyOtherWord) {
    AgentFixture f;
    for (const std::string word : {"TICK", "tick ", "help"}) {
        auto r = f.agent({word});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        ASSERT_FALSE(r.out.empty());
        EXPECT_EQ(lines(r.out)[0], "tesset-agent \u2014 Mivane's scheduled cleanup agent.");
        EXPECT_EQ(lines(r.out).size(), 9u);
        EXPECT_EQ(r.out.find("former-launch-agent-plists"), std::string::npos);
    }
    auto r = f.agent({"launch-agent-plist-name"});
    EXPECT_EQ(r.out, LaunchAgentDefinition::plistName() + "\n");
    r = f.agent({"launch-agent-plist"});
    EXPECT_EQ(r.out, LaunchAgentDefinition::plistData(std::string(AppIdentity::bundleIdentifier), LaunchAgentDefinition::label()));
    r = f.agent({"former-launch-agent-plists", (f.dir / "missing").string()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists(f.dir / "missing"));
}

TEST(AgentTest, FreshStatus) {
    AgentFixture f;
    auto r = f.agent({"status"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    auto l = lines(r.out);
    ASSERT_GE(l.size(), 14u) << r.out;
    EXPECT_EQ(l[0], "Schedule: off, weekly at 02:00");
    EXPECT_TRUE(l[1].starts_with("Next scheduled time: ")) << l[1];
    EXPECT_TRUE(l[1].ends_with(" at 2:00 AM")) << l[1];
    EXPECT_EQ(l[2], "Due now: no");
    EXPECT_EQ(l[3], "Automatic moves allowed: no (first run is a dry run)");
    EXPECT_EQ(l[4], "Size limit: 20 GB");
    EXPECT_EQ(l[5], "Last check: never \u2014 ");
    EXPECT_TRUE(l[6].starts_with("Network: ")) << l[6];
    EXPECT_TRUE(l[7].starts_with("Plugged in: "));
    // Other programs on the machine (a build, the suite's own tools) may be busy; only the line's form is ours.
    EXPECT_TRUE(l[9].starts_with("Busy tools: ")) << r.out;
    EXPECT_TRUE(l[11].starts_with("Notifications: off \u00b7 macOS permission for Mivane: "));
    EXPECT_EQ(l[12], "In the Trash from Mivane: 0 item(s), 0 KB");
    EXPECT_EQ(l[13], "Trash reminder: nothing to remind about");
    EXPECT_FALSE(fs::exists(f.support / "schedule-state.json"));  // status writes nothing
}

// A folder name holding a line feed stays on its own line: it can't forge a line of the status.
TEST(AgentTest, StatusShowsANameWithALineFeedOnOneLine) {
    AgentFixture f;
    ScheduleState state;
    state.foldersNotAllowed = {"a\nNetwork: off, macOS refuses the agent any connection", "b\u202Egpj.exe"};
    state.foldersNotAllowedAt = IsoDate::fromUnix(1700000000);
    ScheduleStore(f.support).save(state);
    const auto r = f.agent({"status"});
    EXPECT_EQ(r.status, 0);
    const auto l = lines(r.out);
    const auto folders = std::find_if(l.begin(), l.end(), [](const std::string& line) {
        return line.starts_with("Project folders the last run didn't look in");
    });
    ASSERT_NE(folders, l.end()) << r.out;
    EXPECT_TRUE(folders->ends_with(
        "): a\\x0aNetwork: off, macOS refuses the agent any connection, b\\u202egpj.exe"))
        << *folders;
    EXPECT_EQ(std::count_if(l.begin(), l.end(), [](const std::string& line) { return line.starts_with("Network: "); }),
              1)
        << r.out;
}

TEST(AgentTest, TickWithNotificationsOffAndOn) {
    AgentFixture f;
    f.scheduleOnAndDue();
    f.notifications(false);
    auto r = f.agent({});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    auto l = lines(r.out);
    ASSERT_EQ(l.size(), 2u) << r.out;
    EXPECT_EQ(l[0].size() > 21 && l[0][4] == '-' && l[0][10] == 'T' && l[0][19] == 'Z', true) << l[0];
    EXPECT_TRUE(l[0].substr(20).starts_with(" Dry run: would move ")) << l[0];
    // The day's first look at free space is recorded; nothing watched exists in this home, so the
    // next tick of the day records none.
    EXPECT_EQ(l[1].substr(20), " Recorded today's look at free space for the growth forecast.");
    EXPECT_EQ(GrowthStore{f.support}.load().samples.size(), 1u);
    EXPECT_FALSE(fs::exists(f.notes));
    EXPECT_FALSE(fs::exists(f.support / "holding-state.json"));
    EXPECT_FALSE(fs::exists(f.support / "reinstall-state.json"));

    // A new first run: approval withdrawn and the slot counted anew.
    ScheduleStore(f.support).save(ScheduleState());
    f.notifications(true);
    const std::string firstDay = l[0].substr(0, 10);
    r = f.agent({"tick"});
    l = lines(r.out);
    // A tick that falls past midnight (UTC here) takes the new day's first look; only that line may differ.
    if (!l.empty() && l[0].substr(0, 10) != firstDay)
        std::erase_if(l, [](const std::string& line) { return line.ends_with(" for the growth forecast."); });
    ASSERT_EQ(l.size(), 2u) << r.out;
    EXPECT_TRUE(l[1].substr(20).starts_with(" Notification sent: Your scheduled cleanup is ready to review")) << l[1];
    EXPECT_EQ(FileNotifier(f.notes).posted().size(), 1u);
    EXPECT_TRUE(fs::exists(f.support / "reinstall-state.json"));

    r = f.agent({"sample-notifications"});
    EXPECT_EQ(lines(r.out).size(), 5u);
    EXPECT_EQ(FileNotifier(f.notes).posted().size(), 6u);
}

TEST(AgentTest, StateFilesTooDeepOrTooLargeStopNoStepOfTheTick) {
    AgentFixture f;
    f.scheduleOnAndDue();
    f.notifications(true);
    const std::string huge(17 * 1024 * 1024, '[');
    testing::writeText(f.support / "growth.json", huge);
    for (const char* name : {"schedule-state.json", "reinstall-state.json", "reminder-state.json", "holding-state.json"})
        testing::writeText(f.support / name, std::string(200000, '[') + std::string(200000, ']'));
    auto r = f.agent({"tick"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const auto l = lines(r.out);
    const auto has = [&](const std::string& text) {
        return std::any_of(l.begin(), l.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; });
    };
    EXPECT_TRUE(has(" Dry run: would move ")) << r.out;
    EXPECT_TRUE(has(" Recorded today's look at free space for the growth forecast.")) << r.out;
    EXPECT_TRUE(has(" Notification sent: Your scheduled cleanup is ready to review")) << r.out;
    // The unreadable history is kept aside whole; the holding step, the last, wrote its state anew.
    EXPECT_EQ(fs::file_size(f.support / "growth.json.unreadable"), huge.size());
    EXPECT_EQ(GrowthStore{f.support}.load().samples.size(), 1u);
    EXPECT_EQ(testing::readText(f.support / "holding-state.json").front(), '{');
    EXPECT_EQ(testing::readText(f.support / "reinstall-state.json").front(), '{');
}

// What a killed run left is settled at the start of the next tick: here a work folder it was
// filling, recorded in its journal.
TEST(AgentTest, TickSettlesWhatAKilledRunLeft) {
    AgentFixture f;
    const fs::path work = f.home / ".tesset-compress-0a1b2c3d";
    {
        RunReceipt header;
        header.id = "run-killed-while-copying";
        header.startedAt = IsoDate::now();
        header.kind = RunKind::manual;
        ProvisionalReceipt journal(ActionLog(f.support), header);
        journal.workFolder(0, work, std::nullopt, IsoDate::now());
        testing::makeFolder(work);
        journal.workFolder(0, work, platform::itemIdentity(work), IsoDate::now());
        testing::writeText(work / "assets" / "half.bin", "copied so far");
    }  // its writer ends without finishing, as a killed one does: the journal stays, unlocked
    ASSERT_TRUE(fs::exists(work / "assets" / "half.bin"));
    const auto r = f.agent({"tick"});
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(fs::exists(work));
    EXPECT_FALSE(fs::exists(f.support / "receipts" / "run-killed-while-copying.journal"));
    EXPECT_TRUE(fs::exists(f.support / "receipts" / "run-killed-while-copying.json"));
}

TEST(AgentTest, UndoWhileAnotherProcessHoldsTheRunLock) {
    AgentFixture f;
    EXPECT_EQ(f.agent({"undo-last-run"}).out, "No scheduled run to undo.\n");
    f.movedCaches("20261216-020000-abcdef");
    const auto r = f.whileRunLockHeld([&] { return f.agent({"undo-last-run"}); });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Undo of run 20261216-020000-abcdef: 0 of 1 item(s) put back.\n"
                     "  not put back: Caches \u2014 A run is in progress. Try again in a moment.\n");
}

// A project folder whose name holds terminal controls: the preview shows them escaped.
TEST(AgentTest, PreviewShowsAHostileFolderNameEscaped) {
    AgentFixture f;
    const std::string name = "pkg\x1b]0;PWNED\x07\x1b[31m";
    const fs::path project = f.home / "Code" / name;
    testing::writeText(project / "package.json", "{}\n");
    testing::writeText(project / ".gitignore", "node_modules/\n");
    testing::writeText(project / "node_modules/left-pad/index.js", "module.exports = 1;\n");
    const Environment git{{"GIT_CONFIG_GLOBAL", "/dev/null"},
                          {"GIT_CONFIG_NOSYSTEM", "1"},
                          {"GIT_AUTHOR_DATE", "2020-01-01T00:00:00Z"},
                          {"GIT_COMMITTER_DATE", "2020-01-01T00:00:00Z"}};
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"init", "-q"}, {"add", "package.json", ".gitignore"},
          {"-c", "user.name=Test", "-c", "user.email=test@example.invalid", "commit", "-q", "-m", "first"}}) {
        std::vector<std::string> all{"-C", project.string()};
        all.insert(all.end(), arguments.begin(), arguments.end());
        const auto r = ProcessRunner().run("/usr/bin/git", all, std::nullopt, git, 30);
        ASSERT_TRUE(r.succeeded()) << r.errorOutput();
    }

    const auto r = f.agent({"preview"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.find_first_of("\x1b\x07"), std::string::npos) << r.out;
    // Skipped rather than moved when some npm happens to run on this machine: the name reads the same.
    const std::string shown = ": node_modules \u00b7 pkg\\x1b]0;PWNED\\x07\\x1b[31m \u2014 ";
    EXPECT_TRUE(r.out.find("  would move" + shown) != std::string::npos ||
                r.out.find("  would skip" + shown) != std::string::npos)
        << r.out;
}

TEST(AgentTest, NetworkReportQuitsBeforeAnyWord) {
    AgentFixture f;
    auto env = f.environment();
    env.push_back("TESSET_REPORT_NETWORK=" + (f.dir / "network.txt").string());
    env.push_back("TESSET_REPORT_NETWORK_QUIT=1");
    auto r = runAgent({"status"}, env, f.dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(fs::exists(f.dir / "network.txt"));
    EXPECT_FALSE(fs::exists(f.support));
}

// A notifications hook that isn't an absolute path counts as absent: nothing lands in the working
// folder. (A folder variable that isn't one stops the agent: AgentRun.)
TEST(AgentTest, ARelativeNotificationsHookIsIgnored) {
    AgentFixture f;
    auto r = runAgent({"tick"}, {"HOME=" + f.home.string(), "TESSET_TEST_NOTIFICATIONS=notes"}, f.dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(fs::exists(f.dir / "schedule-state.json"));
    EXPECT_FALSE(fs::exists(f.dir / "notes"));
    EXPECT_TRUE(fs::exists(f.home / "Library/Application Support/Tesset/schedule-state.json"));
}

}  // namespace
}  // namespace tesset
