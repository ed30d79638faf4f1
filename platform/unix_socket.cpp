/*
 * Carries length-prefixed frames over non-blocking Unix-domain stream sockets and identifies the
 * process at the other end. Sending and receiving alternate a bounded poll with a non-blocking
 * call, so a stalled peer costs no more than the deadline. The framing helpers work out from the
 * bytes so far how many are still due, which keeps a read from running into the next frame. A peer
 * is pinned by a pidfd or by pid and start time, and later liveness checks compare against that
 * pin.
 */
#include "platform/unix_socket.h"

#include "platform/processes.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace tesset::platform::UnixSocket {

namespace {

// The GNU strerror_r may return a static string and leave the buffer unused, so its return value
// is what counts.
std::string message(int error) {
    char buffer[256];
    return ::strerror_r(error, buffer, sizeof buffer);
}

#ifdef SO_PEERPIDFD
constexpr int peerPidfdOption = SO_PEERPIDFD;
#else
// For headers that lack the name. A kernel that doesn't know the option answers ENOPROTOOPT, which
// peerProcess takes as the cue to pin by pid.
constexpr int peerPidfdOption = 77;
#endif

// Milliseconds left until the deadline for poll(): -1 waits without end.
int millisecondsLeft(std::optional<Clock::time_point> deadline) {
    if (!deadline) return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    if (left <= 0) return 0;
    // The cap keeps the value within an int and loses nothing, since await loops: with 90 seconds
    // left it polls for 60, then for 30.
    return left > 60'000 ? 60'000 : static_cast<int>(left);
}

// Waits for the descriptor; false when the deadline passed.
bool await(int fd, short events, std::optional<Clock::time_point> deadline) {
    // The wait is worked out anew each round, so interruptions don't extend the deadline. Poll
    // runs before the clock is checked, so a descriptor that is ready counts even when the
    // deadline has passed. With 0.4 ms left the wait rounds to 0 and the loop goes round until the
    // clock gets there.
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
    // One byte must remain for the terminating zero left by the clearing above. A zero byte inside
    // the path would cut it short, or at its start select Linux's abstract namespace.
    if (path.empty() || path.size() >= sizeof address.sun_path || path.find('\0') != std::string::npos) return false;
    std::memcpy(address.sun_path, path.data(), path.size());
    return true;
}

}  // namespace

std::string framed(std::string_view body) {
    // The header holds 32 bits, so a body must stay below 4 GiB; send checks its own smaller limit
    // first. A body of 300 bytes gets the header 0, 0, 1, 44.
    const auto length = static_cast<uint32_t>(body.size());
    std::string out{static_cast<char>(length >> 24), static_cast<char>(length >> 16), static_cast<char>(length >> 8),
                    static_cast<char>(length)};
    return out.append(body);
}

std::optional<size_t> announcedBytes(std::string_view received) {
    if (received.size() < 4) return std::nullopt;
    // Read as unsigned, or a byte of 0x80 and above would be sign-extended and spoil the length.
    const auto* header = reinterpret_cast<const unsigned char*>(received.data());
    const uint32_t length = (uint32_t{header[0]} << 24) | (uint32_t{header[1]} << 16) | (uint32_t{header[2]} << 8) |
                            uint32_t{header[3]};
    return size_t{4} + length;
}

std::optional<size_t> frameBytesMissing(std::string_view received, size_t limit) {
    auto whole = announcedBytes(received);
    // Until the header is whole only its own remainder is asked for: after 2 bytes, 2 more. Once
    // it announces 10, the whole is 14, so 9 received bytes leave 5. The limit is held against the
    // body alone.
    if (!whole) return 4 - received.size();
    if (*whole - 4 > limit) return std::nullopt;
    return received.size() >= *whole ? 0 : *whole - received.size();
}

std::optional<uint64_t> startTime(int32_t pid) {
    if (pid <= 0) return std::nullopt;
    const FileDescriptor file(::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.ok()) return std::nullopt;
    char buffer[4096];
    ssize_t got;
    do {
        got = ::read(file.get(), buffer, sizeof buffer - 1);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) return std::nullopt;
    // The name in parentheses may hold anything, ")" too: the fields follow the last one. The start
    // time is the 22nd field, the 20th after the name.
    const std::string_view text(buffer, static_cast<size_t>(got));
    size_t at = text.rfind(')');
    if (at == std::string_view::npos) return std::nullopt;
    // Each round moves to the next space after the parenthesis: the first stands before field 3,
    // the twentieth before field 22.
    for (int field = 0; field < 20; ++field) {
        at = text.find(' ', at + 1);
        if (at == std::string_view::npos) return std::nullopt;
    }
    uint64_t value = 0;
    size_t digits = 0;
    // Nineteen digits at most, which always fit in 64 bits.
    for (size_t i = at + 1; i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 19; ++i, ++digits) {
        value = value * 10 + static_cast<uint64_t>(text[i] - '0');
    }
    if (digits == 0) return std::nullopt;
    return value;
}

