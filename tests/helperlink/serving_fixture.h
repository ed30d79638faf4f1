#pragma once
// A socket server run on a thread of the test, and raw callers of it.
#include "core/helperlink/helper_client.h"
#include "core/helperlink/helper_wire.h"
#include "platform/unix_socket.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace tesset::testing {

using platform::UnixSocket::Server;


inline int rawConnection(const std::string& path) {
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

// A server on a thread that accepts every peer and answers each frame with the version reply, or
// with `big` bytes of data when the request is "big".
struct Serving {
    TempDir dir{"sock"};
    std::string path = (dir / "socket").string();
    std::atomic<bool> stop{false};
    std::thread thread;
    std::atomic<int> handled{0};
    std::optional<Server> server;
    size_t big = 1024 * 1024;
    std::mutex lock;
    std::condition_variable ended;
    bool returned = false;

    explicit Serving(Server::Limits limits, bool now = true) {
        std::string problem;
        auto listened = Server::listen(path, problem);
        EXPECT_TRUE(listened) << problem;
        if (listened) server.emplace(std::move(*listened));
        if (now) start(limits);
    }
    void start(Server::Limits limits) {
        thread = std::thread([this, limits] {
            server->run([](const auto&) { return true; },
                        [this](const auto&, const std::string& request) {
                            ++handled;
                            return std::optional(request == "big" ? std::string(big, 'b') : HelperWire::versionReply("3"));
                        },
                        stop, limits);
            std::lock_guard guard(lock);
            returned = true;
            ended.notify_all();
        });
    }
    // Whether the server returns within `bound` once told to stop.
    bool stopsWithin(std::chrono::seconds bound) {
        stop = true;
        std::unique_lock guard(lock);
        return ended.wait_for(guard, bound, [&] { return returned; });
    }
    ~Serving() {
        stop = true;
        if (thread.joinable()) thread.join();  // promptly, whatever callers still hold connections
    }
    HelperClient client(double timeout = 120) const {
        return HelperClient(timeout, HelperClient::socketConnections(path, ::geteuid()));
    }
    // A raw connection, or -1.
    int connectRaw() const { return rawConnection(path); }
};

using platform::UnixSocket::framed;

// Sends `bytes` over `connection` with a copy of descriptor `fd` attached (none for -1), with `flags`.
inline bool sendWithDescriptor(int connection, const std::string& bytes, int fd, int flags = 0) {
    iovec piece{const_cast<char*>(bytes.data()), bytes.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &piece;
    message.msg_iovlen = 1;
    if (fd >= 0) {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* part = CMSG_FIRSTHDR(&message);
        part->cmsg_level = SOL_SOCKET;
        part->cmsg_type = SCM_RIGHTS;
        part->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(part), &fd, sizeof fd);
    }
    return ::sendmsg(connection, &message, flags | MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// Whether the server ends the connection without a byte of reply, waiting at most `bound`.
inline bool endsUnanswered(int fd, std::chrono::seconds bound = std::chrono::seconds(120)) {
    pollfd entry{fd, POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(std::chrono::milliseconds(bound).count())) != 1) return false;
    char byte;
    ssize_t got = ::recv(fd, &byte, 1, 0);
    return got == 0 || (got < 0 && errno == ECONNRESET);
}


}  // namespace tesset::testing
