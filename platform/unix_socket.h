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

// The largest frame a connection sends or takes (the server takes much smaller requests: Limits).
inline constexpr uint32_t maximumFrameBytes = 64u * 1024 * 1024;
// The most read at once: a frame's buffer grows by what arrived, never by what its header announces.
inline constexpr size_t readChunkBytes = 64 * 1024;

// How many bytes of a frame are still to come after `received` (its start: header, then body); 0
// when it is whole. Absent when the header announces more than `limit` bytes.
std::optional<size_t> frameBytesMissing(std::string_view received, size_t limit = maximumFrameBytes);
// `body` with its header: the 4-byte big-endian length.
std::string framed(std::string_view body);
// The whole size a frame's header announces (header included); absent before the header is whole.
std::optional<size_t> announcedBytes(std::string_view received);

struct Peer {
    int32_t pid = 0;
    uint32_t uid = 0;
    uint32_t gid = 0;
    bool operator==(const Peer&) const = default;
};

using Clock = std::chrono::steady_clock;

// The process at the other end, pinned as it was when it was accepted: by a pidfd where the kernel
// gives one for the connection, else by its pid and the start time the kernel keeps for that pid.
class PeerProcess {
public:
    PeerProcess() = default;
    static PeerProcess ofPidfd(FileDescriptor pidfd);
    // The process now at `pid`; not pinned when it can't be read.
    static PeerProcess ofPid(int32_t pid);
    bool isPinned() const { return pidfd_.ok() || startTime_ != 0; }
    // Whether that very process still runs (a zombie counts): a pid taken over since is another.
    bool isAlive() const;

private:
    FileDescriptor pidfd_;
    int32_t pid_ = 0;
    uint64_t startTime_ = 0;
};

// The start time of the process at `pid`, in clock ticks since boot; absent when it can't be read.
std::optional<uint64_t> startTime(int32_t pid);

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
    // The process that connected, pinned; not pinned when it can't be had. Without the kernel's
    // pidfd for the connection (kernels before 6.5, or `kernelPidfd` false) the process now at the
    // pid that connected is pinned by its start time.
    PeerProcess peerProcess(bool kernelPidfd = true) const;
    // Absent on success, else the system's message.
    std::optional<std::string> send(const std::string& frame, Clock::time_point deadline);
    enum class Outcome { frame, closed, timedOut, tooBig, failed };
    // Waits for one whole frame until the deadline; the buffer grows only with the bytes that came.
    Outcome receive(std::string& frame, std::optional<Clock::time_point> deadline);
    void close();
    // Gives up the descriptor unclosed; -1 when there was none.
    [[nodiscard]] int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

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
        size_t requestBytes = 1024 * 1024;  // the largest request taken; a larger one ends its connection
        // Requests larger than readChunkBytes are read only while all of them together fit in this;
        // smaller ones are always read. Others wait in the kernel's buffers, unread, and take their
        // turn oldest first; one user holds at most a quarter of it (or one request when that is
        // larger). A connection's deadline starts once its turn has come.
        size_t largeRequestsBytes = 8 * 1024 * 1024;
        int servedAtOnce = 16;  // frames handled at the same time; more wait whole, unread further
        int servedPerUser = 8;  // of those, the most one user's callers may have
        // Connections held, in all and per user; a new one drops the one of that user (or, over the
        // whole limit, of anyone) waiting longest for its frame or for its reply to be taken.
        int openAtOnce = 256;
        int openPerUser = 32;
        bool kernelPidfd = true;  // false pins every peer by pid and start time, as older kernels make it
    };
    // Serves on the calling thread until `stop` is set, then returns once the frames being handled
    // are answered. Each peer is checked by `accept` before a byte is read (a refused one is closed
    // unread) and must still be running when each frame is handled. Frames are read and replies sent
    // for every connection at once, without waiting on any, so callers that stall or never read hold
    // no one up; every byte must come from the process that connected, and none may carry a
    // descriptor, else the connection is closed unanswered; so is one that sends out-of-band data. A whole frame is handled on a thread of
    // its own; a connection's frames are handled one after another. The loop never closes a
    // connection itself: a descriptor passed into one may take long to release (a socket set to
    // linger), so that release runs on a thread that ends with it.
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