PeerProcess PeerProcess::ofPidfd(FileDescriptor pidfd) {
    PeerProcess out;
    out.pidfd_ = std::move(pidfd);
    return out;
}

PeerProcess PeerProcess::ofPid(int32_t pid) {
    PeerProcess out;
    auto started = startTime(pid);
    if (!started) return out;
    out.pid_ = pid;
    // A start time of 0 (a process started in the boot's first tick) can't be told from none.
    out.startTime_ = std::max<uint64_t>(*started, 1);
    return out;
}

// A pidfd settles it alone. Otherwise the start time is read again and raised to at least 1 just
// as ofPid did, or a process that started at tick 0 would never match its own pin.
bool PeerProcess::isAlive() const {
    if (pidfd_.ok()) return Processes::isAlive(pidfd_.get());
    if (startTime_ == 0) return false;
    auto now = startTime(pid_);
    return now && std::max<uint64_t>(*now, 1) == startTime_;
}

Connection::~Connection() { close(); }

Connection& Connection::operator=(Connection&& other) noexcept {
    // Without this check a self-move would close the descriptor and then keep its number.
    if (this != &other) {
        close();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

void Connection::close() {
    if (fd_ >= 0) ::close(fd_);
    // Cleared so that a second close, or the destructor, can't close a number the system has since
    // given to something else.
    fd_ = -1;
}

std::optional<Peer> Connection::peer() const {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (fd_ < 0 || ::getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return std::nullopt;
    return Peer{credentials.pid, credentials.uid, credentials.gid};
}

PeerProcess Connection::peerProcess(bool kernelPidfd) const {
    if (fd_ < 0) return {};
    if (kernelPidfd) {
        int pidfd = -1;
        socklen_t size = sizeof pidfd;
        if (::getsockopt(fd_, SOL_SOCKET, peerPidfdOption, &pidfd, &size) == 0) return PeerProcess::ofPidfd(FileDescriptor(pidfd));
        // Only a kernel without the option falls through to the pid; another error leaves the peer
        // unpinned.
        if (errno != ENOPROTOOPT) return {};
    }
    // The pid that connected, as it stands now: the caller checks it after judging it.
    auto known = peer();
    return known ? PeerProcess::ofPid(known->pid) : PeerProcess();
}

// The size is checked before a byte goes out. After a timeout or error part of the frame may
// already be sent, so the stream is no longer at a frame boundary and can't carry another.
std::optional<std::string> Connection::send(const std::string& frame, Clock::time_point deadline) {
    if (frame.size() > maximumFrameBytes) return message(EMSGSIZE);
    const std::string bytes = framed(frame);
    size_t done = 0;
    while (done < bytes.size()) {
        if (!await(fd_, POLLOUT, deadline)) return message(ETIMEDOUT);
        // MSG_NOSIGNAL turns a vanished reader into an EPIPE error instead of a signal that would
        // by default end the process.
        ssize_t sent = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return message(errno);
        }
        done += static_cast<size_t>(sent);
    }
    return std::nullopt;
}

// The caller's `frame` is changed only on Outcome::frame. Bytes of an unfinished frame are dropped
// on return, so a timed-out receive can't be resumed.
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
        // Cut back to what really came, since the next count of missing bytes goes by this size.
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
    // At least one attempt is made, even when the deadline has already passed.
    for (;;) {
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return connection;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EINPROGRESS) break;
        // A full backlog: try again until the deadline.
        if (Clock::now() >= deadline) {
            // Set by hand because the shared failure path below reads its message from errno.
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
    // The temporary name is the longer one, so it sets the limit: with pid 4321 the path must
    // leave 9 more characters free.
    if (!sockaddrFor(fresh, address)) {
        problem = message(ENAMETOOLONG);
        return std::nullopt;
    }
    struct stat old {};
    // lstat doesn't follow links, so a symbolic link at the path is refused even when it leads to
    // a socket.
    if (::lstat(path.c_str(), &old) == 0 && !S_ISSOCK(old.st_mode)) {
        problem = message(EEXIST);
        return std::nullopt;
    }
    // Never blocking: the server takes what is waiting and goes back to its other connections.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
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
    // A socket left under this name by an earlier process with the same pid would make bind fail.
    if (::lstat(fresh.c_str(), &old) == 0 && S_ISSOCK(old.st_mode)) ::unlink(fresh.c_str());
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        problem = message(errno);
        ::close(fd);
        return std::nullopt;
    }
    // The rename comes last, so the path never shows a socket with a narrower mode or one not yet
    // listening.
    if (::chmod(fresh.c_str(), 0666) != 0 || ::listen(fd, 64) != 0 || ::rename(fresh.c_str(), path.c_str()) != 0) {
        // Taken before the cleanup, whose calls may overwrite errno.
        problem = message(errno);
        ::unlink(fresh.c_str());
        ::close(fd);
        return std::nullopt;
    }
    return Server(fd, path);
}

Server::~Server() {
    // Only the descriptor goes; the name stays on disk until a later listen renames over it. A
    // moved-from server holds -1 and closes nothing.
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace tesset::platform::UnixSocket
