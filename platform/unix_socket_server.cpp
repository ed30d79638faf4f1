#include "platform/unix_socket.h"
#include "platform/unix_socket_requests.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tesset::platform::UnixSocket {

namespace {

// One accepted connection; only the loop touches it. A worker gets a copy of the frame it handles.
struct Open {
    Connection connection;
    Peer peer;
    PeerProcess process;  // the process that connected, pinned
    enum class State { reading, waiting, serving, replying } state = State::reading;
    std::string received;  // the request so far, header included
    size_t reserved = 0;   // bytes of the large-request allowance it holds
    std::optional<uint64_t> queued;  // its turn while it waits for the allowance; its deadline waits too
    std::string reply;     // framed; what is still to go starts at `sent`
    size_t sent = 0;
    Clock::time_point deadline;
};

// What the loop and the workers share.
struct Shared {
    struct Done {
        uint64_t id;
        uint32_t user;
        std::optional<std::string> reply;
    };
    std::mutex lock;
    std::condition_variable idle;
    std::vector<Done> finished;
    int running = 0;
    FileDescriptor wake{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};

    void finish(Done done) {
        std::lock_guard guard(lock);
        finished.push_back(std::move(done));
        --running;
        const uint64_t one = 1;
        [[maybe_unused]] auto ignored = ::write(wake.get(), &one, sizeof one);
        idle.notify_all();
    }
};

// The connections of one server run and what they hold.
class Table {
public:
    explicit Table(const Server::Limits& limits) : limits_(limits) {}

    std::map<uint64_t, std::unique_ptr<Open>> open;
    std::vector<Connection> closing;  // dropped, waiting to be closed apart

    Open* find(uint64_t id) {
        auto found = open.find(id);
        return found == open.end() ? nullptr : found->second.get();
    }

    void drop(uint64_t id) {
        auto found = open.find(id);
        if (found == open.end()) return;
        release(*found->second);
        closing.push_back(std::move(found->second->connection));
        open.erase(found);
    }

    // Makes room for one more connection of `user`; false when none can go.
    bool makeRoom(uint32_t user) {
        int ofUser = 0;
        for (const auto& [id, entry] : open) ofUser += entry->peer.uid == user ? 1 : 0;
        if (ofUser >= limits_.openPerUser && !dropLongestWaiting(user)) return false;
        if (static_cast<int>(open.size()) >= limits_.openAtOnce && !dropLongestWaiting(std::nullopt)) return false;
        return true;
    }

    uint64_t add(Connection connection, const Peer& peer, PeerProcess process) {
        const uint64_t id = nextID_++;
        auto entry = std::make_unique<Open>();
        entry->connection = std::move(connection);
        entry->peer = peer;
        entry->process = std::move(process);
        entry->deadline = Clock::now() + limits_.frameDeadline;
        open.emplace(id, std::move(entry));
        return id;
    }

    // How many bytes of its request the connection may hold now. Small requests always fit; a large
    // one is read only once the allowance holds it whole, and until then waits its turn.
    size_t room(Open& entry) {
        if (entry.reserved) return entry.reserved;
        if (auto whole = largeRequest(entry); whole && !entry.queued) entry.queued = nextTurn_++;
        return readChunkBytes;
    }

    // Hands the allowance to those waiting, oldest first: one user holds at most a quarter of it (or
    // one request, when that is larger), so no user's requests keep another's out.
    void share(Clock::time_point now) {
        std::vector<Open*> waiting;
        for (auto& [id, entry] : open) {
            if (entry->queued) waiting.push_back(entry.get());
        }
        std::sort(waiting.begin(), waiting.end(), [](const Open* a, const Open* b) { return *a->queued < *b->queued; });
        for (Open* entry : waiting) {
            const size_t whole = *largeRequest(*entry);
            const auto held = heldBy_.find(entry->peer.uid);
            const size_t ofUser = held == heldBy_.end() ? 0 : held->second;
            if (ofUser > 0 && ofUser + whole > limits_.largeRequestsBytes / 4) continue;
            if (largeHeld_ + whole > limits_.largeRequestsBytes) break;  // none younger goes first
            entry->reserved = whole;
            largeHeld_ += whole;
            heldBy_[entry->peer.uid] += whole;
            entry->queued.reset();
            entry->received.reserve(whole);
            entry->deadline = now + limits_.frameDeadline;  // from when it may send
        }
    }

