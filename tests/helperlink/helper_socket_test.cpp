#include "core/helperlink/helper_client.h"
#include "core/helperlink/helper_wire.h"
#include "platform/unix_socket.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace tesset;
using namespace tesset::testing;
namespace fs = std::filesystem;
using platform::UnixSocket::Server;

namespace {

// A server on a thread that accepts every peer and answers each frame with the version reply.
struct Serving {
    TempDir dir{"sock"};
    std::string path = (dir / "socket").string();
    std::atomic<bool> stop{false};
    std::thread thread;
    std::atomic<int> handled{0};
    explicit Serving(Server::Limits limits) {
        std::string problem;
        auto server = Server::listen(path, problem);
        EXPECT_TRUE(server) << problem;
        thread = std::thread([this, limits, server = std::make_shared<Server>(std::move(*server))] {
            server->run([](const auto&) { return true; },
                        [this](const auto&, const std::string&) {
                            ++handled;
                            return std::optional(HelperWire::versionReply("3"));
                        },
                        stop, limits);
        });
    }
    ~Serving() {
        stop = true;
        thread.join();  // promptly, whatever callers still hold connections
    }
    HelperClient client() const { return HelperClient(120, HelperClient::socketConnections(path, ::geteuid())); }
    // A raw connection, or -1.
    int connectRaw() const {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.c_str(), path.size());
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }
};

std::string framed(const std::string& body) {
    const uint32_t n = static_cast<uint32_t>(body.size());
    return std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n)} +
           body;
}

// Whether the server ends the connection without a byte of reply, waiting at most `bound`.
bool endsUnanswered(int fd, std::chrono::seconds bound = std::chrono::seconds(120)) {
    pollfd entry{fd, POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(std::chrono::milliseconds(bound).count())) != 1) return false;
    char byte;
    ssize_t got = ::recv(fd, &byte, 1, 0);
    return got == 0 || (got < 0 && errno == ECONNRESET);
}

}  // namespace

TEST(HelperSocketTest, FrameLengthsGrowOnlyWithWhatArrived) {
    using platform::UnixSocket::frameBytesMissing;
    using platform::UnixSocket::maximumFrameBytes;
    EXPECT_EQ(frameBytesMissing(""), 4u);
    EXPECT_EQ(frameBytesMissing(std::string("\0\0", 2)), 2u);
    EXPECT_EQ(frameBytesMissing(framed("abc").substr(0, 5)), 2u);
    EXPECT_EQ(frameBytesMissing(framed("abc")), 0u);
    EXPECT_EQ(frameBytesMissing(framed("")), 0u);
    EXPECT_EQ(frameBytesMissing(std::string("\x04\0\0\0", 4)), static_cast<size_t>(maximumFrameBytes));
    EXPECT_EQ(frameBytesMissing(std::string("\x04\0\0\x01", 4)), std::nullopt);
    EXPECT_EQ(frameBytesMissing("\xff\xff\xff\xff"), std::nullopt);
}

TEST(HelperSocketTest, StalledCallersHoldNoOneUpAndAreDropped) {
    std::vector<int> stalled;
    {
        // A deadline far beyond the test: the good caller is served while every stalled one still waits.
        Serving server({.frameDeadline = std::chrono::seconds(600)});
        for (int i = 0; i < 20; ++i) {
            int fd = server.connectRaw();
            ASSERT_GE(fd, 0);
            // Half stop inside the header, half after one announcing the largest frame.
            const std::string start = i % 2 ? std::string("\x04\0\0\0ab", 6) : std::string("\0\0", 2);
            ASSERT_EQ(::send(fd, start.data(), start.size(), MSG_NOSIGNAL), static_cast<ssize_t>(start.size()));
            stalled.push_back(fd);
        }
        EXPECT_EQ(server.client().version(), "3");
        EXPECT_EQ(server.client().version(), "3");
    }  // stop returns although twenty callers are mid-frame
    for (int fd : stalled) {
        EXPECT_TRUE(endsUnanswered(fd));
        ::close(fd);
    }

    // With a short deadline a stalled caller is dropped on its own.
    Serving quick({.frameDeadline = std::chrono::seconds(1)});
    int fd = quick.connectRaw();
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::send(fd, "\0\0\0\x09{", 5, MSG_NOSIGNAL), 5);
    EXPECT_TRUE(endsUnanswered(fd));
    ::close(fd);
    EXPECT_EQ(quick.handled, 0);
}

TEST(HelperSocketTest, OnlyTheProcessThatConnectedIsServed) {
    Serving server(Server::Limits{});
    const std::string request = framed(HelperWire::request("versionWithReply:", {}));
    // Connect, then hand the socket to a child that sends: it was never checked, so nothing answers.
    int fd = server.connectRaw();
    ASSERT_GE(fd, 0);
    pid_t child = ::fork();
    if (child == 0) {
        // The server runs in this process: a copy of its end of the connection, taken if it accepted
        // before the fork, would keep the end from ever showing here.
        if (fd > 3) ::close_range(3, static_cast<unsigned>(fd) - 1, 0);
        ::close_range(static_cast<unsigned>(fd) + 1, ~0U, 0);
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) ::_exit(2);
        ::_exit(endsUnanswered(fd) ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ::close(fd);

    // A descriptor passed along with a frame ends the connection too.
    fd = server.connectRaw();
    ASSERT_GE(fd, 0);
    iovec piece{const_cast<char*>(request.data()), request.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &piece;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* part = CMSG_FIRSTHDR(&message);
    part->cmsg_level = SOL_SOCKET;
    part->cmsg_type = SCM_RIGHTS;
    part->cmsg_len = CMSG_LEN(sizeof(int));
    const int passed = 0;
    std::memcpy(CMSG_DATA(part), &passed, sizeof passed);
    ASSERT_EQ(::sendmsg(fd, &message, MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    EXPECT_TRUE(endsUnanswered(fd));
    ::close(fd);
    EXPECT_EQ(server.handled, 0);

    // The process that connected is served as before.
    EXPECT_EQ(server.client().version(), "3");
    EXPECT_EQ(server.handled, 1);
}
