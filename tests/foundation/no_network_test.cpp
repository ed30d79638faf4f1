#include "core/foundation/no_network.h"
#include "core/foundation/process_runner.h"
#include "tests/support/fake_runner.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>

using namespace tesset;
using tesset::testing::FakeRunner;
using tesset::testing::runInChild;
using tesset::testing::TempDir;

namespace {

// Started with TESSET_SOCKET_PROBE set, this test program is a tiny tool that tries to open sockets
// and prints what happened, before any test runs.
std::string trySocket(int family) {
    int fd = ::socket(family, SOCK_STREAM, 0);
    if (fd >= 0) {
        ::close(fd);
        return "ok";
    }
    return errno == EPERM ? "refused" : "failed";
}
const bool socketProbe = [] {
    if (!std::getenv("TESSET_SOCKET_PROBE")) return false;
    std::printf("inet:%s inet6:%s unix:%s\n", trySocket(AF_INET).c_str(), trySocket(AF_INET6).c_str(),
                trySocket(AF_UNIX).c_str());
    std::fflush(stdout);
    ::_exit(0);
}();

const std::filesystem::path& thisProgram() {
    static const std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe");
    return path;
}

const std::string lockedProbe = "inet:refused inet6:refused unix:ok\n";

int seccompFilterCount() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Seccomp_filters:", 0) == 0) return std::stoi(line.substr(16));
    return -1;
}

}  // namespace

TEST(NoNetwork, LockDownCutsOffTheProcessAndItsChildrenForGood) {
    int code = runInChild([] {
        if (NoNetwork::isLockedDown() || NoNetwork::isRefusedByMacOS()) return 10;
        if (NoNetwork::lockDown()) return 11;
        if (!NoNetwork::isLockedDown()) return 12;
        int filters = seccompFilterCount();
        if (NoNetwork::lockDown()) return 13;  // second call: nothing installed again
        if (seccompFilterCount() != filters) return 14;
        if (!NoNetwork::isRefusedByMacOS()) return 15;
        if (trySocket(AF_INET6) != "refused" || trySocket(AF_PACKET) != "refused") return 16;
        if (trySocket(AF_UNIX) != "ok") return 17;
        // The same with the flag bits the C library adds and high bits the kernel ignores.
        if (::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0) >= 0 || errno != EPERM) return 18;
        if (::syscall(SYS_socket, 0x100000000L | AF_INET, SOCK_STREAM, 0) >= 0 || errno != EPERM) return 19;
        ProcessResult child = ProcessRunner().run(thisProgram(), {}, std::nullopt, {{"TESSET_SOCKET_PROBE", "1"}}, 10);
        if (child.output() != lockedProbe) return 20;
        return 0;
    });
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(NoNetwork::isRefusedByMacOS());  // the parent stays as it was
}

TEST(NoNetwork, WrapperRunsOnlyTheToolWithoutNetwork) {
    ProcessRunner runner;
    Environment probe{{"TESSET_SOCKET_PROBE", "1"}};
    // Unwrapped the probe can open a network socket, so a refusal below is the wrapper's doing.
    EXPECT_EQ(runner.run(thisProgram(), {}, std::nullopt, probe, 10).output().substr(0, 8), "inet:ok ");
    ProcessResult wrapped = NoNetwork::run(runner, thisProgram(), {}, std::nullopt, probe, 10, false);
    EXPECT_TRUE(wrapped.succeeded()) << wrapped.errorOutput();
    EXPECT_EQ(wrapped.output(), lockedProbe);
    EXPECT_FALSE(NoNetwork::isRefusedByMacOS());

    struct Case {
        std::vector<std::string> arguments;
        int status;
    };
    const Case refusals[] = {
        {{"-p", std::string(NoNetwork::profile)}, 64},
        {{"-x", std::string(NoNetwork::profile), "/bin/true"}, 64},
        {{"-p", "(version 1)(allow default)", "/bin/true"}, 64},
        {{"-p", std::string(NoNetwork::profile), "/no/such/tool"}, 127},
    };
    for (const auto& c : refusals) {
        ProcessResult r = runner.run(NoNetwork::sandboxExec(), c.arguments, 10);
        EXPECT_EQ(r.status, c.status) << c.arguments[0] << " " << c.arguments.size();
        EXPECT_FALSE(r.errorOutput().empty());
    }
}

