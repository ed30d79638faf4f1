#pragma once
// Stand-in for the XPC Mach service: a Unix-domain socket carrying frames of a 4-byte big-endian
// length and that many bytes. The server learns each peer from the kernel (SO_PEERCRED) before it
// reads a byte, and the sender of every byte it reads after (SCM_CREDENTIALS); the client learns the
// same of the server before it sends one.
#include "platform/file_descriptor.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tesset::platform::UnixSocket {

inline constexpr uint32_t maximumFrameBytes = 64u * 1024 * 1024;
// The most read at once: a frame's buffer grows by what arrived, never by what its header announces.
inline constexpr size_t readChunkBytes = 64 * 1024;

// How many bytes of a frame are still to come after `received` (its start: header, then body); 0
// when it is whole. Absent when the header announces more than maximumFrameBytes.
std::optional<size_t> frameBytesMissing(std::string_view received);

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
    // A pidfd of the process that connected (not ok when it can't be had).
    FileDescriptor peerProcess() const;
    // Absent on success, else the system's message.
    std::optional<std::string> send(const std::string& frame, Clock::time_point deadline);
    enum class Outcome { frame, closed, timedOut, tooBig, failed };
    // Waits for one whole frame until the deadline; the buffer grows only with the bytes that came.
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
    struct Limits {
        // A caller must deliver each frame, and take each reply, within this; else it is dropped.
        std::chrono::milliseconds frameDeadline = std::chrono::seconds(30);
        int servedAtOnce = 16;  // frames handled at the same time; more wait whole, unread further
        int openAtOnce = 256;   // connections held; a new one drops the one waiting longest for its frame
    };
    // Serves on the calling thread until `stop` is set, then returns once the frames being handled
    // are answered. Each peer is checked by `accept` before a byte is read (a refused one is closed
    // unread) and must still be running when each frame is handled. Frames are read for every
    // connection at once, so callers that stall hold no one up; every byte must come from the
    // process that connected, else the connection is closed unanswered. A whole frame is handled on
    // a thread of its own; a connection's frames are handled one after another.
    void run(const Accept& accept, const Handle& handle, const std::atomic<bool>& stop, Limits limits) const;
    void run(const Accept& accept, const Handle& handle, const std::atomic<bool>& stop) const {
        run(accept, handle, stop, Limits{});
    }

private:
    Server(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    int fd_;
    std::string path_;
};

}  // namespace tesset::platform::UnixSocket
