// The agent when the machine fails under it: no thread to be had, a run lock that can't be made,
// an undo while a run is under way.
#include "core/records/action_log.h"
#include "core/records/provisional_receipt.h"
#include "core/schedule/schedule_store.h"
#include "tests/agent/agent_runner.h"
#include "tests/support/child_process.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/resource.h>
#include <unistd.h>

namespace tesset {
namespace {

namespace fs = std::filesystem;
using testing::AgentFixture;
using testing::lines;
using testing::runAgent;

std::string withoutStamp(const std::string& line) { return line.size() > 21 ? line.substr(21) : line; }

TEST(AgentFailures, ATickWithNoThreadToBeHadEndsNormally) {
    AgentFixture f;
    f.scheduleOnAndDue();
    testing::makeFile(f.home / "Library/Caches/com.example.app/cache.db", 5000);
    // As another user, a copy in the test root: the build tree may lie in a folder only root can enter.
    std::optional<fs::path> program;
    if (testing::canSwitchUser()) {
        program = testing::copyProgram(testing::agentProgram(), f.dir / "tesset-agent");
        for (const auto& entry : fs::recursive_directory_iterator(f.dir.path()))
            (void)!::lchown(entry.path().c_str(), 65534, 65534);
        (void)!::chown(f.dir.path().c_str(), 65534, 65534);
    }
    auto environment = f.environment();
    // The leak check at exit needs a thread of its own.
    environment.push_back("ASAN_OPTIONS=detect_leaks=0");
    auto r = runAgent({}, environment, f.dir.path(), std::nullopt, [] {
        if (testing::canSwitchUser()) {
            ::setgroups(0, nullptr);
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) return false;
        }
        const struct rlimit one = {1, 1};
        return ::setrlimit(RLIMIT_NPROC, &one) == 0;
    }, program);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const auto l = lines(r.out);
    ASSERT_FALSE(l.empty()) << r.out;
    EXPECT_TRUE(withoutStamp(l[0]).starts_with("Dry run: would move ")) << r.out;
}

TEST(AgentFailures, ARunLockThatCantBeMadeIsNotAnotherRun) {
    AgentFixture f;
    f.scheduleOnAndDue();
    testing::makeFolder(f.support / "run.lock");  // a folder where the lock file should be
    const std::string sentence =
        "Mivane couldn't make its run lock \"" + (f.support / "run.lock").string() + "\" (Is a directory)";
    auto r = f.agent({});
    ASSERT_FALSE(lines(r.out).empty()) << r.out;
    EXPECT_EQ(withoutStamp(lines(r.out)[0]), sentence + ", so nothing was moved.");

    f.movedCaches("20261216-020000-abcdef");
    r = f.agent({"undo-last-run"});
    EXPECT_EQ(r.out, "Undo of run 20261216-020000-abcdef: 0 of 1 item(s) put back.\n"
                     "  not put back: Caches \u2014 " + sentence + ", so nothing was put back.\n");
}

// The most recent scheduled run is still under way and has moved nothing yet.
TEST(AgentFailures, UndoDuringARunSaysARunIsInProgress) {
    AgentFixture f;
    const auto r = f.whileRunLockHeld([&] { return f.agent({"undo-last-run"}); }, [&] {
        RunReceipt header = f.movedCaches("20261216-020000-underw", false);
        const MoveOutcome planned = header.outcomes[0];
        header.outcomes.clear();
        ProvisionalReceipt journal(ActionLog(f.support), header);
        (void)journal.intend(0, planned, std::nullopt, header.startedAt);
        return true;
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Undo of run 20261216-020000-underw: 0 of 0 item(s) put back.\n"
                     "  A run is in progress. Try again in a moment.\n");
}

}  // namespace
}  // namespace tesset
