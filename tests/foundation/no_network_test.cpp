/*
 * Tests the network lock from the inside: a process tries several kinds of socket and the outcomes
 * are joined into one line of text that can be compared. The test program also serves as the probe
 * tool, so a child process or a wrapped tool is judged by the same code as the locked process
 * itself. Steps that lock a process or change its environment or directory go through runInChild,
 * which leaves the test process unlocked for later tests. Other tests use FakeRunner to inspect
 * what is handed to the runner, and temporary folders to check the written report.
 */
#include "core/foundation/no_network.h"
#include "core/foundation/process_runner.h"
#include "tests/support/fake_runner.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/io_uring.h>
#include <linux/vm_sockets.h>
#include <netinet/in.h>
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

// "ok" when the socket opened (and, given a port, connected to 127.0.0.1 or ::1), "refused" when
// the lock said no, "failed" for any other reason.
std::string verdict(int result) {
    if (result >= 0) return "ok";
    // Reads errno, so it must be called before another failing call replaces the value. EPERM and
    // ENOSYS both count as a refusal, while ECONNREFUSED, for instance, gives "failed".
    return errno == EPERM || errno == ENOSYS ? "refused" : "failed";
}
// With the default port 0 it stops after opening, so "ok" then says only that the family can be
// opened. Families other than IPv4 and IPv6 ignore the port.
std::string trySocket(int family, int port = 0) {
    int fd = ::socket(family, SOCK_STREAM, 0);
    if (fd < 0) return verdict(fd);
    int result = 0;
    if (port && family == AF_INET) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } else if (port && family == AF_INET6) {
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(static_cast<uint16_t>(port));
        address.sin6_addr = in6addr_loopback;
        result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    }
    ::close(fd);
    return verdict(result);
}
// io_uring can open and connect a socket without socket(); refusing its setup shuts that door.
std::string tryRing() {
    // Zeroed because the kernel rejects a setup whose reserved fields are set.
    io_uring_params params{};
    long fd = ::syscall(SYS_io_uring_setup, 4, &params);
    if (fd >= 0) ::close(static_cast<int>(fd));
    // The verdict is taken here because the next system call may overwrite errno.
    std::string setup = verdict(static_cast<int>(fd));
    // Descriptor -1 is no ring, so a kernel that receives this call answers EBADF, which counts as
    // "open". A blocked call fails with EPERM or ENOSYS instead, giving "refused,refused" under
    // the lock.
    long entered = ::syscall(SYS_io_uring_enter, -1, 1, 0, 0, nullptr, 0);
    return setup + "," + (entered < 0 && errno == EBADF ? "open" : verdict(static_cast<int>(entered)));
}
// Linux itself does not support an AF_INET pair and reports that with another error, so "refused"
// here points to the lock and not to the missing support.
std::string tryPair(int family) {
    int fds[2];
    int result = ::socketpair(family, SOCK_STREAM, 0, fds);
    if (result == 0) {
        ::close(fds[0]);
        ::close(fds[1]);
    }
    return verdict(result);
}
// Order, spacing and the final newline must stay in step with lockedProbe, which is compared as a
// whole string. The UNIX entries are the counterpart to the rest: local sockets must keep working
// under the lock.
std::string probe(int port) {
    return "inet:" + trySocket(AF_INET, port) + " inet6:" + trySocket(AF_INET6, port) +
           " vsock:" + trySocket(AF_VSOCK) + " packet:" + trySocket(AF_PACKET) + " netlink:" +
           trySocket(AF_NETLINK) + " uring:" + tryRing() + " inetpair:" + tryPair(AF_INET) +
           " unix:" + trySocket(AF_UNIX) + " unixpair:" + tryPair(AF_UNIX) + "\n";
}

// Started with TESSET_SOCKET_PROBE=<port> set, this test program is a tiny tool that tries to
// reach a listener on that port and prints what happened, before any test runs.
const bool socketProbe = [] {
    const char* port = std::getenv("TESSET_SOCKET_PROBE");
    if (!port) return false;
    // atoi turns text that is not a number into 0, and the probe then opens sockets without
    // connecting.
    std::printf("%s", probe(std::atoi(port)).c_str());
    // _exit skips the flushing of stdio buffers, so without this the output could be lost when
    // stdout is a pipe.
    std::fflush(stdout);
    ::_exit(0);
}();

