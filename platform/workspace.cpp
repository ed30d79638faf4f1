/*
 * Finds running copies of a bundle by scanning /proc, and starts a bundle's executable in a
 * session of its own. Each process that matches is opened as a pidfd and matched a second time
 * before it is wrapped in a ProcessCopy, which then signals and polls through that handle instead
 * of the number. Starting reads the executable's name from the bundle's property list and reports
 * only whether the spawn succeeded.
 */
#include "platform/workspace.h"

#include "platform/processes.h"
#include "platform/property_list.h"

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

extern char** environ;

namespace tesset::platform {

namespace fs = std::filesystem;

namespace {

// Sole owner of the handle, hence no copying: a second object would close the same descriptor
// again.
class ProcessCopy : public RunningApplication {
public:
    explicit ProcessCopy(int handle) : handle_(handle) {}
    ~ProcessCopy() override { ::close(handle_); }
    ProcessCopy(const ProcessCopy&) = delete;
    ProcessCopy& operator=(const ProcessCopy&) = delete;

    void terminate() override { ::syscall(SYS_pidfd_send_signal, handle_, SIGTERM, nullptr, 0); }

    bool isTerminated() const override {
        // A pidfd turns readable once its process ends, and the zero timeout keeps this from
        // waiting.
        pollfd entry{handle_, POLLIN, 0};
        return ::poll(&entry, 1, 0) > 0 && (entry.revents & (POLLIN | POLLHUP)) != 0;
    }

private:
    int handle_;
};

std::optional<int32_t> processNumber(const char* name) {
    if (*name == '\0') return std::nullopt;
    int64_t value = 0;
    for (const char* c = name; *c; ++c) {
        if (*c < '0' || *c > '9') return std::nullopt;
        value = value * 10 + (*c - '0');
        // Checked after each digit, so 2147483648 is refused long before the 64-bit value could
        // overflow.
        if (value > INT32_MAX) return std::nullopt;
    }
    return static_cast<int32_t>(value);
}

// Ours, and running from the folder. As root, signals would reach every user's processes.
bool isCopy(int32_t pid, const fs::path& folder) {
    struct stat st {};
    const std::string entry = "/proc/" + std::to_string(pid);
    if (::stat(entry.c_str(), &st) != 0 || st.st_uid != ::geteuid()) return false;
    auto executable = Processes::executablePath(pid);
    return executable && fs::path(*executable).parent_path() == folder;
}

}  // namespace

std::vector<std::unique_ptr<RunningApplication>> ProcessApplications::copiesOf(const fs::path& bundle) const {
    std::vector<std::unique_ptr<RunningApplication>> copies;
    std::error_code error;
    // isCopy compares folders by their spelling, so links in the bundle's path must be resolved
    // first.
    fs::path resolved = fs::weakly_canonical(bundle, error);
    if (error) resolved = bundle.lexically_normal();
    const fs::path folder = resolved / "Contents" / "MacOS";
    DIR* listing = ::opendir("/proc");
    if (!listing) return copies;
    const int32_t self = static_cast<int32_t>(::getpid());
    while (const dirent* item = ::readdir(listing)) {
        auto pid = processNumber(item->d_name);
        if (!pid || *pid == self || !isCopy(*pid, folder)) continue;
        const int handle = static_cast<int>(::syscall(SYS_pidfd_open, *pid, 0));
        if (handle < 0) continue;
        ::fcntl(handle, F_SETFD, FD_CLOEXEC);
        // Checked again now that the handle pins the process: the number may have been reused.
        if (!isCopy(*pid, folder)) {
            ::close(handle);
            continue;
        }
        copies.push_back(std::make_unique<ProcessCopy>(handle));
    }
    ::closedir(listing);
    return copies;
}

bool openApplication(const fs::path& bundle) {
    auto info = PropertyList::read(bundle / "Contents" / "Info.plist");
    if (!info) return false;
    auto name = info->string("CFBundleExecutable");
    // The name must stay a single entry of Contents/MacOS: "../x" is refused for its slash, and a
    // NUL would cut the path short at c_str().
    if (!name || name->empty() || *name == "." || *name == ".." || name->find('/') != std::string::npos ||
        name->find('\0') != std::string::npos) {
        return false;
    }
    const std::string program = (bundle / "Contents" / "MacOS" / *name).string();

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    // The child would otherwise inherit this process's standard streams and hold them open.
    for (int fd : {0, 1, 2}) {
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    }
    // A new session takes the child off this process's controlling terminal, so a hangup there
    // doesn't reach it.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    char* arguments[] = {const_cast<char*>(program.c_str()), nullptr};
    pid_t pid = 0;
    const int status = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, arguments, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return status == 0;
}

}  // namespace tesset::platform
