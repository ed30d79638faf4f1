#include "platform/unix_socket.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace tesset::platform::UnixSocket {

namespace {

std::string message(int error) {
    char buffer[256];
    return ::strerror_r(error, buffer, sizeof buffer);
}

#ifdef SO_PEERPIDFD
constexpr int peerPidfdOption = SO_PEERPIDFD;
#else
constexpr int peerPidfdOption = 77;
#endif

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

std::optional<size_t> frameBytesMissing(std::string_view received) {
    if (received.size() < 4) return 4 - received.size();
    const auto* header = reinterpret_cast<const unsigned char*>(received.data());
    const uint32_t length = (uint32_t{header[0]} << 24) | (uint32_t{header[1]} << 16) | (uint32_t{header[2]} << 8) |
                            uint32_t{header[3]};
    if (length > maximumFrameBytes) return std::nullopt;
    const size_t whole = size_t{4} + length;
    return received.size() >= whole ? 0 : whole - received.size();
}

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

FileDescriptor Connection::peerProcess() const {
    int pidfd = -1;
    socklen_t size = sizeof pidfd;
    if (fd_ < 0) return FileDescriptor();
    if (::getsockopt(fd_, SOL_SOCKET, peerPidfdOption, &pidfd, &size) == 0) return FileDescriptor(pidfd);
    if (errno != ENOPROTOOPT) return FileDescriptor();
    // An older kernel: the pid as it stood at connect time.
    auto known = peer();
    return FileDescriptor(known ? static_cast<int>(::syscall(SYS_pidfd_open, known->pid, 0)) : -1);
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
    std::string received;
    for (;;) {
        auto missing = frameBytesMissing(received);
        if (!missing) return Outcome::tooBig;
        if (*missing == 0) break;
        if (!await(fd_, POLLIN, deadline)) return Outcome::timedOut;
        const size_t had = received.size();
        received.resize(had + std::min(*missing, readChunkBytes));
        ssize_t got = ::recv(fd_, received.data() + had, received.size() - had, MSG_DONTWAIT);
        received.resize(had + static_cast<size_t>(got > 0 ? got : 0));
        if (got == 0) return Outcome::closed;
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return errno == ECONNRESET ? Outcome::closed : Outcome::failed;
        }
    }
    frame.assign(received, 4);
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
    // Accepted connections inherit it: every message then carries its sender.
    const int on = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0) {
        problem = message(errno);
        ::close(fd);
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

}  // namespace tesset::platform::UnixSocket
