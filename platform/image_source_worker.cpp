#include "platform/image_source_worker.h"

#include "platform/child_process.h"
#include "platform/image_source_messages.h"
#include "platform/image_source_budget.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

namespace tesset::platform::ImageSourceWorker {

namespace {

using Clock = std::chrono::steady_clock;
using namespace detail;
using namespace messages;

// A worker left idle this long is replaced rather than reused: it ends itself a while later.
constexpr auto replacedWhenIdle = std::chrono::seconds(idleSeconds / 2);
// The wall time a picture may take once its share is granted: its processor time limit, and room
// for a busy machine.
constexpr auto pictureWallTime = std::chrono::seconds(3 * ImageSource::pictureProcessorSeconds);

// One worker process and the socket its standard input is.
struct Worker {
    std::unique_ptr<ChildProcess> child;
    int channel = -1;
    Clock::time_point lastUsed = Clock::now();

    Worker() = default;
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;
    ~Worker() {
        // Its socket closed, the worker ends by itself; whatever is left is killed with the child.
        if (channel >= 0) ::close(channel);
        if (child) child->waitUntil(Clock::now() + std::chrono::milliseconds(500));
    }

    static std::unique_ptr<Worker> start() {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return nullptr;
        auto worker = std::make_unique<Worker>();
        worker->channel = ends[0];
        // No variable of ours reaches it but a sanitizer's settings; the leak check at its end
        // would trace the process, which its filter refuses.
        std::vector<std::string> environment;
        if (const char* asan = std::getenv("ASAN_OPTIONS"))
            environment.push_back(std::string("ASAN_OPTIONS=") + asan + ":detect_leaks=0");
        worker->child = std::make_unique<ChildProcess>(program().string(), std::vector<std::string>{},
                                                       std::string("/"), environment, ChildProcess::Limits{}, ends[1],
                                                       true);
        ::close(ends[1]);
        if (worker->child->launchError() != 0) return nullptr;
        // Nothing is read from its output: what it writes there goes nowhere.
        ::close(worker->child->takeStdout());
        ::close(worker->child->takeStderr());
        return worker;
    }
};

thread_local std::unique_ptr<Worker> threadWorker;

bool sendRequest(int channel, int fd, const Request& request) {
    WithDescriptor sending(const_cast<Request*>(&request), sizeof request);
    msghdr& message = sending.message;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
    ssize_t sent;
    do {
        sent = ::sendmsg(channel, &message, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent == static_cast<ssize_t>(sizeof request);
}

// The next message, or 0 bytes when the worker is gone or silent past `deadline`.
ssize_t receive(int channel, Clock::time_point deadline, Buffer& buffer) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return 0;
        pollfd entry{channel, POLLIN, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(std::min<long long>(left, 60000)));
        if (ready < 0 && errno != EINTR) return 0;
        if (ready <= 0) continue;
        const ssize_t n = ::recv(channel, buffer.bytes, sizeof buffer.bytes, 0);
        if (n < 0 && errno == EINTR) continue;
        return n < 0 ? 0 : n;
    }
}

enum class Outcome { answered, workerLost, idleWorkerGone };

// One picture's exchange: shares asked for are taken from this process's budget and held until the
// answer (or the worker's end).
Outcome exchange(Worker& worker, int fd, const Request& request, Reading& reading) {
    if (!sendRequest(worker.channel, fd, request)) return Outcome::idleWorkerGone;
    int64_t held = 0;
    bool heard = false;
    auto deadline = Clock::now() + pictureWallTime;
    Outcome outcome = Outcome::workerLost;
    Buffer buffer;
    for (;;) {
        const ssize_t n = receive(worker.channel, deadline, buffer);
        if (n >= static_cast<ssize_t>(sizeof(Ask)) && buffer.ask.kind == Kind::ask) {
            // One ask a picture: a worker asking again is no decoder of ours (it would hold its
            // picture, and the share, for as long as it kept asking).
            if (heard) break;
            heard = true;
            const int64_t bytes = buffer.ask.bytes;
            const bool granted = takeDecodeBytes(bytes);
            if (granted) held = bytes;
            const Grant grant{Kind::grant, granted ? 1 : 0};
            if (::send(worker.channel, &grant, sizeof grant, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof grant)) break;
            // Waiting for the budget isn't the picture's time: its time starts again, once, here.
            deadline = Clock::now() + pictureWallTime;
            continue;
        }
        if (n >= static_cast<ssize_t>(sizeof(Answer)) && buffer.answer.kind == Kind::answer) {
            if (const auto parsed = parseAnswer(buffer, static_cast<size_t>(n), request.maxPixel)) {
                reading = *parsed;
                outcome = Outcome::answered;
            }
            break;
        }
        // Gone before it took the picture, having ended by itself while idle: no fault of the picture's.
        if (n == 0 && !heard && worker.child->waitUntil(Clock::now() + std::chrono::milliseconds(200)) &&
            worker.child->terminationStatus() == 0)
            outcome = Outcome::idleWorkerGone;
        break;
    }
    returnDecodeBytes(held);
    return outcome;
}

}  // namespace

namespace {

std::mutex programLock;
std::optional<std::filesystem::path> chosenProgram;

// Beside the running program, as an installed copy has it; else where this build put it.
std::filesystem::path foundProgram() {
    std::error_code error;
    const auto running = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error && running.is_absolute()) {
        const auto beside = running.parent_path() / "tesset-decode";
        if (::access(beside.c_str(), X_OK) == 0) return beside;
    }
    return TESSET_DECODE_PATH;
}

}  // namespace

std::filesystem::path program() {
    std::lock_guard guard(programLock);
    if (!chosenProgram) chosenProgram = foundProgram();
    return *chosenProgram;
}

void useProgram(const std::filesystem::path& path) {
    std::lock_guard guard(programLock);
    chosenProgram = path;
}

Reading read(const std::filesystem::path& path, int maxPixel, int64_t minimumPixels) {
    if (maxPixel < 1 || maxPixel > largestThumbnail) return {};
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return {};
    struct stat st {};
    Reading reading;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        const Request request{Kind::request, maxPixel, minimumPixels};
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (threadWorker && Clock::now() - threadWorker->lastUsed > replacedWhenIdle) threadWorker.reset();
            if (!threadWorker) threadWorker = Worker::start();
            if (!threadWorker) {
                reading.looked = false;
                break;
            }
            const Outcome outcome = exchange(*threadWorker, fd, request, reading);
            if (outcome == Outcome::answered) {
                threadWorker->lastUsed = Clock::now();
                break;
            }
            // A worker that died, ran out or went silent goes, and the picture with it; a fresh
            // worker takes the next.
            if (outcome == Outcome::workerLost) threadWorker->child->signal(SIGKILL);
            threadWorker.reset();
            reading = {};
            if (outcome == Outcome::workerLost) break;
        }
    }
    ::close(fd);
    return reading;
}

}  // namespace tesset::platform::ImageSourceWorker
