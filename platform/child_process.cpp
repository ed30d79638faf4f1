#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <thread>
#include <utility>

namespace tesset::platform {

namespace {

void closeIfOpen(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

int openPidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) {
        ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
        return static_cast<int>(fd);
    }
#else
    (void)pid;
#endif
    return -1;
}

int statusFromWait(int waitStatus) {
    if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
    if (WIFSIGNALED(waitStatus)) return WTERMSIG(waitStatus);
    return -1;
}

}  // namespace

ChildProcess::ChildProcess(const std::string& executable, const std::vector<std::string>& arguments,
                           const std::optional<std::string>& directory, const std::vector<std::string>& environment) {
    int outPipe[2] = {-1, -1};
    int errPipe[2] = {-1, -1};
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
        launchError_ = errno;
        for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]})
            if (fd >= 0) ::close(fd);
        return;
    }

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(executable.c_str()));
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attributes);
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    ::posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    // Descriptors opened elsewhere in this process without close-on-exec must not reach the tool.
    ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (directory) ::posix_spawn_file_actions_addchdir_np(&actions, directory->c_str());
    // A tool starts with default signal handling and nothing blocked, whatever this thread has set.
    sigset_t all;
    sigset_t none;
    ::sigfillset(&all);
    ::sigemptyset(&none);
    ::posix_spawnattr_setsigdefault(&attributes, &all);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    pid_t pid = -1;
    int error = ::posix_spawn(&pid, executable.c_str(), &actions, &attributes, argv.data(), envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    if (error != 0) {
        launchError_ = error;
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        return;
    }
    pid_ = pid;
    pidfd_ = openPidfd(pid);
    stdoutFd_ = outPipe[0];
    stderrFd_ = errPipe[0];
}

ChildProcess::~ChildProcess() {
    closeIfOpen(stdoutFd_);
    closeIfOpen(stderrFd_);
    closeIfOpen(pidfd_);
    if (pid_ > 0 && !status_) {
        // A child that outlived even SIGKILL's wait is reaped whenever it finally ends.
        try {
            std::thread([pid = pid_] {
                while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
                }
            }).detach();
        } catch (...) {
        }
    }
}

int ChildProcess::takeStdout() { return std::exchange(stdoutFd_, -1); }
int ChildProcess::takeStderr() { return std::exchange(stderrFd_, -1); }

bool ChildProcess::reapIfExited(bool block) {
    if (status_) return true;
    int waitStatus = 0;
    pid_t done;
    do {
        done = ::waitpid(pid_, &waitStatus, block ? 0 : WNOHANG);
    } while (done < 0 && errno == EINTR);
    if (done != pid_) return false;
    status_ = statusFromWait(waitStatus);
    return true;
}

bool ChildProcess::waitUntil(std::chrono::steady_clock::time_point deadline) {
    using namespace std::chrono;
    if (pid_ <= 0) return false;
    for (;;) {
        if (reapIfExited(false)) return true;
        auto left = duration_cast<milliseconds>(deadline - steady_clock::now());
        if (left.count() <= 0) return false;
        if (pidfd_ >= 0) {
            pollfd entry{pidfd_, POLLIN, 0};
            int ms = static_cast<int>(std::min<long long>(left.count() + 1, INT_MAX));
            if (::poll(&entry, 1, ms) > 0) return reapIfExited(true);
        } else {
            // No process descriptor on this kernel: look again in short steps.
            std::this_thread::sleep_for(std::min(left, milliseconds(10)));
        }
    }
}

void ChildProcess::signal(int signalNumber) const {
    // The child is not reaped yet, so its pid cannot have been reused.
    if (pid_ > 0 && !status_) ::kill(pid_, signalNumber);
}

}  // namespace tesset::platform
