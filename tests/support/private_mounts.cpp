/*
 * Lets a test mount things without touching the machine's own mounts. The body runs in a forked
 * child that first cuts itself off in a new mount namespace, and its fault text comes back through
 * a pipe, where an empty text means success.
 */
#include "tests/support/private_mounts.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>

namespace tesset::testing {

bool canMount() { return ::geteuid() == 0; }

std::string inPrivateMounts(const std::function<std::string()>& body) {
    int fds[2];
    if (::pipe(fds) != 0) return std::string("no pipe: ") + std::strerror(errno);
    const pid_t pid = ::fork();
    if (pid < 0) return std::string("no child: ") + std::strerror(errno);
    if (pid == 0) {
        ::close(fds[0]);
        std::string fault;
        // The order matters: a new namespace starts as a copy that may still share mount events
        // with the old one, so everything from / down is made private before the body mounts. If
        // unshare fails, the second call is not made and the caller's namespace stays as it was.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            fault = std::string("no mount namespace of its own: ") + std::strerror(errno);
        } else {
            try {
                fault = body();
            } catch (const std::exception& error) {
                fault = std::string("threw: ") + error.what();
            } catch (...) {
                fault = "threw";
            }
        }
        for (size_t at = 0; at < fault.size();) {
            const ssize_t n = ::write(fds[1], fault.data() + at, fault.size() - at);
            if (n <= 0) break;
            at += static_cast<size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string fault;
    char buffer[4096];
    // Reads to the end of the pipe before waiting: a child with more text than the pipe holds
    // would otherwise block in write while the parent blocks in waitpid.
    for (;;) {
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        fault.append(buffer, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status)) return "the child died: " + fault;
    return fault;
}

std::string bindMount(const std::string& from, const std::string& at) {
    if (::mount(from.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) == 0) return "";
    return "couldn't bind " + from + " at " + at + ": " + std::strerror(errno);
}

std::string mountTmpfs(const std::string& at) {
    // The first argument is just a label in the mount table; the new file system holds at most 1
    // MiB.
    if (::mount("tesset-test", at.c_str(), "tmpfs", 0, "size=1m") == 0) return "";
    return "couldn't mount a tmpfs at " + at + ": " + std::strerror(errno);
}

}  // namespace tesset::testing
