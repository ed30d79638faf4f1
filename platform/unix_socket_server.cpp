#include "platform/processes.h"
#include "platform/unix_socket.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tesset::platform::UnixSocket {

namespace {

// One accepted connection. While `busy` a worker owns it; otherwise only the loop touches it.
struct Open {
    Connection connection;
    Peer peer;
    FileDescriptor process;   // the process that connected, pinned
    std::string received;     // the frame so far, header included
    Clock::time_point deadline;
    bool busy = false;
};

enum class Read { more, whole, end };

// Reads what has arrived of the current frame, never past it. Every piece must come from the
// checked peer itself; a descriptor passed along is closed and ends the connection.
Read readSome(Open& open) {
    for (;;) {
        auto missing = frameBytesMissing(open.received);
        if (!missing) return Read::end;
        if (*missing == 0) return Read::whole;
        const size_t had = open.received.size();
        open.received.resize(had + std::min(*missing, readChunkBytes));
        iovec piece{open.received.data() + had, open.received.size() - had};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred)) + CMSG_SPACE(16 * sizeof(int))];
        msghdr message{};
        message.msg_iov = &piece;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t got = ::recvmsg(open.connection.descriptor(), &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
        open.received.resize(had + static_cast<size_t>(got > 0 ? got : 0));
        if (got < 0) return errno == EAGAIN || errno == EINTR ? Read::more : Read::end;
        if (got == 0) return Read::end;
        bool fromPeer = false, clean = (message.msg_flags & MSG_CTRUNC) == 0;
        for (cmsghdr* part = CMSG_FIRSTHDR(&message); part; part = CMSG_NXTHDR(&message, part)) {
            if (part->cmsg_level == SOL_SOCKET && part->cmsg_type == SCM_CREDENTIALS &&
                part->cmsg_len == CMSG_LEN(sizeof(ucred))) {
                ucred sender{};
                std::memcpy(&sender, CMSG_DATA(part), sizeof sender);
                fromPeer = sender.pid == open.peer.pid && sender.uid == open.peer.uid && sender.gid == open.peer.gid;
            } else if (part->cmsg_level == SOL_SOCKET && part->cmsg_type == SCM_RIGHTS) {
                const size_t count = (part->cmsg_len - CMSG_LEN(0)) / sizeof(int);
                for (size_t i = 0; i < count; ++i) {
                    int passed;
                    std::memcpy(&passed, CMSG_DATA(part) + i * sizeof(int), sizeof passed);
                    ::close(passed);
                }
                clean = false;
            }
        }
        if (!fromPeer || !clean) return Read::end;
    }
}

// What the loop and the workers share.
struct Shared {
    std::mutex lock;
    std::condition_variable idle;
    std::vector<std::pair<int, bool>> finished;  // descriptor, and whether it may go on
    int running = 0;
    FileDescriptor wake{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};

    void finish(int fd, bool goOn) {
        std::lock_guard guard(lock);
        finished.emplace_back(fd, goOn);
        --running;
        const uint64_t one = 1;
        [[maybe_unused]] auto ignored = ::write(wake.get(), &one, sizeof one);
        idle.notify_all();
    }
};

}  // namespace

