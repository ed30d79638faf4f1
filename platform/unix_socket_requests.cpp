#include "platform/unix_socket_requests.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <linux/close_range.h>
#include <memory>
#include <mutex>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace tesset::platform::UnixSocket {

Read readRequest(int fd, const Peer& peer, std::string& received, size_t limit, size_t room) {
    for (;;) {
        auto missing = frameBytesMissing(received, limit);
        if (!missing) return Read::end;
        if (*missing == 0) return Read::whole;
        if (received.size() >= room) return Read::more;
        const size_t had = received.size();
        const size_t want = std::min({*missing, readChunkBytes, room - had});
        received.resize(had + want);
        iovec piece{received.data() + had, want};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
        msghdr message{};
        message.msg_iov = &piece;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        // Looked at first: a copy of passed descriptors is dropped again at once, while the kernel
        // still holds them, and MSG_CTRUNC tells they were there.
        const ssize_t seen = ::recvmsg(fd, &message, MSG_DONTWAIT | MSG_PEEK);
        if (seen <= 0 || (message.msg_flags & MSG_CTRUNC) != 0) {
            received.resize(had);
            if (seen < 0 && (errno == EAGAIN || errno == EINTR)) return Read::more;
            return Read::end;
        }
        bool fromPeer = false;
        for (cmsghdr* part = CMSG_FIRSTHDR(&message); part; part = CMSG_NXTHDR(&message, part)) {
            if (part->cmsg_level != SOL_SOCKET || part->cmsg_type != SCM_CREDENTIALS ||
                part->cmsg_len != CMSG_LEN(sizeof(ucred))) {
                continue;
            }
            ucred sender{};
            std::memcpy(&sender, CMSG_DATA(part), sizeof sender);
            fromPeer = sender.pid == peer.pid && sender.uid == peer.uid && sender.gid == peer.gid;
        }
        if (!fromPeer) {
            received.resize(had);
            return Read::end;
        }
        // Exactly the bytes looked at: pieces carrying descriptors come only after them.
        ssize_t got;
        do {
            got = ::recv(fd, received.data() + had, static_cast<size_t>(seen), MSG_DONTWAIT);
        } while (got < 0 && errno == EINTR);
        received.resize(had + static_cast<size_t>(got > 0 ? got : 0));
        if (got <= 0) return got < 0 && errno == EAGAIN ? Read::more : Read::end;
    }
}

bool sendSome(int fd, const std::string& bytes, size_t& sent) {
    while (sent < bytes.size()) {
        const ssize_t done = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (done < 0) {
            if (errno == EINTR) continue;
            return errno == EAGAIN;
        }
        sent += static_cast<size_t>(done);
    }
    return true;
}

namespace {

// Whether this thread now has a descriptor table of its own holding only `kept` (sorted).
bool keepOnly(const std::vector<int>& kept) {
    if (::close_range(UINT_MAX, UINT_MAX, CLOSE_RANGE_UNSHARE) != 0) return false;
    unsigned next = 0;
    for (int fd : kept) {
        if (static_cast<unsigned>(fd) > next) ::close_range(next, static_cast<unsigned>(fd) - 1, 0);
        next = static_cast<unsigned>(fd) + 1;
    }
    ::close_range(next, UINT_MAX, 0);
    return true;
}

struct Handover {
    std::mutex lock;
    std::condition_variable told;
    enum class State { starting, apart, together, closed, late } state = State::starting;
    std::vector<Connection> connections;  // closed by the thread itself when it couldn't part
};

}  // namespace

bool closeApart(std::vector<Connection>& connections) {
    if (connections.empty()) return true;
    auto handover = std::make_shared<Handover>();
    std::vector<int> kept;
    for (const auto& connection : connections) kept.push_back(connection.descriptor());
    std::sort(kept.begin(), kept.end());
    try {
        std::thread([handover, kept] {
            const bool apart = keepOnly(kept);
            std::unique_lock guard(handover->lock);
            // Given up on: the caller keeps its copies and tries again; this thread's go as it ends.
            if (handover->state == Handover::State::late) return;
            handover->state = apart ? Handover::State::apart : Handover::State::together;
            handover->told.notify_all();
            if (apart) {
                // Ending only once the caller's copies are closed, so that the last ones go with it.
                handover->told.wait(guard, [&] { return handover->state == Handover::State::closed; });
                return;
            }
            // No table of its own (a kernel before 5.9): closed here, where waiting holds up no one.
            handover->told.wait(guard, [&] { return !handover->connections.empty(); });
            auto mine = std::move(handover->connections);
            guard.unlock();
            mine.clear();
        }).detach();
    } catch (const std::system_error&) {
        return false;
    }
    std::unique_lock guard(handover->lock);
    // The thread only parts its table from ours: this wait is short, and bounded all the same.
    handover->told.wait_for(guard, std::chrono::seconds(10), [&] { return handover->state != Handover::State::starting; });
    switch (handover->state) {
        case Handover::State::together:
            handover->connections = std::move(connections);
            connections.clear();
            handover->told.notify_all();
            return true;
        case Handover::State::starting: handover->state = Handover::State::late; return false;
        default: break;
    }
    // Apart: these copies are not the last ones, so closing them waits for nothing.
    connections.clear();
    handover->state = Handover::State::closed;
    handover->told.notify_all();
    return true;
}

}  // namespace tesset::platform::UnixSocket
