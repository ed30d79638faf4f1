#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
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

// What the starting thread hands the child, which shares its memory until it has executed the tool.
struct Launch {
    const char* executable;
    char* const* argv;
    char* const* envp;
    const char* directory;  // absent: the caller's
    int stdoutFd;
    int stderrFd;
    int inputFd;  // -1: /dev/null
    const ChildProcess::Limits* limits;
    bool ownSession;
    pid_t parent;
    int error;  // set by the child when it couldn't execute the tool
};

// Runs in the child on a stack of its own, in the starter's memory: only system calls, no
// allocation, nothing a sanitizer would have to set up.
__attribute__((no_sanitize("address", "undefined"))) int childMain(void* data) {
    Launch& launch = *static_cast<Launch*>(data);
    // Every handler goes before a signal is let through: a handler run here would run in the
    // starter's memory. Ignored signals are not inherited either.
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    for (int number = 1; number < NSIG; ++number)
        if (number != SIGKILL && number != SIGSTOP) ::sigaction(number, &byDefault, nullptr);
    // A group of its own (or a session, which leads one), so that the tool and all it starts can be
    // ended together; and it dies with the thread that started it. That signal fires when the
    // starting *thread* ends, which is why the child is started from the caller's thread, which
    // waits for it. A starter that died before the signal was set is seen as a changed parent.
    const bool grouped = launch.ownSession ? ::setsid() >= 0 : ::setpgid(0, 0) == 0;
    if (!grouped || ::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) {
        launch.error = errno;
        ::_exit(127);
    }
    if (::getppid() != launch.parent) {
        launch.error = ESRCH;
        ::_exit(127);
    }
    // The pipes go out of the way of 0, 1 and 2 first: a caller without standard streams may have
    // been given a pipe at one of them.
    const int out = ::fcntl(launch.stdoutFd, F_DUPFD_CLOEXEC, 3);
    const int err = ::fcntl(launch.stderrFd, F_DUPFD_CLOEXEC, 3);
    const int null = launch.inputFd >= 0 ? ::fcntl(launch.inputFd, F_DUPFD_CLOEXEC, 3)
                                         : ::open("/dev/null", O_RDONLY);  // at 0 already when 0 was free
    if (out < 0 || err < 0 || null < 0 || ::dup2(null, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) {
        launch.error = errno;
        ::_exit(127);
    }
    // Descriptors opened elsewhere in this process without close-on-exec must not reach the tool.
    ::close_range(3, ~0U, 0);
    // Set here, in the child alone: limits belong to a process, not to the memory it shares.
    if (launch.limits->addressSpaceBytes) {
        const rlimit limit{*launch.limits->addressSpaceBytes, *launch.limits->addressSpaceBytes};
        if (::setrlimit(RLIMIT_AS, &limit) != 0) {
            launch.error = errno;
            ::_exit(127);
        }
    }
    if (launch.limits->processorSeconds) {
        // SIGXCPU at the soft limit, SIGKILL a second later; no core file of a tool that ran out.
        const rlimit limit{*launch.limits->processorSeconds, *launch.limits->processorSeconds + 1};
        const rlimit noCore{0, 0};
        if (::setrlimit(RLIMIT_CPU, &limit) != 0 || ::setrlimit(RLIMIT_CORE, &noCore) != 0) {
            launch.error = errno;
            ::_exit(127);
        }
    }
    if (launch.directory && ::chdir(launch.directory) != 0) {
        launch.error = errno;
        ::_exit(127);
    }
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(launch.executable, launch.argv, launch.envp);
    launch.error = errno;
    ::_exit(127);
}

// Starts the child the way posix_spawn does (it shares this memory and this thread waits until it
// has executed the tool, so nothing is copied), with what posix_spawn can't set: the group and the
// parent-death signal. Returns its pid, or -1 with errno.
pid_t startChild(Launch& launch) {
    constexpr std::size_t stackSize = 256 * 1024;
    void* stack = ::mmap(nullptr, stackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) return -1;
    // No signal may reach the child before its handlers are gone.
    sigset_t all, before;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    const pid_t pid =
        ::clone(childMain, static_cast<char*>(stack) + stackSize, CLONE_VM | CLONE_VFORK | SIGCHLD, &launch);
    const int error = errno;
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ::munmap(stack, stackSize);
    errno = error;
    return pid;
}

int statusFromWait(int waitStatus) {
    if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
    if (WIFSIGNALED(waitStatus)) return WTERMSIG(waitStatus);
    return -1;
}

}  // namespace

ChildProcess::ChildProcess(const std::string& executable, const std::vector<std::string>& arguments,
                           const std::optional<std::string>& directory, const std::vector<std::string>& environment,
                           const Limits& limits, int input, bool ownSession) {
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

    Launch launch{executable.c_str(), argv.data(), envp.data(), directory ? directory->c_str() : nullptr,
                  outPipe[1], errPipe[1], input, &limits, ownSession, ::getpid(), 0};
    const pid_t pid = startChild(launch);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    if (pid < 0 || launch.error != 0) {
        launchError_ = pid < 0 ? errno : launch.error;
        if (pid > 0) {
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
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
        // The call that started it is over: nothing of its group may go on.
        ::kill(-pid_, SIGKILL);
        // A child that outlived even SIGKILL's wait is reaped whenever it finally ends.
        try {
            std::thread([pid = pid_] {
                while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
                }
            }).detach();
        } catch (...) {
            // No thread for the reaper: the child stays a zombie until this process ends.
        }
    }
}

int ChildProcess::takeStdout() { return std::exchange(stdoutFd_, -1); }
int ChildProcess::takeStderr() { return std::exchange(stderrFd_, -1); }

bool ChildProcess::reapIfExited(bool block) {
    if (status_) return true;
    // Seen ended but not reaped yet, its pid still names its group: what it left running in the
    // group is killed before the pid is let go.
    siginfo_t info{};
    int seen;
    do {
        seen = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT | (block ? 0 : WNOHANG));
    } while (seen < 0 && errno == EINTR);
    if (seen != 0 || info.si_pid != pid_) return false;
    ::kill(-pid_, SIGKILL);
    int waitStatus = 0;
    pid_t done;
    do {
        done = ::waitpid(pid_, &waitStatus, 0);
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
    // The child is not reaped yet, so its pid (and the number of its group) cannot have been reused.
    if (pid_ > 0 && !status_) ::kill(-pid_, signalNumber);
}

}  // namespace tesset::platform
