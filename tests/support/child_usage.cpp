/*
 * Runs a step in a forked child and measures what it and the processes under it use. The parent
 * polls: it collects the process tree, adds up resident memory, kills the tree when it passes the
 * limit, and goes on until wait4 reaps the child. The step's answer comes back through a pipe.
 */
#include "tests/support/child_usage.h"

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <vector>

namespace tesset::testing {

namespace {

// The process and every process under it, through the kernel's list of each thread's children.
std::vector<pid_t> tree(pid_t top) {
    std::vector<pid_t> found{top};
    // The list grows while it is walked, so children found here get their own turn for
    // grandchildren. An index is needed, as push_back can invalidate iterators.
    for (size_t i = 0; i < found.size(); ++i) {
        const std::string tasks = "/proc/" + std::to_string(found[i]) + "/task";
        DIR* folder = ::opendir(tasks.c_str());
        // The process may have ended since it was listed.
        if (!folder) continue;
        while (const dirent* entry = ::readdir(folder)) {
            if (entry->d_name[0] == '.') continue;
            std::ifstream children(tasks + "/" + entry->d_name + "/children");
            for (pid_t child; children >> child;) found.push_back(child);
        }
        ::closedir(folder);
    }
    return found;
}

int64_t residentOf(const std::vector<pid_t>& pids) {
    static const long page = ::sysconf(_SC_PAGESIZE);
    int64_t total = 0;
    for (pid_t pid : pids) {
        std::ifstream statm("/proc/" + std::to_string(pid) + "/statm");
        int64_t size = 0, resident = 0;
        // The kernel counts in pages: 300 resident pages of 4096 bytes make 1,228,800 bytes. A
        // process that is gone adds nothing.
        if (statm >> size >> resident) total += resident * page;
    }
    return total;
}

}  // namespace

std::optional<ChildUsage> usageOfChild(const std::function<int()>& step, int64_t stopAbove, std::string* failure) {
    auto failed = [&](const std::string& why) -> std::optional<ChildUsage> {
        if (failure) *failure = why;
        return std::nullopt;
    };
    int ends[2];
    if (::pipe(ends) != 0) return failed("no pipe");
    const pid_t child = ::fork();
    if (child < 0) return failed("no child");
    if (child == 0) {
        ::close(ends[0]);
        int answer = -1;
        // An exception must not leave the child's branch, or the forked copy would carry on
        // running the caller's code.
        try {
            answer = step();
        } catch (...) {
            ::_exit(2);
        }
        // One int fits in the pipe's buffer, so this write does not wait for the parent, which
        // reads after the child has ended.
        const bool sent = ::write(ends[1], &answer, sizeof answer) == static_cast<ssize_t>(sizeof answer);
        ::_exit(sent ? 0 : 1);
    }
    ::close(ends[1]);
    ChildUsage usage;
    bool stopped = false;
    int status = 0;
    rusage kernel{};
    for (;;) {
        const pid_t done = ::wait4(child, &status, WNOHANG, &kernel);
        if (done == child) break;
        const auto pids = tree(child);
        const int64_t resident = residentOf(pids);
        // A sample about every two milliseconds; a shorter spike can be missed.
        usage.treePeakBytes = std::max(usage.treePeakBytes, resident);
        // Exactly the limit is still allowed. After the kill the loop continues, since the child
        // has yet to be reaped.
        if (resident > stopAbove && !stopped) {
            for (pid_t pid : pids) ::kill(pid, SIGKILL);
            stopped = true;
        }
        ::usleep(2000);
    }
    const ssize_t got = ::read(ends[0], &usage.answer, sizeof usage.answer);
    ::close(ends[0]);
    if (stopped) return failed("the processes' resident memory grew past " + std::to_string(stopAbove >> 20) + " MiB");
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || got != static_cast<ssize_t>(sizeof usage.answer))
        return failed("the child ended with status " + std::to_string(status));
    // Linux gives ru_maxrss in units of 1024 bytes.
    usage.largestProcessBytes = static_cast<int64_t>(kernel.ru_maxrss) * 1024;
    usage.processorSeconds = static_cast<double>(kernel.ru_utime.tv_sec + kernel.ru_stime.tv_sec) +
                             static_cast<double>(kernel.ru_utime.tv_usec + kernel.ru_stime.tv_usec) / 1e6;
    return usage;
}

}  // namespace tesset::testing
