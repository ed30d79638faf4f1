#include "platform/unix_socket.h"

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <set>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace tesset::platform::UnixSocket {

namespace {

std::string message(int error) {
    char buffer[256];
    return ::strerror_r(error, buffer, sizeof buffer);
}

// Milliseconds left until the deadline for poll(): -1 waits without end.
int millisecondsLeft(std::optional<Clock::time_point> deadline) {
    if (!deadline) return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    if (left <= 0) return 0;
    return left > 60'000 ? 60'000 : static_cast<int>(left);
}

// Waits for the descriptor; false when the deadline passed.
bool await(int fd, short events, std::optional<Clock::time_point> deadline) {
    for (;;) {
        pollfd entry{fd, events, 0};
        int wait = millisecondsLeft(deadline);
        int ready = ::poll(&entry, 1, wait);
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return true;  // the read or write that follows reports it
        if (ready == 0 && deadline && Clock::now() >= *deadline) return false;
    }
}

bool sockaddrFor(const std::string& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path || path.find('\0') != std::string::npos) return false;
    std::memcpy(address.sun_path, path.data(), path.size());
    return true;
}

}  // namespace

Connection::~Connection() { close(); }

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

void Connection::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

std::optional<Peer> Connection::peer() const {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (fd_ < 0 || ::getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return std::nullopt;
    return Peer{credentials.pid, credentials.uid, credentials.gid};
}

std::optional<std::string> Connection::send(const std::string& frame, Clock::time_point deadline) {
    if (frame.size() > maximumFrameBytes) return message(EMSGSIZE);
    const uint32_t length = static_cast<uint32_t>(frame.size());
    std::string bytes{static_cast<char>(length >> 24), static_cast<char>(length >> 16), static_cast<char>(length >> 8),
                      static_cast<char>(length)};
    bytes += frame;
    size_t done = 0;
    while (done < bytes.size()) {
        if (!await(fd_, POLLOUT, deadline)) return message(ETIMEDOUT);
        ssize_t sent = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return message(errno);
        }
        done += static_cast<size_t>(sent);
    }
    return std::nullopt;
}

Connection::Outcome Connection::receive(std::string& frame, std::optional<Clock::time_point> deadline) {
    auto readExactly = [&](char* into, size_t count) -> std::optional<Outcome> {
        size_t done = 0;
        while (done < count) {
            if (!await(fd_, POLLIN, deadline)) return Outcome::timedOut;
            ssize_t got = ::recv(fd_, into + done, count - done, MSG_DONTWAIT);
            if (got == 0) return Outcome::closed;
            if (got < 0) {
                if (errno == EINTR || errno == EAGAIN) continue;
                return errno == ECONNRESET ? Outcome::closed : Outcome::failed;
            }
            done += static_cast<size_t>(got);
        }
        return std::nullopt;
    };
    unsigned char header[4];
    if (auto stopped = readExactly(reinterpret_cast<char*>(header), 4)) return *stopped;
    const uint32_t length = (uint32_t{header[0]} << 24) | (uint32_t{header[1]} << 16) | (uint32_t{header[2]} << 8) |
                            uint32_t{header[3]};
    if (length > maximumFrameBytes) return Outcome::tooBig;
    frame.assign(length, '\0');
    if (auto stopped = readExactly(frame.data(), length)) return *stopped;
    return Outcome::frame;
}

std::optional<Connection> connect(const std::string& path, Clock::time_point deadline, std::string& problem) {
    sockaddr_un address;
    if (!sockaddrFor(path, address)) {
        problem = message(ENAMETOOLONG);
        return std::nullopt;
    }
    Connection connection(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!connection.isOpen()) {
        problem = message(errno);
        return std::nullopt;
    }
    const int fd = connection.descriptor();
    for (;;) {
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return connection;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EINPROGRESS) break;
        // A full backlog: try again until the deadline.
        if (Clock::now() >= deadline) {
            errno = ETIMEDOUT;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    problem = message(errno);
    return std::nullopt;
}

std::optional<Server> Server::listen(const std::string& path, std::string& problem) {
    // Bound under a fresh name and renamed into place once listening, so a client that finds the
    // path finds a server ready for it.
    const std::string fresh = path + ".new-" + std::to_string(::getpid());
    sockaddr_un address;
    if (!sockaddrFor(fresh, address)) {
        problem = message(ENAMETOOLONG);
        return std::nullopt;
    }
    struct stat old {};
    if (::lstat(path.c_str(), &old) == 0 && !S_ISSOCK(old.st_mode)) {
        problem = message(EEXIST);
        return std::nullopt;
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        problem = message(errno);
        return std::nullopt;
    }
    if (::lstat(fresh.c_str(), &old) == 0 && S_ISSOCK(old.st_mode)) ::unlink(fresh.c_str());
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        problem = message(errno);
        ::close(fd);
        return std::nullopt;
    }
    if (::chmod(fresh.c_str(), 0666) != 0 || ::listen(fd, 64) != 0 || ::rename(fresh.c_str(), path.c_str()) != 0) {
        problem = message(errno);
        ::unlink(fresh.c_str());
        ::close(fd);
        return std::nullopt;
    }
    return Server(fd, path);
}

Server::~Server() {
    if (fd_ >= 0) ::close(fd_);
}

void Server::run(const Accept& accept, const Handle& handle, const std::atomic<bool>& stop,
                 int maximumConnections) const {
    std::mutex lock;
    std::condition_variable changed;
    std::set<int> open;
    int running = 0;
    auto serve = [&, handle](Connection connection, Peer peer) {
        std::string frame;
        while (connection.receive(frame, std::nullopt) == Connection::Outcome::frame) {
            auto reply = handle(peer, frame);
            if (!reply || connection.send(*reply, Clock::now() + std::chrono::seconds(30))) break;
        }
        std::lock_guard guard(lock);
        open.erase(connection.descriptor());
        connection.close();
        --running;
        changed.notify_all();
    };
    while (!stop) {
        {
            std::unique_lock guard(lock);
            changed.wait(guard, [&] { return running < maximumConnections; });
        }
        pollfd entry{fd_, POLLIN, 0};
        if (::poll(&entry, 1, 100) <= 0) continue;
        Connection connection(::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC));
        if (!connection.isOpen()) continue;
        auto peer = connection.peer();
        // Nothing is read from a peer before it is known and accepted.
        if (!peer || !accept(*peer)) continue;
        std::lock_guard guard(lock);
        open.insert(connection.descriptor());
        ++running;
        std::thread(serve, std::move(connection), *peer).detach();
    }
    std::unique_lock guard(lock);
    for (int fd : open) ::shutdown(fd, SHUT_RDWR);
    changed.wait(guard, [&] { return running == 0; });
}

}  // namespace tesset::platform::UnixSocket