TEST(NoNetwork, RunPassesQuietEnvironmentAndWrapperArgumentShape) {
    FakeRunner fake;
    const std::filesystem::path tool = "/opt/tools/brew";
    std::vector<std::string> wrapped{"-p", std::string(NoNetwork::profile), tool.string(), "--cache", "x"};
    fake.answer(NoNetwork::sandboxExec(), wrapped, FakeRunner::ok("/cache\n"));
    fake.answer(tool, {"--cache", "x"}, FakeRunner::ok("direct\n"));
    Environment callers{{"HOMEBREW_NO_ANALYTICS", "0"}, {"EXTRA", "yes"}};

    ProcessResult viaWrapper =
        NoNetwork::run(fake, tool, {"--cache", "x"}, std::filesystem::path("/work"), callers, 20, false);
    ProcessResult direct = NoNetwork::run(fake, tool, {"--cache", "x"}, std::nullopt, callers, 20, true);
    EXPECT_EQ(viaWrapper, FakeRunner::ok("/cache\n"));
    EXPECT_EQ(direct, FakeRunner::ok("direct\n"));

    auto calls = fake.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].executable, NoNetwork::sandboxExec());
    EXPECT_EQ(calls[0].arguments, wrapped);
    EXPECT_EQ(calls[0].currentDirectory, std::filesystem::path("/work"));
    EXPECT_EQ(calls[0].timeout, 20);
    Environment expected = NoNetwork::quiet();
    expected["HOMEBREW_NO_ANALYTICS"] = "0";
    expected["EXTRA"] = "yes";
    EXPECT_EQ(calls[0].environment, expected);
    EXPECT_EQ(NoNetwork::quiet().size(), 6u);
    EXPECT_EQ(calls[1].executable, tool);
    EXPECT_EQ(calls[1].environment, expected);
}

TEST(NoNetwork, MissingWrapperMeansTheToolIsNotStarted) {
    TempDir dir;
    FakeRunner fake;
    fake.answerAny("/opt/tools/npm", FakeRunner::ok("/cache\n"));
    ProcessResult r =
        NoNetwork::run(fake, "/opt/tools/npm", {"config"}, std::nullopt, {}, 20, false, dir / "no-wrapper");
    EXPECT_TRUE(r.launchFailed);
    EXPECT_EQ(r.status, -1);
    EXPECT_FALSE(r.succeeded());
    EXPECT_FALSE(r.errorOutput().empty());
    EXPECT_TRUE(fake.calls().empty());
}

TEST(NoNetwork, ReportsTheLockStateWhenAsked) {
    TempDir dir;
    const auto report = dir / "report";
    struct Case {
        const char* name;
        bool lock;
        std::optional<std::string> failure;
        std::string target;  // TESSET_REPORT_NETWORK; empty: unset
        bool quit;
        int exitCode;                        // 0 when reportIfAsked ended the process, else 5
        std::optional<std::string> written;  // what the report file holds afterwards
    };
    const Case cases[] = {
        {"locked", true, std::nullopt, report.string(), false, 5, "refused by macOS"},
        {"failed", false, "no filter here", report.string(), true, 0, "allowed (no filter here)"},
        {"unlocked", false, std::nullopt, report.string(), false, 5, "allowed"},
        {"quit without report", false, std::nullopt, "", true, 5, std::nullopt},
        {"relative path", false, std::nullopt, "report", true, 5, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(report);
        int code = runInChild([&] {
            if (c.lock && NoNetwork::lockDown()) return 9;
            if (::chdir(dir.path().c_str()) != 0) return 8;
            if (!c.target.empty()) ::setenv("TESSET_REPORT_NETWORK", c.target.c_str(), 1);
            if (c.quit) ::setenv("TESSET_REPORT_NETWORK_QUIT", "", 1);
            NoNetwork::reportIfAsked(c.failure);
            return 5;
        });
        EXPECT_EQ(code, c.exitCode);
        if (c.written) {
            EXPECT_EQ(tesset::testing::readText(report), *c.written);
        } else {
            EXPECT_FALSE(std::filesystem::exists(report));
        }
    }
}

TEST(NoNetwork, ReportReplacesALinkInsteadOfWritingThroughIt) {
    TempDir dir;
    tesset::testing::writeText(dir / "precious", "keep");
    tesset::testing::makeSymlink(dir / "precious", dir / "report");
    int code = runInChild([&] {
        ::setenv("TESSET_REPORT_NETWORK", (dir / "report").c_str(), 1);
        NoNetwork::reportIfAsked(std::nullopt);
        return 0;
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(tesset::testing::readText(dir / "precious"), "keep");
    EXPECT_FALSE(std::filesystem::is_symlink(dir / "report"));
    EXPECT_EQ(tesset::testing::readText(dir / "report"), "allowed");
}
