#pragma once
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tesset::platform {

// One child process started by absolute path: standard input from /dev/null, standard output and
// standard error into fresh pipes, no other descriptor of ours, default signal handling. It leads a
// process group of its own and dies with the thread that started it (SIGKILL as the parent-death
// signal), so the object must be made on the thread that waits for it. Whatever the child started in
// its group is killed once the child has ended, when the object goes, or with `signal`.
class ChildProcess {
public:
    // Limits the child runs under from its start; absent ones are the starter's.
    struct Limits {
        std::optional<uint64_t> addressSpaceBytes;  // RLIMIT_AS
        std::optional<uint64_t> processorSeconds;   // RLIMIT_CPU
    };
    // `environment` holds "NAME=value" entries. `input` (when not -1) becomes the child's standard
    // input in place of /dev/null; the caller keeps its own descriptor. With `ownSession` the child
    // leads a session of its own rather than a group: no controlling terminal, none of the starter's
    // to type into. Never throws: a failed start leaves launchError set.
    ChildProcess(const std::string& executable, const std::vector<std::string>& arguments,
                 const std::optional<std::string>& directory, const std::vector<std::string>& environment,
                 const Limits& limits = {}, int input = -1, bool ownSession = false);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The errno of a failed start, 0 once started.
    int launchError() const { return launchError_; }
    // Read ends of the two pipes; the caller takes them over (and closes them).
    int takeStdout();
    int takeStderr();

    // Waits until the child exits or `deadline` passes; true once the child has exited.
    bool waitUntil(std::chrono::steady_clock::time_point deadline);
    // A descriptor that polls readable once the child has exited (then `waitUntil` returns at once);
    // -1 when the kernel gives none. Stays the object's.
    int exitDescriptor() const { return pidfd_; }
    // Sends the signal to the child's whole process group.
    void signal(int signalNumber) const;
    // Exit code, or the number of the signal that ended it; absent while it runs.
    std::optional<int> terminationStatus() const { return status_; }

private:
    bool reapIfExited(bool block);

    pid_t pid_ = -1;
    int pidfd_ = -1;
    int stdoutFd_ = -1;
    int stderrFd_ = -1;
    int launchError_ = 0;
    std::optional<int> status_;
};

}  // namespace tesset::platform
