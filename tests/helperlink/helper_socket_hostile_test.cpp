#include "core/helperlink/helper_wire.h"
#include "platform/unix_socket.h"
#include "tests/helperlink/serving_fixture.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <netinet/in.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/wait.h>

using namespace tesset;
using namespace tesset::testing;
using platform::UnixSocket::Clock;

namespace {

// A loopback TCP socket whose peer never reads, its buffers full and set to linger: the release of
// its last copy waits up to `seconds`, or until the peer goes.
struct LingeringSocket {
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int peer = -1;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);

    explicit LingeringSocket(int seconds) {
        const int small = 4096;
        ::setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 1) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
            ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            return;
        }
        peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        ::fcntl(fd, F_SETFL, O_NONBLOCK);
        const std::string junk(65536, 'x');
        while (::send(fd, junk.data(), junk.size(), MSG_NOSIGNAL) > 0) {
        }
        const linger lingering{1, seconds};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &lingering, sizeof lingering);
    }
    bool ok() const { return peer >= 0; }
    // Sends `bytes` over `connection` with this socket attached, then closes this copy of it.
    bool passOver(int connection, const std::string& bytes) {
        const bool sent = sendWithDescriptor(connection, bytes, fd);
        ::close(fd);
        fd = -1;
        return sent;
    }
    // The peer goes: a release waiting for it ends.
    void release() {
        for (int* end : {&peer, &listener}) {
            if (*end >= 0) ::close(*end);
            *end = -1;
        }
    }
    ~LingeringSocket() {
        release();
        if (fd >= 0) ::close(fd);
    }
};

// A server in a process of its own, so that its memory can be read from /proc. It accepts every
// peer and answers each frame with the version reply.
struct ServerProcess {
    TempDir dir{"sockp"};
    std::string path = (dir / "socket").string();
    pid_t pid = -1;

    explicit ServerProcess(Server::Limits limits) {
        std::string problem;
        auto server = Server::listen(path, problem);
        if (!server) {
            ADD_FAILURE() << problem;
            return;
        }
        pid = ::fork();
        if (pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            static const std::atomic<bool> never{false};
            server->run([](const auto&) { return true; },
                        [](const auto&, const std::string&) { return std::optional(HelperWire::versionReply("3")); },
                        never, limits);
            ::_exit(0);
        }
    }
    ~ServerProcess() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    HelperClient client(double timeout) const {
        return HelperClient(timeout, HelperClient::socketConnections(path, ::geteuid()));
    }
    // Its resident memory in KiB, as the kernel counts it.
    int64_t residentKiB() const {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6));
        }
        return -1;
    }
};

}  // namespace