    // The request is taken out of the connection to be handled.
    std::string takeRequest(Open& entry) {
        std::string frame = entry.received.substr(4);
        release(entry);
        std::string().swap(entry.received);
        return frame;
    }

private:
    // Drops the connection (of `user`, or of anyone) waiting longest for its frame or for its
    // reply to be taken; those whose frame is whole are not the caller's delay and stay.
    bool dropLongestWaiting(std::optional<uint32_t> user) {
        std::optional<uint64_t> longest;
        for (const auto& [id, entry] : open) {
            if (entry->state == Open::State::waiting || entry->state == Open::State::serving) continue;
            if (user && entry->peer.uid != *user) continue;
            if (!longest || entry->deadline < open.at(*longest)->deadline) longest = id;
        }
        if (longest) drop(*longest);
        return longest.has_value();
    }

    // The whole size of the connection's request when it is large and may be taken at all.
    std::optional<size_t> largeRequest(const Open& entry) const {
        auto whole = announcedBytes(entry.received);
        if (!whole || *whole <= readChunkBytes || *whole - 4 > limits_.requestBytes) return std::nullopt;
        return whole;
    }

    void release(Open& entry) {
        largeHeld_ -= entry.reserved;
        if (entry.reserved && (heldBy_[entry.peer.uid] -= entry.reserved) == 0) heldBy_.erase(entry.peer.uid);
        entry.reserved = 0;
        entry.queued.reset();
    }

    const Server::Limits& limits_;
    size_t largeHeld_ = 0;
    std::map<uint32_t, size_t> heldBy_;  // of the allowance, by user
    uint64_t nextID_ = 1;
    uint64_t nextTurn_ = 1;
};

}  // namespace

