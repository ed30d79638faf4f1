#include "core/foundation/process_runner.h"

#include "core/foundation/locked_box.h"
#include "platform/child_process.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <system_error>
#include <thread>

extern char** environ;

namespace tesset {

namespace {

using Clock = std::chrono::steady_clock;

// What the two reader threads share with the caller; it outlives the call while a reader still
// waits for a pipe that some other process holds open.
struct Drain {
    explicit Drain(size_t limit) : limit(limit), wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~Drain() {
        if (wake >= 0) ::close(wake);
    }
    Drain(const Drain&) = delete;
    Drain& operator=(const Drain&) = delete;

    const size_t limit;
    const int wake;  // readable once the caller stopped waiting; -1 when none could be had
    std::atomic<bool> abandoned{false};
    std::atomic<bool> overflowed{false};
    LockedBox<std::string> stdoutBox;
    LockedBox<std::string> stderrBox;
    std::mutex lock;
    std::condition_variable changed;
    int finished = 0;

    void leave() {
        std::lock_guard guard(lock);
        ++finished;
        changed.notify_all();
    }
    bool waitForBoth(Clock::time_point deadline) {
        std::unique_lock guard(lock);
        return changed.wait_until(guard, deadline, [&] { return finished == 2; });
    }
    // Whatever arrives from now on is thrown away and the pipes are closed, so a background writer
    // that still holds them can't fill this process's memory.
    void abandon() {
        abandoned = true;
        if (wake >= 0) {
            const uint64_t one = 1;
            [[maybe_unused]] ssize_t n = ::write(wake, &one, sizeof one);
        }
    }
};

// Reads the pipe until it ends, the stream passes the drain's limit (the output is then incomplete)
// or the caller stops waiting (the output is then dropped). Closes the pipe.
void readStream(Drain& drain, int fd, LockedBox<std::string> Drain::*box) {
    std::string data;
    char buffer[65536];
    pollfd watched[2] = {{fd, POLLIN, 0}, {drain.wake, POLLIN, 0}};
    for (;;) {
        if (drain.abandoned) break;
        int ready = ::poll(watched, drain.wake >= 0 ? 2 : 1, drain.wake >= 0 ? -1 : 1000);
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0 || drain.abandoned) continue;
        if (!(watched[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        size_t room = drain.limit - data.size();
        if (static_cast<size_t>(n) > room) {
            data.append(buffer, room);
            drain.overflowed = true;
            break;
        }
        data.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    if (!drain.abandoned) (drain.*box).set(std::move(data));
}

// Starts a dedicated reader; when no thread can be had the pipe is closed and the stream never finishes.
void startReader(const std::shared_ptr<Drain>& drain, int fd, LockedBox<std::string> Drain::*box) {
    try {
        std::thread([drain, fd, box] {
            try {
                readStream(*drain, fd, box);
            } catch (...) {
                drain->overflowed = true;
            }
            drain->leave();
        }).detach();
    } catch (...) {
        ::close(fd);
    }
}

Clock::time_point after(double seconds) {
    // Zero, negative and NaN time-outs expire at once; absurdly long ones are capped.
    if (!(seconds > 0)) return Clock::now();
    seconds = std::min(seconds, 1.0e8);
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

ProcessResult launchFailure(int error) {
    ProcessResult result;
    result.status = -1;
    result.stderrBytes = std::system_category().message(error);
    result.launchFailed = true;
    result.outputComplete = true;
    return result;
}

std::vector<std::string> mergedEnvironment(const Environment& overrides) {
    Environment merged = processEnvironment();
    for (const auto& [name, value] : overrides) {
        if (value == removedVariable)
            merged.erase(name);
        else
            merged[name] = value;
    }
    std::vector<std::string> entries;
    entries.reserve(merged.size());
    for (const auto& [name, value] : merged) entries.push_back(name + "=" + value);
    return entries;
}

}  // namespace

Environment processEnvironment() {
    Environment environment;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text(*entry);
        auto equals = text.find('=');
        if (equals == std::string_view::npos || equals == 0) continue;
        environment.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
    }
    return environment;
}

ProcessResult ProcessRunner::run(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                                 const std::optional<std::filesystem::path>& currentDirectory,
                                 const Environment& environment, double timeout) const {
    // The child would see each text only up to a NUL: a path argument would name another file.
    for (const auto& argument : arguments)
        if (argument.find('\0') != std::string::npos) return launchFailure(EINVAL);
    if (executable.native().find('\0') != std::string::npos) return launchFailure(EINVAL);
    std::unique_ptr<platform::ChildProcess> child;
    std::shared_ptr<Drain> drain;
    try {
        std::optional<std::string> directory;
        if (currentDirectory) directory = currentDirectory->string();
        // Started and waited for on this thread: the child dies with the thread that started it.
        child = std::make_unique<platform::ChildProcess>(executable.string(), arguments, directory,
                                                         mergedEnvironment(environment), limits_);
        if (child->launchError() != 0) return launchFailure(child->launchError());
        drain = std::make_shared<Drain>(maximumStreamBytes_);
    } catch (const std::bad_alloc&) {
        return launchFailure(ENOMEM);
    }
    startReader(drain, child->takeStdout(), &Drain::stdoutBox);
    startReader(drain, child->takeStderr(), &Drain::stderrBox);

    ProcessResult result;
    double outputWait = 10;
    if (!child->waitUntil(after(timeout))) {
        result.timedOut = true;
        child->signal(SIGTERM);
        if (!child->waitUntil(after(2))) {
            child->signal(SIGKILL);
            child->waitUntil(after(2));
        }
        outputWait = 2;
    }
    result.outputComplete = drain->waitForBoth(after(outputWait));
    if (!result.outputComplete) drain->abandon();
    result.outputComplete = result.outputComplete && !drain->overflowed;
    result.status = child->terminationStatus().value_or(-1);
    result.stdoutBytes = drain->stdoutBox.get();
    result.stderrBytes = drain->stderrBox.get();
    return result;
}

}  // namespace tesset