// The link is resolved once and kept, so later calls return the same path without touching /proc
// again.
const std::filesystem::path& thisProgram() {
    static const std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe");
    return path;
}

// The lock acts before the kernel looks at the family, so inet6 reads "refused" even on a machine
// without IPv6.
const std::string lockedProbe =
    "inet:refused inet6:refused vsock:refused packet:refused netlink:refused uring:refused,refused "
    "inetpair:refused unix:ok unixpair:ok\n";

// A listener on 127.0.0.1 (and ::1 on the same port where the machine has it); its port.
struct Listener {
    int v4 = -1;
    int v6 = -1;
    // Stays 0 unless the IPv4 socket was bound, is listening and could tell its port, so callers
    // check it before relying on the listener.
    int port = 0;
    Listener() {
        // Close-on-exec keeps the listening sockets out of started tools, which therefore have to
        // make their own connection.
        v4 = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // The address still has port 0, so the kernel picks a free one and getsockname reads it
        // back. Nothing calls accept: the backlog lets the kernel complete the connections by
        // itself.
        if (v4 < 0 || ::bind(v4, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(v4, 16) != 0 || ::getsockname(v4, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port = ntohs(address.sin_port);
        v6 = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in6 address6{};
        address6.sin6_family = AF_INET6;
        // Already in network byte order, so it is copied without htons.
        address6.sin6_port = address.sin_port;
        address6.sin6_addr = in6addr_loopback;
        if (v6 >= 0 && (::bind(v6, reinterpret_cast<sockaddr*>(&address6), sizeof address6) != 0 ||
                        ::listen(v6, 16) != 0)) {
            ::close(v6);
            // Marks the closed socket as gone, or the destructor would close the same number
            // again.
            v6 = -1;
        }
    }
    ~Listener() {
        if (v4 >= 0) ::close(v4);
        if (v6 >= 0) ::close(v6);
    }
};

int seccompFilterCount() {
    std::ifstream status("/proc/self/status");
    std::string line;
    // The label is 16 characters long, so substr(16) starts right after the colon and stoi skips
    // the blank before the number. The result is -1 when there is no such line.
    while (std::getline(status, line))
        if (line.rfind("Seccomp_filters:", 0) == 0) return std::stoi(line.substr(16));
    return -1;
}

}  // namespace

TEST(NoNetwork, LockDownCutsOffTheProcessAndItsChildrenForGood) {
    // A seccomp filter cannot be removed once installed, hence the child process. Each step
    // returns its own code, so a failing test shows which step went wrong.
    int code = runInChild([] {
        Listener listener;
        if (listener.port == 0) return 9;
        if (trySocket(AF_INET, listener.port) != "ok") return 8;  // reachable before the lock
        if (NoNetwork::isLockedDown() || NoNetwork::isRefusedByMacOS()) return 10;
        // A result that tests true is a failure, so the success path goes on.
        if (NoNetwork::lockDown()) return 11;
        if (!NoNetwork::isLockedDown()) return 12;
        int filters = seccompFilterCount();
        if (NoNetwork::lockDown()) return 13;  // second call: nothing installed again
        if (seccompFilterCount() != filters) return 14;
        if (!NoNetwork::isRefusedByMacOS()) return 15;
        if (probe(listener.port) != lockedProbe) return 16;
        // The same with the flag bits the C library adds and high bits the kernel ignores.
        if (::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0) >= 0 || errno != EPERM) return 18;
        // The value is 0x100000002, whose low 32 bits are 2, which is AF_INET. A filter that
        // compared all 64 bits would let this call through.
        if (::syscall(SYS_socket, 0x100000000L | AF_INET, SOCK_STREAM, 0) >= 0 || errno != EPERM) return 19;
        // The filter is inherited across fork and exec, so a tool started by a plain runner must
        // print the same line as the locked process.
        ProcessResult child = ProcessRunner().run(thisProgram(), {}, std::nullopt,
                                                  {{"TESSET_SOCKET_PROBE", std::to_string(listener.port)}}, 10);
        if (child.output() != lockedProbe) return 20;
        return 0;
    });
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(NoNetwork::isRefusedByMacOS());  // the parent stays as it was
}

TEST(NoNetwork, WrapperRunsOnlyTheToolWithoutNetwork) {
    ProcessRunner runner;
    Listener listener;
    ASSERT_NE(listener.port, 0);
    Environment probe{{"TESSET_SOCKET_PROBE", std::to_string(listener.port)}};
    // Unwrapped the probe can open a network socket, so a refusal below is the wrapper's doing.
    EXPECT_EQ(runner.run(thisProgram(), {}, std::nullopt, probe, 10).output().substr(0, 8), "inet:ok ");
    // The final false says this process is not locked, which sends the tool through the wrapper.
    // The fake runner test below shows true starting the tool directly.
    ProcessResult wrapped = NoNetwork::run(runner, thisProgram(), {}, std::nullopt, probe, 10, false);
    EXPECT_TRUE(wrapped.succeeded()) << wrapped.errorOutput();
    EXPECT_EQ(wrapped.output(), lockedProbe);
    EXPECT_FALSE(NoNetwork::isRefusedByMacOS());

    struct Case {
        std::vector<std::string> arguments;
        int status;
    };
    // The wrapper is started directly here. It answers 64 when the tool is left out, the flag is
    // not -p or the profile text differs from its own, and 127 when the named tool does not exist.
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
    // The wrapper expects the flag, the profile, the tool and then the tool's own arguments, in
    // that order.
    std::vector<std::string> wrapped{"-p", std::string(NoNetwork::profile), tool.string(), "--cache", "x"};
    fake.answer(NoNetwork::sandboxExec(), wrapped, FakeRunner::ok("/cache\n"));
    fake.answer(tool, {"--cache", "x"}, FakeRunner::ok("direct\n"));
    Environment callers{{"HOMEBREW_NO_ANALYTICS", "0"}, {"EXTRA", "yes"}};

    ProcessResult viaWrapper =
        NoNetwork::run(fake, tool, {"--cache", "x"}, std::filesystem::path("/work"), callers, 20, false);
    // Differs from the call above in the last argument and the directory. The tool runs directly
    // but still gets the quiet environment.
    ProcessResult direct = NoNetwork::run(fake, tool, {"--cache", "x"}, std::nullopt, callers, 20, true);
    EXPECT_EQ(viaWrapper, FakeRunner::ok("/cache\n"));
    EXPECT_EQ(direct, FakeRunner::ok("direct\n"));

    auto calls = fake.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].executable, NoNetwork::sandboxExec());
    EXPECT_EQ(calls[0].arguments, wrapped);
    EXPECT_EQ(calls[0].currentDirectory, std::filesystem::path("/work"));
    EXPECT_EQ(calls[0].timeout, 20);
    // The caller's values are laid over the quiet ones and win: HOMEBREW_NO_ANALYTICS must arrive
    // as "0".
    Environment expected = NoNetwork::quiet();
    expected["HOMEBREW_NO_ANALYTICS"] = "0";
    expected["EXTRA"] = "yes";
    EXPECT_EQ(calls[0].environment, expected);
    EXPECT_EQ(NoNetwork::quiet().size(), 8u);
    EXPECT_EQ(calls[1].executable, tool);
    EXPECT_EQ(calls[1].environment, expected);
}

TEST(NoNetwork, MissingWrapperMeansTheToolIsNotStarted) {
    TempDir dir;
    FakeRunner fake;
    // The tool has an answer ready, so falling back to a direct start would show up as a success
    // and a recorded call.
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
        // Codes 9 and 8 mean that the setup in the child failed.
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
        // Clears the report of the previous case, which would otherwise pass for a new one.
        std::filesystem::remove(report);
        int code = runInChild([&] {
            if (c.lock && NoNetwork::lockDown()) return 9;
            // Makes the relative target "report" point at the very file checked below, so
            // accepting a relative path would be noticed.
            if (::chdir(dir.path().c_str()) != 0) return 8;
            if (!c.target.empty()) ::setenv("TESSET_REPORT_NETWORK", c.target.c_str(), 1);
            if (c.quit) ::setenv("TESSET_REPORT_NETWORK_QUIT", "", 1);
            // Asking to quit has an effect only together with a usable report path: the last two
            // cases ask for it and still return here.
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
    // Writing through the link would turn this text into "allowed".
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
