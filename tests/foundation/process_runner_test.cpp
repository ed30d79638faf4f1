#include "core/foundation/process_runner.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <thread>

using namespace tesset;
using tesset::testing::TempDir;

namespace {

ProcessResult sh(const std::string& script, double timeout = 10,
                 const std::optional<std::filesystem::path>& directory = std::nullopt,
                 const Environment& environment = {}) {
    return ProcessRunner().run("/bin/sh", {"-c", script}, directory, environment, timeout);
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

TEST(ProcessRunner, ReportsExitStatusAndBothStreams) {
    struct Case {
        std::string script;
        int status;
        std::string stdoutBytes, stderrBytes, output;
    };
    const Case cases[] = {
        {"exit 0", 0, "", "", ""},
        {"echo out; echo err >&2; exit 3", 3, "out\n", "err\n", "out\n"},
        {"printf 'a\\377b'", 0, "a\xff" "b", "", "a\xEF\xBF\xBD" "b"},
        {"kill -9 $$", 9, "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        ProcessResult r = sh(c.script);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.stdoutBytes, c.stdoutBytes);
        EXPECT_EQ(r.stderrBytes, c.stderrBytes);
        EXPECT_EQ(r.output(), c.output);
        EXPECT_FALSE(r.timedOut);
        EXPECT_FALSE(r.launchFailed);
        EXPECT_TRUE(r.outputComplete);
        EXPECT_EQ(r.succeeded(), c.status == 0);
    }
}

TEST(ProcessRunner, LaunchFailureCarriesTheSystemsDescription) {
    TempDir dir;
    tesset::testing::writeText(dir / "plain", "#!/bin/sh\necho hi\n");
    ::chmod((dir / "plain").c_str(), 0644);
    struct Case {
        std::filesystem::path executable;
        std::optional<std::filesystem::path> directory;
        std::string message;
    };
    const Case cases[] = {
        {dir / "missing", std::nullopt, "No such file or directory"},
        {dir / "plain", std::nullopt, "Permission denied"},
        {"/bin/sh", dir / "no-such-folder", "No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.executable.string());
        ProcessResult r = ProcessRunner().run(c.executable, {"-c", "true"}, c.directory, {}, 5);
        EXPECT_TRUE(r.launchFailed);
        EXPECT_EQ(r.status, -1);
        EXPECT_EQ(r.errorOutput(), c.message);
        EXPECT_EQ(r.stdoutBytes, "");
        EXPECT_TRUE(r.outputComplete);
        EXPECT_FALSE(r.timedOut);
        EXPECT_FALSE(r.succeeded());
    }
}

TEST(ProcessRunner, RunsInTheFolderWithMergedEnvironment) {
    TempDir dir;
    ::setenv("TESSET_PROBE_REPLACED", "inherited", 1);
    ::setenv("TESSET_PROBE_KEPT", "kept", 1);
    ProcessResult r = sh("pwd; echo \"$TESSET_PROBE_REPLACED $TESSET_PROBE_KEPT $TESSET_PROBE_NEW\"", 10,
                         dir.path(), {{"TESSET_PROBE_REPLACED", "replaced"}, {"TESSET_PROBE_NEW", "new"}});
    EXPECT_EQ(r.output(), std::filesystem::canonical(dir.path()).string() + "\nreplaced kept new\n");
    EXPECT_STREQ(std::getenv("TESSET_PROBE_REPLACED"), "inherited");
    ::unsetenv("TESSET_PROBE_REPLACED");
    ::unsetenv("TESSET_PROBE_KEPT");
}

TEST(ProcessRunner, ChildGetsOnlyNullInputAndItsTwoPipes) {
    int stray = ::open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
    ASSERT_GE(stray, 3);
    ProcessResult r = sh("ls -m /proc/$$/fd; readlink /proc/$$/fd/0; read line; echo \"read=$?\"");
    ::close(stray);
    EXPECT_EQ(r.output(), "0, 1, 2\n/dev/null\nread=1\n");
}

TEST(ProcessRunner, DrainsLargeOutputOnBothPipesWithoutBlocking) {
    // Standard error is written only after standard output is finished: a reader that waited for
    // one stream before the other would deadlock here.
    ProcessResult r = sh("head -c 4000000 /dev/zero; head -c 3000000 /dev/zero >&2; echo end >&2", 30);
    EXPECT_TRUE(r.succeeded());
    EXPECT_EQ(r.stdoutBytes.size(), 4000000u);
    EXPECT_EQ(r.stderrBytes.size(), 3000004u);
}

// The script writes `ready` once it has done what must happen before the time-out: a missing
// marker means the machine was too busy to start the shell in time, so the call is tried again
// with a longer time-out (checked strictly once the marker is there).
template <typename Check>
void withShellReadyBeforeTimeOut(const TempDir& dir, const std::string& script, double timeout, Check check) {
    for (int attempt = 0;; ++attempt, timeout *= 2) {
        std::filesystem::remove(dir / "ready");
        auto start = std::chrono::steady_clock::now();
        ProcessResult r = sh(script, timeout, dir.path());
        double elapsed = secondsSince(start);
        if (!std::filesystem::exists(dir / "ready") && attempt < 4) continue;
        SCOPED_TRACE(timeout);
        check(r, elapsed, timeout);
        return;
    }
}

TEST(ProcessRunner, TimeOutSendsTerminateRequest) {
    TempDir dir;
    auto terminated = [](const ProcessResult& r, double elapsed, double timeout) {
        EXPECT_TRUE(r.timedOut);
        EXPECT_EQ(r.status, SIGTERM);
        EXPECT_TRUE(r.outputComplete);
        EXPECT_FALSE(r.succeeded());
        // Well before the 2-second wait that would follow a terminate request left unanswered.
        EXPECT_LT(elapsed, std::max(timeout, 0.0) + 1.9);
    };
    withShellReadyBeforeTimeOut(dir, "echo partial; : > ready; exec sleep 30", 0.3,
                                [&](const ProcessResult& r, double elapsed, double timeout) {
                                    terminated(r, elapsed, timeout);
                                    EXPECT_EQ(r.output(), "partial\n");
                                });
    for (double timeout : {0.0, -1.0}) {
        SCOPED_TRACE(timeout);
        auto start = std::chrono::steady_clock::now();
        ProcessResult r = sh("echo partial; exec sleep 30", timeout);
        terminated(r, secondsSince(start), timeout);
    }
}

TEST(ProcessRunner, ChildIgnoringTerminateIsKilledTwoSecondsLater) {
    TempDir dir;
    withShellReadyBeforeTimeOut(dir, "trap '' TERM; : > ready; exec sleep 30", 0.5,
                                [](const ProcessResult& r, double elapsed, double timeout) {
                                    EXPECT_TRUE(r.timedOut);
                                    EXPECT_EQ(r.status, SIGKILL);
                                    EXPECT_TRUE(r.outputComplete);
                                    EXPECT_GE(elapsed, timeout + 1.9);
                                    EXPECT_LT(elapsed, timeout + 4);
                                });
}

// True once the process has ended (gone, or a zombie nobody reaped yet), waiting at most `seconds`.
bool endsWithin(pid_t pid, double seconds) {
    auto start = std::chrono::steady_clock::now();
    while (secondsSince(start) < seconds) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) return true;
        auto close = line.rfind(')');
        if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

TEST(ProcessRunner, BackgroundGrandchildHoldingThePipeStopsTheDrainAfterTenSeconds) {
    TempDir dir;
    auto start = std::chrono::steady_clock::now();
    // The grandchild keeps writing after the shell is gone; it left the shell's group before the
    // shell ended (one in the group ends with the shell).
    ProcessResult r = sh("echo early; setsid sh -c ': > started; while :; do echo tick; sleep 0.1; done' & "
                         "echo $! > grandchild; while [ ! -e started ]; do sleep 0.01; done; exit 4",
                         10, dir.path());
    double elapsed = secondsSince(start);
    std::ifstream pidFile(dir / "grandchild");
    pid_t grandchild = 0;
    pidFile >> grandchild;
    ASSERT_GT(grandchild, 0);
    // Once the call stopped waiting, its pipes are closed: the writer dies of it rather than
    // filling a buffer nobody reads.
    bool ended = endsWithin(grandchild, 5);
    if (!ended) ::kill(grandchild, SIGKILL);
    EXPECT_TRUE(ended);
    EXPECT_EQ(r.status, 4);
    EXPECT_FALSE(r.outputComplete);
    EXPECT_EQ(r.stdoutBytes, "");
    EXPECT_FALSE(r.timedOut);
    EXPECT_FALSE(r.succeeded());
    EXPECT_GE(elapsed, 9.5);
    // Not waiting for the grandchild; the slack is for a busy machine.
    EXPECT_LT(elapsed, 15);
}

TEST(ProcessRunner, EachStreamStopsAtTheCap) {
    const size_t cap = 1 << 20;
    auto start = std::chrono::steady_clock::now();
    // The shell waits for both writers: what its group still runs ends with it.
    ProcessResult r = ProcessRunner(cap).run("/bin/sh", {"-c", "yes >&2 & yes; wait"}, std::nullopt, {}, 5);
    double elapsed = secondsSince(start);
    EXPECT_EQ(r.stdoutBytes.size(), cap);
    EXPECT_EQ(r.stderrBytes.size(), cap);
    EXPECT_EQ(r.stdoutBytes.substr(0, 4), "y\ny\n");
    EXPECT_FALSE(r.outputComplete);
    EXPECT_FALSE(r.succeeded());
    // Closing the full pipe ends the writers long before the time-out.
    EXPECT_FALSE(r.timedOut);
    EXPECT_LT(elapsed, 4.5);
    EXPECT_EQ(ProcessRunner::defaultMaximumStreamBytes, 64u * 1024 * 1024);
}

TEST(ProcessRunner, ParallelCallsKeepTheirOwnOutput) {
    std::vector<ProcessResult> results(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&results, i] { results[i] = sh("echo " + std::to_string(i) + "; exit " + std::to_string(i)); });
    for (auto& t : threads) t.join();
    for (size_t i = 0; i < results.size(); ++i) {
        EXPECT_EQ(results[i].output(), std::to_string(i) + "\n");
        EXPECT_EQ(results[i].status, static_cast<int>(i));
    }
}

namespace {

// The process group of a live process, or -1.
pid_t groupOf(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return -1;
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    std::string state;
    pid_t parent = 0, group = -1;
    rest >> state >> parent >> group;
    return group;
}

pid_t pidIn(const std::filesystem::path& file) {
    std::ifstream in(file);
    pid_t pid = 0;
    in >> pid;
    return pid;
}

}  // namespace

// What a tool starts in its group ends with the call, whether the tool ended or timed out; and a
// tool whose caller is killed dies with it.
TEST(ProcessRunner, TheToolsGroupEndsWithTheCall) {
    TempDir dir;
    // The background sleeper holds no pipe of ours, so nothing but the group's end ends it.
    const std::string sleeper = "sleep 300 >/dev/null 2>&1 & echo $! > sleeper; ";
    auto endsSoon = [&](const std::filesystem::path& file) {
        const pid_t pid = pidIn(file);
        ASSERT_GT(pid, 0);
        const bool ended = endsWithin(pid, 30);
        if (!ended) ::kill(pid, SIGKILL);
        EXPECT_TRUE(ended) << file;
    };
    EXPECT_EQ(sh(sleeper + "echo $$ > tool; exit 0", 60, dir.path()).status, 0);
    endsSoon(dir / "sleeper");
    withShellReadyBeforeTimeOut(dir, sleeper + ": > ready; exec sleep 300", 0.3,
                                [](const ProcessResult& r, double, double) { EXPECT_TRUE(r.timedOut); });
    endsSoon(dir / "sleeper");

    // Killed while the tool runs: the tool, the leader of a group of its own, ends too. (What the
    // tool started itself is the tool's to end then: nobody is left to end the group.)
    std::filesystem::remove(dir / "ready");
    const pid_t caller = ::fork();
    ASSERT_GE(caller, 0);
    if (caller == 0) {
        sh("echo $$ > tool; : > ready; exec sleep 300", std::numeric_limits<double>::infinity(), dir.path());
        ::_exit(0);
    }
    for (int i = 0; i < 3000 && !std::filesystem::exists(dir / "ready"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const pid_t tool = pidIn(dir / "tool");
    EXPECT_EQ(groupOf(tool), tool);
    ::kill(caller, SIGKILL);
    ::waitpid(caller, nullptr, 0);
    endsSoon(dir / "tool");
}
