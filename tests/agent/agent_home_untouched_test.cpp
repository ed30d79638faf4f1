#include "core/foundation/process_runner.h"
#include "core/records/action_log.h"
#include "core/foundation/paths.h"
#include "tests/agent/agent_runner.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <string>

namespace tesset {
namespace {

namespace fs = std::filesystem;
using testing::AgentFixture;
using testing::makeFile;
using testing::writeText;

// Every entry below `root` with what a write would change: a file's size and times, a link's
// target; a folder by its name only (moving an item out of it changes its times).
std::map<std::string, std::string> state(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        struct stat st {};
        if (::lstat(entry.path().c_str(), &st) != 0) continue;
        std::string line = std::to_string(st.st_mode);
        if (!S_ISDIR(st.st_mode))
            line += " " + std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
                    std::to_string(st.st_mtim.tv_nsec) + " " + std::to_string(st.st_ctim.tv_sec) + "." +
                    std::to_string(st.st_ctim.tv_nsec);
        out[entry.path().string()] = line;
    }
    return out;
}

void git(const fs::path& folder, std::vector<std::string> arguments) {
    std::vector<std::string> all{"-C", folder.string(), "-c", "user.name=T", "-c", "user.email=t@example.invalid",
                                 "-c", "init.defaultBranch=main"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    const ProcessResult r = ProcessRunner().run("/usr/bin/git", all, std::nullopt, {{"GIT_CONFIG_NOSYSTEM", "1"}}, 30);
    ASSERT_TRUE(r.succeeded()) << r.errorOutput();
}

}  // namespace

// The agent's preview and its run ask the tools (npm for its cache, git about projects) and leave
// nothing of theirs in the home: afterwards every file there is as it was, but for the items moved.
TEST(AgentHome, PreviewAndTickChangeNothingInTheHomeButTheMovedItems) {
    AgentFixture f;
    makeFile(f.home / "Library/Caches/Google/Chrome/Default/Cache/Cache_Data/data_1", 400'000);
    makeFile(f.home / ".npm/_cacache/content-v2/sha512/ab/cd/0123", 300'000);
    writeText(f.home / ".npm/_cacache/index-v5/ab/cd/0123", "{}\n");
    const fs::path project = f.home / "Developer/web";
    writeText(project / "index.js", "console.log('hi');\n");
    writeText(project / ".gitignore", "node_modules/\n");
    makeFile(project / "node_modules/greet/index.js", 1000);
    git(project, {"init", "-q"});
    git(project, {"add", "-A"});
    git(project, {"commit", "-q", "-m", "First"});
    writeText(f.support / "schedule.json",
              R"({"enabled":true,"frequency":"daily","hour":2,"minute":0,"requirePower":false,)"
              R"("requiredIdleMinutes":0,"requireNoBuilds":false,)"
              R"("kinds":{"browsers":{"frequency":"everyRun","minimumAgeDays":0},)"
              R"("node":{"frequency":"everyRun","minimumAgeDays":0}}})");
    writeText(f.support / "schedule-state.json",
              R"({"automaticMovesApproved":true,"foldersNotAllowed":[],"kindLastMoved":{}})");
    const auto before = state(f.home);

    auto r = f.agent({"preview"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(state(f.home), before) << r.out;

    r = f.agent({"tick"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> moved;
    for (const RunReceipt& run : ActionLog(f.support).receipts())
        for (const MoveOutcome& o : run.moved()) moved.push_back(o.originalPath);
    ASSERT_FALSE(moved.empty()) << r.out;
    auto expected = before;
    std::erase_if(expected, [&](const auto& entry) {
        return std::any_of(moved.begin(), moved.end(),
                           [&](const std::string& item) { return Paths::isSameOrInside(entry.first, item); });
    });
    EXPECT_NE(expected.size(), before.size());
    EXPECT_EQ(state(f.home), expected) << r.out;
}

}  // namespace tesset