void Server::run(const Accept& accept, const Handle& handle, const std::atomic<bool>& stop, Limits limits) const {
    auto shared = std::make_shared<Shared>();
    std::map<int, std::unique_ptr<Open>> open;
    std::deque<int> waiting;  // connections with a whole frame waiting for a free worker, oldest first
    auto drop = [&](int fd) { open.erase(fd); };
    auto isWaiting = [&](int fd) { return std::find(waiting.begin(), waiting.end(), fd) != waiting.end(); };

    auto admit = [&] {
        Connection connection(::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!connection.isOpen()) return;
        auto peer = connection.peer();
        FileDescriptor process = connection.peerProcess();
        // Nothing is read from a peer before it is known and accepted; the one that connected must
        // still be alive after the check, so the pid judged was its own.
        if (!peer || !process.ok() || !accept(*peer) || !Processes::isAlive(process.get())) return;
        const int on = 1;
        if (::setsockopt(connection.descriptor(), SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0) return;
        if (static_cast<int>(open.size()) >= limits.openAtOnce) {
            Open* longest = nullptr;
            for (auto& [fd, entry] : open) {
                if (entry->busy || isWaiting(fd)) continue;
                if (!longest || entry->deadline < longest->deadline) longest = entry.get();
            }
            if (!longest) return;
            drop(longest->connection.descriptor());
        }
        const int fd = connection.descriptor();
        auto entry = std::make_unique<Open>(Open{std::move(connection), *peer, std::move(process), {},
                                                 Clock::now() + limits.frameDeadline, false});
        open.emplace(fd, std::move(entry));
    };

    auto startServing = [&](Open& entry) {
        entry.busy = true;
        {
            std::lock_guard guard(shared->lock);
            ++shared->running;
        }
        std::string frame = entry.received.substr(4);
        entry.received.clear();
        std::thread([shared, &entry, &handle, frame = std::move(frame), deadline = limits.frameDeadline] {
            bool goOn = false;
            // A frame whose sender has gone (its pid may be another's by now) is not served.
            if (Processes::isAlive(entry.process.get())) {
                auto reply = handle(entry.peer, frame);
                goOn = reply && !entry.connection.send(*reply, Clock::now() + deadline);
            }
            shared->finish(entry.connection.descriptor(), goOn);
        }).detach();
    };

    std::vector<pollfd> watched;
    while (!stop) {
        {
            std::lock_guard guard(shared->lock);
            for (auto [fd, goOn] : shared->finished) {
                auto found = open.find(fd);
                if (found == open.end()) continue;
                found->second->busy = false;
                found->second->deadline = Clock::now() + limits.frameDeadline;
                if (!goOn) drop(fd);
            }
            shared->finished.clear();
        }
        int slots;
        {
            std::lock_guard guard(shared->lock);
            slots = limits.servedAtOnce - shared->running;
        }
        for (; slots > 0 && !waiting.empty(); --slots) {
            startServing(*open.at(waiting.front()));
            waiting.pop_front();
        }

        watched.clear();
        watched.push_back({fd_, POLLIN, 0});
        watched.push_back({shared->wake.get(), POLLIN, 0});
        auto nearest = Clock::now() + std::chrono::milliseconds(100);
        for (auto& [fd, entry] : open) {
            if (entry->busy || isWaiting(fd)) continue;
            watched.push_back({fd, POLLIN, 0});
            nearest = std::min(nearest, entry->deadline);
        }
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(nearest - Clock::now()).count();
        if (::poll(watched.data(), watched.size(), static_cast<int>(std::max<int64_t>(wait, 0) + 1)) < 0 &&
            errno != EINTR) {
            continue;
        }
        if (watched[1].revents) {
            uint64_t count;
            [[maybe_unused]] auto ignored = ::read(shared->wake.get(), &count, sizeof count);
        }
        const auto now = Clock::now();
        for (size_t i = 2; i < watched.size(); ++i) {
            auto found = open.find(watched[i].fd);
            if (found == open.end()) continue;
            Open& entry = *found->second;
            const Read read = watched[i].revents ? readSome(entry) : Read::more;
            if (read == Read::whole) {
                waiting.push_back(watched[i].fd);
            } else if (read == Read::end || now >= entry.deadline) {
                // Closed, foreign bytes, or too slow: a stalled caller holds nothing for long.
                drop(watched[i].fd);
            }
        }
        if (watched[0].revents & POLLIN) admit();
    }

    // Connections waiting or reading are closed; the frames being handled are answered first.
    std::unique_lock guard(shared->lock);
    for (auto& [fd, entry] : open) {
        if (entry->busy) ::shutdown(fd, SHUT_RDWR);
    }
    shared->idle.wait(guard, [&] { return shared->running == 0; });
}

}  // namespace tesset::platform::UnixSocket