TEST(HelperSocketHostileTest, APassedLingeringSocketHoldsNoOneUp) {
    Serving server({.frameDeadline = std::chrono::seconds(600)});
    const std::string request = framed(HelperWire::request("versionWithReply:", {}));
    // Sixty seconds of linger, where the release of either socket would hold the server up.
    LingeringSocket withRequest(60), afterIt(60);
    ASSERT_TRUE(withRequest.ok() && afterIt.ok());
    const int first = server.connectRaw();
    const int second = server.connectRaw();
    ASSERT_TRUE(first >= 0 && second >= 0);
    // One comes with the request; the other after a request was answered, on a connection then closed.
    ASSERT_TRUE(withRequest.passOver(first, request));
    ASSERT_EQ(::send(second, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    platform::UnixSocket::Connection answered(second);
    std::string reply;
    ASSERT_EQ(answered.receive(reply, Clock::now() + std::chrono::seconds(10)),
              platform::UnixSocket::Connection::Outcome::frame);
    ASSERT_TRUE(afterIt.passOver(second, "x"));
    answered.close();

    EXPECT_TRUE(endsUnanswered(first, std::chrono::seconds(10)));
    ::close(first);
    // Still serving at once, and it stops when told.
    EXPECT_EQ(server.client(10).version(), "3");
    EXPECT_TRUE(server.stopsWithin(std::chrono::seconds(10)));
    EXPECT_EQ(server.handled, 2);  // the second caller's request, then the good caller's
}

TEST(HelperSocketHostileTest, CallersThatNeverReadHoldNoOneUp) {
    Serving server({.frameDeadline = std::chrono::seconds(600)});
    server.big = 2 * 1024 * 1024;  // far more than a socket's buffers take
    int ready[2], done[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(done, O_CLOEXEC), 0);
    const std::string request = framed("big");
    const pid_t child = ::fork();
    if (child == 0) {
        // Twenty callers in a process of their own ask for a large reply and read none of it.
        ::close(done[1]);
        int callers[20];
        for (int& fd : callers) {
            fd = rawConnection(server.path);
            if (fd < 0 || ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
                ::_exit(2);
            }
        }
        const char one = 1;
        if (::write(ready[1], &one, 1) != 1) ::_exit(3);
        pollfd until{done[0], POLLIN, 0};
        ::poll(&until, 1, 120'000);  // until the test is done, and no longer
        ::_exit(0);
    }
    ASSERT_GT(child, 0);
    ::close(ready[1]);
    ::close(done[0]);
    pollfd sent{ready[0], POLLIN, 0};
    EXPECT_EQ(::poll(&sent, 1, 30'000), 1);

    EXPECT_EQ(server.client(10).version(), "3");
    EXPECT_EQ(server.handled, 21);  // every one of them was handled, none holds a worker
    ::close(done[1]);
    ::close(ready[0]);
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(HelperSocketHostileTest, AFloodOfLargeAnnouncedRequestsKeepsTheServerSmall) {
    const size_t requestBytes = 1536 * 1024;
    ServerProcess server({.frameDeadline = std::chrono::seconds(600), .requestBytes = requestBytes});
    ASSERT_GT(server.pid, 0);
    ASSERT_EQ(server.client(30).version(), "3");
    const int64_t before = server.residentKiB();
    ASSERT_GT(before, 0);

    // Thirty callers announce the largest request and send all but its last byte, as fast as the
    // server takes them; all together that is 45 MiB.
    std::vector<int> callers;
    std::vector<size_t> sent;
    std::string bytes = framed(std::string(requestBytes, '{'));
    bytes.pop_back();
    for (int i = 0; i < 30; ++i) {
        const int fd = rawConnection(server.path);
        ASSERT_GE(fd, 0);
        ::fcntl(fd, F_SETFL, O_NONBLOCK);
        callers.push_back(fd);
        sent.push_back(0);
    }
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    for (;;) {
        std::vector<pollfd> writable;
        for (size_t i = 0; i < callers.size(); ++i) {
            ssize_t done;
            while (sent[i] < bytes.size() &&
                   (done = ::send(callers[i], bytes.data() + sent[i], bytes.size() - sent[i], MSG_NOSIGNAL)) > 0) {
                sent[i] += static_cast<size_t>(done);
            }
            if (sent[i] < bytes.size()) writable.push_back({callers[i], POLLOUT, 0});
        }
        // Done once the server takes nothing more for a while.
        if (writable.empty() || Clock::now() >= deadline || ::poll(writable.data(), writable.size(), 1000) <= 0) break;
    }
    const int64_t grown = server.residentKiB() - before;
    size_t delivered = 0;
    for (size_t count : sent) delivered += count;
    // The allowance for large requests (8 MiB) and a first piece of each, with room for the
    // allocator's and the sanitizers' own share; every byte read would be 45 MiB.
    EXPECT_LT(grown, 20 * 1024) << "grew by " << grown << " KiB with " << delivered << " bytes delivered";
    EXPECT_EQ(server.client(10).version(), "3");
    for (int fd : callers) ::close(fd);
}

TEST(HelperSocketHostileTest, WithoutAPidfdEachProcessIsPinnedByItsStartTime) {
    for (const bool kernelPidfd : {true, false}) {
        SCOPED_TRACE(kernelPidfd ? "pidfd" : "start time");
        Serving server({.kernelPidfd = kernelPidfd}, false);
        // A caller that sent its request and ended before it was accepted: nobody is at its pid.
        const std::string request = framed(HelperWire::request("versionWithReply:", {}));
        const pid_t child = ::fork();
        if (child == 0) {
            const int fd = rawConnection(server.path);
            ::_exit(fd >= 0 && ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())
                        ? 0
                        : 1);
        }
        ASSERT_GT(child, 0);
        int status = -1;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        server.start({.kernelPidfd = kernelPidfd});
        EXPECT_EQ(server.client(10).version(), "3");
        EXPECT_EQ(server.handled, 1);
    }

    // The pin: alive while that process is, a zombie included; gone once its pid is free.
    const pid_t child = ::fork();
    if (child == 0) {
        ::pause();
        ::_exit(0);
    }
    ASSERT_GT(child, 0);
    const auto pinned = platform::UnixSocket::PeerProcess::ofPid(child);
    EXPECT_TRUE(pinned.isPinned());
    EXPECT_TRUE(pinned.isAlive());
    ::kill(child, SIGKILL);
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
    EXPECT_TRUE(pinned.isAlive());
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    EXPECT_FALSE(pinned.isAlive());
    EXPECT_FALSE(platform::UnixSocket::PeerProcess::ofPid(child).isPinned());
    EXPECT_EQ(platform::UnixSocket::startTime(::getpid()), platform::UnixSocket::startTime(::getpid()));
}

namespace {

// Sends one out-of-band byte over `connection`, with descriptor `fd` attached when it isn't -1.
bool sendUrgent(int connection, int fd) { return sendWithDescriptor(connection, "!", fd, MSG_OOB); }

// The processor time a process has used, in clock ticks, as the kernel counts it.
int64_t processorTicks(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    int64_t user = -1, system = -1;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14) user = std::stoll(field);
        if (i == 15) system = std::stoll(field);
    }
    return user < 0 || system < 0 ? -1 : user + system;
}

// Whether this kernel takes out-of-band data on a local socket at all.
bool localSocketsTakeUrgentData() {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
    const bool taken = sendUrgent(pair[0], -1);
    ::close(pair[0]);
    ::close(pair[1]);
    return taken;
}

}  // namespace

// A descriptor sent as out-of-band data, between two halves of a request: the connection ends, and
// the socket's release holds no one up.
TEST(HelperSocketHostileTest, ALingeringSocketSentOutOfBandHoldsNoOneUp) {
    if (!localSocketsTakeUrgentData()) GTEST_SKIP() << "this kernel takes no out-of-band data on local sockets";
    ServerProcess server({.frameDeadline = std::chrono::seconds(600)});
    ASSERT_GT(server.pid, 0);
    LingeringSocket lingering(60);
    ASSERT_TRUE(lingering.ok());
    const std::string request = framed(HelperWire::request("versionWithReply:", {}));
    const int attacker = rawConnection(server.path);
    ASSERT_GE(attacker, 0);
    ASSERT_EQ(::send(attacker, request.data(), 3, MSG_NOSIGNAL), 3);
    ASSERT_TRUE(sendUrgent(attacker, lingering.fd));
    ::close(lingering.fd);
    lingering.fd = -1;
    ::send(attacker, request.data() + 3, request.size() - 3, MSG_NOSIGNAL);

    EXPECT_TRUE(endsUnanswered(attacker, std::chrono::seconds(10)));
    // A release on the serving thread would wait out the linger (a minute): a good caller is answered
    // long before, and again.
    EXPECT_EQ(server.client(5).version(), "3");
    EXPECT_EQ(server.client(5).version(), "3");
    ::close(attacker);
}

// One connection holding only an out-of-band byte: dropped, and the server stays idle.
TEST(HelperSocketHostileTest, AnOutOfBandByteAloneKeepsNoProcessorBusy) {
    if (!localSocketsTakeUrgentData()) GTEST_SKIP() << "this kernel takes no out-of-band data on local sockets";
    ServerProcess server({.frameDeadline = std::chrono::seconds(600)});
    ASSERT_GT(server.pid, 0);
    ASSERT_EQ(server.client(30).version(), "3");
    const int64_t before = processorTicks(server.pid);
    ASSERT_GE(before, 0);
    std::vector<int> attackers;
    for (int i = 0; i < 4; ++i) {
        const int fd = rawConnection(server.path);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(sendUrgent(fd, -1));
        attackers.push_back(fd);
    }
    for (int fd : attackers) EXPECT_TRUE(endsUnanswered(fd, std::chrono::seconds(10)));
    // Two seconds for a spinning loop to show: it would take about 2 * 100 ticks.
    pollfd none{-1, 0, 0};
    ::poll(&none, 1, 2000);
    const int64_t used = processorTicks(server.pid) - before;
    EXPECT_LT(used, 40) << "the server used " << used << " ticks";
    EXPECT_EQ(server.client(10).version(), "3");
    for (int fd : attackers) ::close(fd);
}

// One user announces large requests enough to fill the allowance and sends none of them; another
// user's large request is still read and answered, and the first user's requests keep their place.
TEST(HelperSocketHostileTest, OneUserCantHoldTheLargeRequestAllowance) {
    if (!canSwitchUser()) GTEST_SKIP() << "needs a second user: the allowance is shared by user";
    const size_t requestBytes = 1536 * 1024;
    ServerProcess server({.frameDeadline = std::chrono::seconds(600), .requestBytes = requestBytes});
    ASSERT_GT(server.pid, 0);
    auto header = [](size_t bytes) { return framed(std::string(bytes, '{')).substr(0, 4); };
    std::vector<int> holders;
    for (size_t bytes : {requestBytes, requestBytes, requestBytes, requestBytes, requestBytes, size_t{500'000},
                         size_t{500'000}, size_t{500'000}}) {
        const int fd = rawConnection(server.path);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::send(fd, header(bytes).data(), 4, MSG_NOSIGNAL), 4);
        holders.push_back(fd);
    }
    ASSERT_EQ(server.client(30).version(), "3");  // the headers are read by now

    const std::string large(100 * 1024, '{');
    const int status = runAsNobody([&] {
        std::string problem;
        auto connection = platform::UnixSocket::connect(server.path, Clock::now() + std::chrono::seconds(5), problem);
        if (!connection) return 1;
        if (connection->send(large, Clock::now() + std::chrono::seconds(10))) return 2;
        std::string reply;
        const auto got = connection->receive(reply, Clock::now() + std::chrono::seconds(10));
        return got == platform::UnixSocket::Connection::Outcome::frame ? 0 : 3;
    });
    EXPECT_EQ(status, 0);

    // The holder's first request is read once its body comes.
    const std::string body(requestBytes, '{');
    platform::UnixSocket::Connection first(holders.front());
    holders.erase(holders.begin());
    const timeval bound{30, 0};
    ::setsockopt(first.descriptor(), SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
    size_t sent = 0;
    for (ssize_t done; sent < body.size() && (done = ::send(first.descriptor(), body.data() + sent, body.size() - sent,
                                                          MSG_NOSIGNAL)) > 0;) {
        sent += static_cast<size_t>(done);
    }
    ASSERT_EQ(sent, body.size());
    std::string reply;
    EXPECT_EQ(first.receive(reply, Clock::now() + std::chrono::seconds(30)), platform::UnixSocket::Connection::Outcome::frame);
    for (int fd : holders) ::close(fd);
}
