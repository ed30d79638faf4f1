#include "core/helperlink/helper_client.h"
#include "core/helperlink/helper_wire.h"
#include "platform/unix_socket.h"
#include "tests/helperlink/serving_fixture.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tesset;
using namespace tesset::testing;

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
    // A server takes far less than a reply may hold.
    EXPECT_EQ(frameBytesMissing(std::string("\0\x10\0\0", 4), 1024 * 1024), 1024u * 1024);
    EXPECT_EQ(frameBytesMissing(std::string("\0\x10\0\x01", 4), 1024 * 1024), std::nullopt);
    EXPECT_EQ(platform::UnixSocket::announcedBytes(std::string("\0\0\x01\0", 4)), 260u);
    EXPECT_EQ(platform::UnixSocket::announcedBytes("abc"), std::nullopt);
}

TEST(HelperSocketTest, StalledCallersHoldNoOneUpAndAreDropped) {
    std::vector<int> stalled;
    {
        // A deadline far beyond the test: the good caller is served while every stalled one still waits.
        Serving server({.frameDeadline = std::chrono::seconds(600)});
        for (int i = 0; i < 20; ++i) {
            int fd = server.connectRaw();
            ASSERT_GE(fd, 0);
            // Half stop inside the header, half after one announcing a large request (512 KiB).
            const std::string start = i % 2 ? std::string("\0\x08\0\0ab", 6) : std::string("\0\0", 2);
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
    ASSERT_TRUE(sendWithDescriptor(fd, request, 0));
    EXPECT_TRUE(endsUnanswered(fd));
    ::close(fd);
    EXPECT_EQ(server.handled, 0);

    // The process that connected is served as before.
    EXPECT_EQ(server.client().version(), "3");
    EXPECT_EQ(server.handled, 1);
}