void Server::run(const Accept& accept, const Handle& handle, const std::atomic<bool>& stop, Limits limits) const {
    auto shared = std::make_shared<Shared>();
    Table table(limits);
    std::deque<uint64_t> waiting;  // whole frames waiting for a worker, oldest first
    std::map<uint32_t, int> servedNow;

    auto admit = [&] {
        // A few at a time: the rest are taken on the next turn, between reads.
        for (int taken = 0; taken < 16; ++taken) {
            Connection connection(::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
            if (!connection.isOpen()) return;
            auto peer = connection.peer();
            PeerProcess process = connection.peerProcess(limits.kernelPidfd);
            const int on = 1;
            // Nothing is read from a peer before it is known and accepted; the process pinned when
            // it connected must still be alive after the check, so the pid judged was its own. An
            // out-of-band byte is read in line, so the look before each read sees what it carries.
            if (!peer || !process.isPinned() || !accept(*peer) || !process.isAlive() ||
                ::setsockopt(connection.descriptor(), SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0 ||
                ::setsockopt(connection.descriptor(), SOL_SOCKET, SO_OOBINLINE, &on, sizeof on) != 0 ||
                !table.makeRoom(peer->uid)) {
                table.closing.push_back(std::move(connection));
                continue;
            }
            table.add(std::move(connection), *peer, std::move(process));
        }
    };

    auto startReply = [&](uint64_t id, Open& entry, std::string reply) {
        entry.reply = framed(reply);
        entry.sent = 0;
        entry.state = Open::State::replying;
        entry.deadline = Clock::now() + limits.frameDeadline;
        if (!sendSome(entry.connection.descriptor(), entry.reply, entry.sent)) table.drop(id);
    };

    auto collectFinished = [&] {
        std::vector<Shared::Done> finished;
        {
            std::lock_guard guard(shared->lock);
            finished.swap(shared->finished);
        }
        for (auto& done : finished) {
            if (--servedNow[done.user] <= 0) servedNow.erase(done.user);
            Open* entry = table.find(done.id);
            if (!entry) continue;
            if (!done.reply || done.reply->size() > maximumFrameBytes) {
                table.drop(done.id);
            } else {
                startReply(done.id, *entry, std::move(*done.reply));
            }
        }
    };

    auto startWorkers = [&] {
        std::deque<uint64_t> later;
        while (!waiting.empty()) {
            const uint64_t id = waiting.front();
            Open* entry = table.find(id);
            if (!entry) {
                waiting.pop_front();
                continue;
            }
            {
                std::lock_guard guard(shared->lock);
                if (shared->running >= limits.servedAtOnce) break;
            }
            if (servedNow[entry->peer.uid] >= limits.servedPerUser) {
                later.push_back(id);
                waiting.pop_front();
                continue;
            }
            // A frame whose sender has gone (its pid may be another's by now) is not served.
            if (!entry->process.isAlive()) {
                table.drop(id);
                waiting.pop_front();
                continue;
            }
            auto frame = std::make_shared<const std::string>(table.takeRequest(*entry));
            {
                std::lock_guard guard(shared->lock);
                ++shared->running;
            }
            try {
                std::thread([shared, &handle, id, peer = entry->peer, frame] {
                    std::optional<std::string> reply;
                    try {
                        reply = handle(peer, *frame);
                    } catch (...) {
                        reply.reset();  // a failed handling ends the connection unanswered
                    }
                    shared->finish({id, peer.uid, std::move(reply)});
                }).detach();
            } catch (const std::system_error&) {
                // No thread now: the frame waits for a later turn.
                {
                    std::lock_guard guard(shared->lock);
                    --shared->running;
                }
                entry->received = framed(*frame);
                break;
            }
            ++servedNow[entry->peer.uid];
            entry->state = Open::State::serving;
            waiting.pop_front();
        }
        waiting.insert(waiting.begin(), later.begin(), later.end());
    };

    std::vector<pollfd> watched;
    std::vector<uint64_t> watchedIDs;
    while (!stop) {
        collectFinished();
        startWorkers();
        if (!table.closing.empty()) closeApart(table.closing);
        table.share(Clock::now());

        watched.assign({{fd_, POLLIN, 0}, {shared->wake.get(), POLLIN, 0}});
        watchedIDs.assign(2, 0);
        auto nearest = Clock::now() + std::chrono::milliseconds(100);
        for (auto& [id, entry] : table.open) {
            short events = 0;
            if (entry->state == Open::State::reading) {
                events = entry->received.size() < table.room(*entry) ? POLLIN : 0;
            } else if (entry->state == Open::State::replying) {
                events = POLLOUT;
            } else {
                continue;
            }
            // With no events asked, a hang-up still shows; urgent data is never a caller's to send.
            watched.push_back({entry->connection.descriptor(), static_cast<short>(events | POLLPRI), 0});
            watchedIDs.push_back(id);
            if (!entry->queued) nearest = std::min(nearest, entry->deadline);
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
            const uint64_t id = watchedIDs[i];
            Open* entry = table.find(id);
            if (!entry) continue;
            const short events = watched[i].revents;
            bool ended = (events & (POLLERR | POLLNVAL | POLLPRI)) != 0;
            if (!ended && entry->state == Open::State::reading) {
                if (events & POLLIN) {
                    const Read read = readRequest(entry->connection.descriptor(), entry->peer, entry->received,
                                                  limits.requestBytes, table.room(*entry));
                    if (read == Read::whole) {
                        entry->state = Open::State::waiting;
                        waiting.push_back(id);
                        continue;
                    }
                    ended = read == Read::end;
                    table.room(*entry);  // a large request just announced takes its turn at once
                } else {
                    ended = (events & POLLHUP) != 0;
                }
            } else if (!ended && entry->state == Open::State::replying && (events & (POLLOUT | POLLHUP))) {
                ended = !sendSome(entry->connection.descriptor(), entry->reply, entry->sent);
                if (!ended && entry->sent == entry->reply.size()) {
                    std::string().swap(entry->reply);
                    entry->state = Open::State::reading;
                    entry->deadline = now + limits.frameDeadline;
                    continue;
                }
            }
            // Closed, foreign bytes, or too slow: a stalled caller holds nothing for long. Waiting
            // for the allowance is not the caller's delay.
            if (ended || (now >= entry->deadline && !entry->queued)) table.drop(id);
        }
        if (watched[0].revents & POLLIN) admit();
    }

    // The frames being handled are answered as far as their callers take the reply at once; every
    // connection is then closed.
    {
        std::unique_lock guard(shared->lock);
        shared->idle.wait(guard, [&] { return shared->running == 0; });
    }
    collectFinished();
    while (!table.open.empty()) table.drop(table.open.begin()->first);
    for (int attempt = 0; attempt < 100 && !closeApart(table.closing); ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // No thread could be had to close them: left open rather than released here, where a passed
    // socket's linger would hold up the return.
    for (auto& connection : table.closing) static_cast<void>(connection.release());
}

}  // namespace tesset::platform::UnixSocket
