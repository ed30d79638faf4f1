#include "tests/support/killed_run.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace tesset::testing {

namespace {

constexpr const char* markerName = "TESSET_TEST_KILLED_RUN";

// Whether the process is alive and carries `entry` in its environment.
bool carries(const std::string& pid, const std::string& entry) {
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const auto close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size() || line[close + 2] == 'Z') return false;
    std::ifstream environ("/proc/" + pid + "/environ", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(environ)), std::istreambuf_iterator<char>());
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\0', start);
        if (end == std::string::npos) end = text.size();
        if (text.compare(start, end - start, entry) == 0) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

KilledRun::KilledRun(const std::function<void()>& body, std::optional<std::chrono::microseconds> delay) {
    start(body, [&] {
        if (!delay) return false;
        struct timespec wait = {static_cast<time_t>(delay->count() / 1000000),
                                static_cast<long>(delay->count() % 1000000) * 1000};
        ::nanosleep(&wait, nullptr);
        return true;
    });
}

KilledRun::KilledRun(const std::function<void()>& body, const std::filesystem::path& file) {
    start(body, [&] {
        for (int i = 0; i < 12000 && !std::filesystem::exists(file); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return true;
    });
}

void KilledRun::start(const std::function<void()>& body, const std::function<bool()>& wait) {
    static std::atomic<int> runs{0};
    marker_ = std::to_string(::getpid()) + "-" + std::to_string(++runs);
    const auto started = std::chrono::steady_clock::now();
    // The run's child starts under a guard that adopts whatever it leaves behind and ends only once
    // all of it has ended: a tool caught between its start and its exec when the run was killed
    // still holds copies of the run's descriptors (and their locks) for a moment, and what the test
    // checks next must not see them.
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) return;
    const pid_t guard = ::fork();
    if (guard == 0) {
        ::close(pipe[0]);
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(pipe[1]);
            ::setenv(markerName, marker_.c_str(), 1);
            try {
                body();
            } catch (...) {
                // The child is killed part-way; how its body ends is not the question.
            }
            ::_exit(0);
        }
        (void)!::write(pipe[1], &pid, sizeof pid);
        ::close(pipe[1]);
        int status = 0;
        while (pid > 0 && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        // What the run left: waited for, for at most a minute.
        for (int i = 0; i < 12000; ++i) {
            const pid_t ended = ::waitpid(-1, nullptr, WNOHANG);
            if (ended < 0 && errno == ECHILD) break;
            if (ended <= 0) ::usleep(5000);
        }
        ::_exit(pid < 0 ? 2 : WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL ? 1 : 0);
    }
    ::close(pipe[1]);
    pid_t pid = -1;
    const bool told = guard > 0 && ::read(pipe[0], &pid, sizeof pid) == static_cast<ssize_t>(sizeof pid);
    ::close(pipe[0]);
    if (guard < 0) return;
    if (told && pid > 0 && wait()) ::kill(pid, SIGKILL);  // nothing happens to one that already ended, unreaped
    int status = 0;
    while (::waitpid(guard, &status, 0) < 0 && errno == EINTR) {
    }
    killed_ = WIFEXITED(status) && WEXITSTATUS(status) == 1;
    took_ = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
}

std::optional<std::chrono::microseconds> RandomMoments::next(int round) const {
    if (round == 0) return std::nullopt;
    return std::chrono::microseconds(std::uniform_int_distribution<int64_t>(0, span_.count())(random_));
}

std::vector<pid_t> KilledRun::survivors(double seconds) const {
    const std::string entry = std::string(markerName) + "=" + marker_;
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        std::vector<pid_t> alive;
        std::error_code error;
        for (const auto& process : std::filesystem::directory_iterator("/proc", error)) {
            const std::string name = process.path().filename();
            if (name.find_first_not_of("0123456789") == std::string::npos && carries(name, entry))
                alive.push_back(static_cast<pid_t>(std::stol(name)));
        }
        if (alive.empty() || std::chrono::steady_clock::now() >= until) return alive;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace tesset::testing
