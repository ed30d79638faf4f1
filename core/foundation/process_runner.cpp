#include "core/foundation/process_runner.h"

#include "platform/child_process.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <system_error>

extern char** environ;

namespace tesset {

namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point after(double seconds) {
    // Zero, negative and NaN time-outs expire at once; absurdly long ones are capped.
    if (!(seconds > 0)) return Clock::now();
    seconds = std::min(seconds, 1.0e8);
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// One of the child's output pipes, read on the calling thread until it ends or passes the limit.
struct Stream {
    int fd = -1;
    std::string data;

    ~Stream() { close(); }
    void close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    // Takes what the pipe holds; false when it passed `limit` (it is then closed, the output incomplete).
    bool read(size_t limit) {
        char buffer[65536];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
        if (n <= 0) {
            close();
            return true;
        }
        const size_t room = limit - data.size();
        if (static_cast<size_t>(n) > room) {
            data.append(buffer, room);
            close();
            return false;
        }
        data.append(buffer, static_cast<size_t>(n));
        return true;
    }
};

// Reads both pipes while the child runs, stopping it when it outlives `timeout`: SIGTERM, then
// SIGKILL 2 seconds later. Once it has ended (or would not), what it left in the pipes is read for
// at most `outputWait` seconds more (2 after a time-out); past that the pipes are closed and what
// came through a pipe that hadn't ended is dropped.
struct Drain {
    platform::ChildProcess& child;
    size_t limit;
    Stream out;
    Stream err;
    bool overflowed = false;
    bool timedOut = false;

    // True when both pipes ended in time.
    bool run(double timeout) {
        Clock::time_point deadline = after(timeout);
        int signals = 0;  // sent after the time-out
        bool waiting = true;  // for the child to end
        double outputWait = 10;
        Clock::time_point outputDeadline{};
        for (;;) {
            if (waiting && child.waitUntil(Clock::now())) {
                waiting = false;
                outputDeadline = after(outputWait);
            }
            if (out.fd < 0 && err.fd < 0 && !waiting) return true;
            const Clock::time_point now = Clock::now();
            if (waiting && now >= deadline) {
                timedOut = true;
                outputWait = 2;
                if (signals == 2) {
                    waiting = false;  // not even SIGKILL ended it: only its output is waited for now
                    outputDeadline = after(outputWait);
                    continue;
                }
                child.signal(signals++ == 0 ? SIGTERM : SIGKILL);
                deadline = after(2);
                continue;
            }
            if (!waiting && now >= outputDeadline) {
                // A pipe some other process still holds: what came through it is dropped, as
                // whatever it would still bring.
                for (Stream* stream : {&out, &err})
                    if (stream->fd >= 0) stream->data.clear(), stream->close();
                return false;
            }
            pollfd watched[3];
            nfds_t count = 0;
            for (const Stream* stream : {&out, &err})
                if (stream->fd >= 0) watched[count++] = {stream->fd, POLLIN, 0};
            const int exitFd = waiting ? child.exitDescriptor() : -1;
            if (exitFd >= 0) watched[count++] = {exitFd, POLLIN, 0};
            auto wait = std::chrono::ceil<std::chrono::milliseconds>((waiting ? deadline : outputDeadline) - now);
            // Without a descriptor for the child's end, it is looked for again in short steps.
            if (waiting && exitFd < 0) wait = std::min(wait, std::chrono::milliseconds(10));
            const int ready = ::poll(watched, count, static_cast<int>(std::clamp<int64_t>(wait.count(), 0, 1 << 30)));
            if (ready <= 0) continue;
            for (nfds_t i = 0; i < count; ++i) {
                if (!(watched[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                if (watched[i].fd == exitFd) continue;  // seen at the top of the loop
                Stream& stream = watched[i].fd == out.fd ? out : err;
                try {
                    if (!stream.read(limit)) overflowed = true;
                } catch (const std::bad_alloc&) {
                    stream.close();
                    overflowed = true;
                }
            }
        }
    }
};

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
    try {
        std::optional<std::string> directory;
        if (currentDirectory) directory = currentDirectory->string();
        // Started and waited for on this thread: the child dies with the thread that started it.
        child = std::make_unique<platform::ChildProcess>(executable.string(), arguments, directory,
                                                         mergedEnvironment(environment), limits_);
        if (child->launchError() != 0) return launchFailure(child->launchError());
    } catch (const std::bad_alloc&) {
        return launchFailure(ENOMEM);
    }
    Drain drain{*child, maximumStreamBytes_, {child->takeStdout(), {}}, {child->takeStderr(), {}}};
    const bool ended = drain.run(timeout);

    ProcessResult result;
    result.timedOut = drain.timedOut;
    result.outputComplete = ended && !drain.overflowed;
    result.status = child->terminationStatus().value_or(-1);
    result.stdoutBytes = std::move(drain.out.data);
    result.stderrBytes = std::move(drain.err.data);
    return result;
}

}  // namespace tesset
