#include "core/foundation/settings_store.h"
#include "core/records/action_log.h"
#include "tests/agent/agent_runner.h"

#include <gtest/gtest.h>

namespace tesset {
namespace {

namespace fs = std::filesystem;
using testing::AgentFixture;
using testing::lines;
using testing::makeFile;
using testing::writeText;

// A home with browser caches the schedule takes on every run, the schedule on and due, and
// automatic moves approved.
struct ScheduledHome : AgentFixture {
    const fs::path chrome = home / "Library/Caches/Google/Chrome/Default/Cache/Cache_Data";
    const fs::path firefox = home / "Library/Caches/Firefox/Profiles/ab12.default/cache2";
    ScheduledHome() {
        makeFile(chrome / "data_1", 400'000);
        writeText(support / "schedule.json",
                  R"({"enabled":true,"frequency":"daily","hour":2,"minute":0,"requirePower":false,)"
                  R"("requiredIdleMinutes":0,"requireNoBuilds":false,)"
                  R"("kinds":{"browsers":{"frequency":"everyRun","minimumAgeDays":0}}})");
        approveAndDue();
    }
    // Approved, and never run: the next tick runs.
    void approveAndDue() const {
        writeText(support / "schedule-state.json",
                  R"({"automaticMovesApproved":true,"foldersNotAllowed":[],"kindLastMoved":{}})");
    }
    std::vector<RunReceipt> runs() const { return ActionLog(support).receipts(); }
};

TEST(AgentRun, PreviewListsWhatARunWouldMoveAndMovesNothing) {
    ScheduledHome f;
    auto r = f.agent({"preview"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const auto l = lines(r.out);
    ASSERT_EQ(l.size(), 2u) << r.out;
    EXPECT_TRUE(l[0].starts_with("Preview (nothing moved): 1 item(s), ")) << l[0];
    EXPECT_TRUE(l[1].starts_with("  would move: Chrome cache \u2014 ")) << l[1];
    EXPECT_TRUE(fs::exists(f.chrome / "data_1"));
    EXPECT_TRUE(fs::is_empty(f.trash));
    for (const RunReceipt& run : f.runs()) EXPECT_TRUE(run.moved().empty()) << run.id;
}

// Undo puts back what the newest scheduled run moved, and only that.
TEST(AgentRun, UndoPutsBackTheNewestScheduledRun) {
    ScheduledHome f;
    auto r = f.agent({"tick"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_FALSE(fs::exists(f.chrome)) << r.out;
    // The first run a day earlier, so the two never share a second.
    auto runs = f.runs();
    ASSERT_EQ(runs.size(), 1u);
    RunReceipt first = runs[0];
    first.startedAt -= std::chrono::hours(24);
    first.finishedAt -= std::chrono::hours(24);
    ActionLog(f.support).save(first);

    makeFile(f.firefox / "entries/E1", 300'000);
    f.approveAndDue();
    r = f.agent({"tick"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_FALSE(fs::exists(f.firefox)) << r.out;
    runs = f.runs();
    ASSERT_EQ(runs.size(), 2u);
    ASSERT_NE(runs[0].id, first.id);

    r = f.agent({"undo-last-run"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "Undo of run " + runs[0].id + ": " + std::to_string(runs[0].moved().size()) + " of " +
                         std::to_string(runs[0].moved().size()) + " item(s) put back.\n");
    EXPECT_TRUE(fs::exists(f.firefox / "entries/E1"));
    EXPECT_FALSE(fs::exists(f.chrome));
    EXPECT_EQ(first.moved().size(), 1u);
}

// With the holding area on, a run moves into it rather than into the Trash, and undo puts back from it.
TEST(AgentRun, HoldingAreaTakesTheMovesWhenOn) {
    ScheduledHome f;
    TessetSettings settings;
    settings.holding.enabled = true;
    SettingsStore{f.support}.save(settings);
    auto r = f.agent({"tick"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fs::exists(f.chrome)) << r.out;
    EXPECT_TRUE(fs::is_empty(f.trash));
    const auto runs = f.runs();
    ASSERT_EQ(runs.size(), 1u);
    const auto moved = runs[0].moved();
    ASSERT_EQ(moved.size(), 1u) << r.out;
    ASSERT_TRUE(moved[0].trashedPath);
    const fs::path held = *moved[0].trashedPath;
    EXPECT_EQ(held.parent_path().filename(), "Holding");
    EXPECT_TRUE(fs::exists(held)) << held;

    r = f.agent({"undo-last-run"});
    EXPECT_EQ(r.out, "Undo of run " + runs[0].id + ": 1 of 1 item(s) put back.\n");
    EXPECT_TRUE(fs::exists(f.chrome / "data_1"));
    EXPECT_FALSE(fs::exists(held));
}

// A command whose output can't be written fails and says so.
// A folder variable that isn't a full path, or words a command word doesn't take, stop the agent
// before anything runs: with a run due, nothing moves, nothing is recorded and nothing is printed.
TEST(AgentRun, RelativeFoldersAndWordsACommandDoesntTakeAreRefused) {
    const std::string folderSentence = " must name a folder by its full path, starting with \"/\"; nothing was done.\n";
    const struct {
        std::vector<std::string> arguments;
        std::string variable, value;  // replaces the fixture's
        std::string said;             // the first line on the error output
    } cases[] = {
        {{"tick"}, "TESSET_HOME", "home", "TESSET_HOME" + folderSentence},
        {{}, "TESSET_HOME", "", "TESSET_HOME" + folderSentence},
        {{"tick"}, "TESSET_SUPPORT_DIR", "./support", "TESSET_SUPPORT_DIR" + folderSentence},
        {{"tick"}, "TESSET_TEST_TRASH_FOLDER", "", "TESSET_TEST_TRASH_FOLDER" + folderSentence},
        {{"tick", "--dry-run"}, "", "", "tick doesn't take --dry-run; nothing was done.\n"},
        {{"preview", "now"}, "", "", "preview doesn't take now; nothing was done.\n"},
        {{"former-launch-agent-plists", ".", "more"}, "", "", "former-launch-agent-plists doesn't take more; nothing was done.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        ScheduledHome f;
        std::vector<std::string> environment;
        for (const std::string& entry : f.environment())
            if (c.variable.empty() || !entry.starts_with(c.variable + "=")) environment.push_back(entry);
        if (!c.variable.empty()) environment.push_back(c.variable + "=" + c.value);
        const auto r = testing::runAgent(c.arguments, environment, f.dir.path());
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(r.err.starts_with(c.said)) << r.err;
        // Words out of place get the usage with them; a folder variable gets its one sentence.
        EXPECT_EQ(r.err.find("tesset-agent \u2014 ") != std::string::npos, c.variable.empty()) << r.err;
        EXPECT_TRUE(fs::exists(f.chrome / "data_1"));
        EXPECT_TRUE(fs::is_empty(f.trash));
        EXPECT_TRUE(f.runs().empty());
    }
}

TEST(AgentRun, OutputThatCantBeWrittenFails) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
    AgentFixture f;
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {"launch-agent-plist"}, {"launch-agent-plist-name"}, {"status"}, {"help"}}) {
        auto r = testing::runAgent(arguments, f.environment(), f.dir.path(), fs::path("/dev/full"));
        EXPECT_EQ(r.status, 1) << arguments[0];
        EXPECT_EQ(r.err, "The output couldn't be written.\n") << arguments[0];
    }
}

}  // namespace
}  // namespace tesset
