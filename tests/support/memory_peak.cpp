/*
 * Reads a process's resident memory from /proc and measures how far one step pushes it up. The
 * step runs in a forked child that notes what is resident, resets its peak, runs the step beside a
 * watcher thread and sends the result struct back through a pipe. The parent turns the exit status
 * and the negative codes in bytes into a sentence for the caller.
 */
#include "tests/support/memory_peak.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

namespace tesset::testing {

namespace {

// A "Vm...:  1234 kB" line of /proc/self/status, in bytes.
std::optional<int64_t> statusBytes(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(key) + ":";
    // The match at position 0 and the colon in the prefix keep a longer key from passing. stoll
    // skips the blanks and stops before the unit, so 1234 kB gives 1234 * 1024 = 1263616.
    while (std::getline(status, line))
        if (line.rfind(prefix, 0) == 0) return std::stoll(line.substr(prefix.size())) * 1024;
    return std::nullopt;
}

}  // namespace

bool underAddressSanitizer() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

std::optional<int64_t> residentBytes() { return statusBytes("VmRSS"); }
std::optional<int64_t> peakResidentBytes() { return statusBytes("VmHWM"); }

bool resetPeakResident() {
    FILE* file = std::fopen("/proc/self/clear_refs", "w");
    if (!file) return false;
    const bool written = std::fputs("5", file) >= 0;
    // stdio holds the text back until the close, so a kernel that refuses the write shows up in
    // fclose, not in fputs.
    return std::fclose(file) == 0 && written;
}

std::optional<PeakGrowth> peakGrowthInChild(const std::function<int()>& step, int64_t stopAbove,
                                            std::string* failure) {
    auto failed = [&](const std::string& why) -> std::optional<PeakGrowth> {
        if (failure) *failure = why;
        return std::nullopt;
    };
    constexpr int ranAway = 3;
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) return failed("no pipe");
    const pid_t child = ::fork();
    if (child < 0) return failed("no child");
    if (child == 0) {
        ::close(pipeEnds[0]);
        // bytes: -1 when the peak can't be read, -2 when it can't be reset, -3 when the step threw.
        PeakGrowth measured{0, -1};
        const auto before = residentBytes();
        if (!before || !resetPeakResident()) {
            measured.bytes = -2;
        } else {
            std::atomic<bool> done{false};
            std::thread watcher([&] {
                const long page = ::sysconf(_SC_PAGESIZE);
                const int statm = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
                char text[128];
                while (statm >= 0 && !done.load()) {
                    // Reading at offset 0 gets fresh figures through the same descriptor; one byte
                    // of the buffer stays free for the terminator.
                    const ssize_t n = ::pread(statm, text, sizeof text - 1, 0);
                    long long size = 0, resident = 0;
                    if (n > 0) {
                        text[n] = '\0';
                        // The second field counts pages: 30000 pages of 4096 bytes are 122880000,
                        // and with 20000000 before the step that is 102880000 of growth, past a
                        // limit of 67108864.
                        if (std::sscanf(text, "%lld %lld", &size, &resident) == 2 &&
                            resident * page - *before > stopAbove)
                            ::_exit(ranAway);
                    }
                    ::usleep(1000);
                }
                if (statm >= 0) ::close(statm);
            });
            // A throw has to be caught here: leaving the block with the watcher still joinable
            // would end the child through std::terminate.
            try {
                measured.answer = step();
                if (const auto peak = peakResidentBytes()) measured.bytes = *peak - *before;
            } catch (...) {
                measured.bytes = -3;
            }
            done = true;
            watcher.join();
        }
        const bool sent = ::write(pipeEnds[1], &measured, sizeof measured) == static_cast<ssize_t>(sizeof measured);
        ::_exit(sent ? 0 : 1);
    }
    ::close(pipeEnds[1]);
    PeakGrowth measured;
    const ssize_t got = ::read(pipeEnds[0], &measured, sizeof measured);
    ::close(pipeEnds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == ranAway)
        return failed("the step's resident memory grew past " + std::to_string(stopAbove >> 20) + " MiB");
    // status is the raw wait value, so an exit code of 1 is reported as 256. A child that ended
    // without writing leaves got at 0.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || got != static_cast<ssize_t>(sizeof measured))
        return failed("the child ended with status " + std::to_string(status));
    if (measured.bytes == -3) return failed("the step threw");
    if (measured.bytes == -2) return failed("the resident peak can't be reset here");
    if (measured.bytes < 0) return failed("the resident peak can't be read here");
    return measured;
}

}  // namespace tesset::testing
