#pragma once
// Stand-in for the XPC Mach service: a Unix-domain socket carrying frames of a 4-byte big-endian
// length and that many bytes. The server learns each peer from the kernel (SO_PEERCRED) before it
// reads a byte; the client learns the same of the server before it sends one.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tesset::platform::UnixSocket {

inline constexpr uint32_t maximumFrameBytes = 64u * 1024 * 1024;

struct Peer {
    int32_t pid = 0;
    uint32_t uid = 0;
    uint32_t gid = 0;
    bool operator==(const Peer&) const = default;
};

using Clock = std::chrono::steady_clock;

// One connection; closed when the object goes.
class Connection {
public:
    explicit Connection(int fd = -1) : fd_(fd) {}
    ~Connection();
    Connection(Connection&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    int descriptor() const { return fd_; }
    // Who is at the other end, as the kernel saw it at connect time.
    std::optional<Peer> peer() const;
    // Absent on success, else the system's message.
    std::optional<std::string> send(const std::string& frame, Clock::time_point deadline);
    enum class Outcome { frame, closed, timedOut, tooBig, failed };
    // Waits for one whole frame until the deadline.
    Outcome receive(std::string& frame, std::optional<Clock::time_point> deadline);
    void close();

private:
    int fd_;
};

// Connects to the socket at `path` without blocking past the deadline; `problem` gets the system's
// message on failure.
std::optional<Connection> connect(const std::string& path, Clock::time_point deadline, std::string& problem);

// A listening socket at `path`, mode 0666 (the peer check is the door, not the bits). It appears at
// the path only once it listens. An old socket at the path is replaced; anything else there is left
// alone and fails the call.
class Server {
public:
    static std::optional<Server> listen(const std::string& path, std::string& problem);
    ~Server();
    Server(Server&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) { other.fd_ = -1; }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    using Accept = std::function<bool(const Peer&)>;
    // The reply to one frame; absent ends the connection.
    using Handle = std::function<std::optional<std::string>(const Peer&, const std::string&)>;
    // Accepts on the calling thread until `stop` is set. Each accepted peer is checked by `accept`
    // before a byte is read (a refused one is closed unread), then served on a thread of its own,
    // its frames one after another; at most `maximumConnections` at once (more wait in the backlog).
    void run(const Accept& accept, const Handle& handle, const std::atomic<bool>& stop,
             int maximumConnections = 16) const;

private:
    Server(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    int fd_;
    std::string path_;
};

}  // namespace tesset::platform::UnixSocket
