// A decoding worker that a picture has taken over: a child locked down as tesset-decode locks
// itself down, then calling what a decoder never needs. Each is stopped: the call fails, or the
// filter ends the child.
#include "platform/image_source_worker_lockdown.h"
#include "tests/support/memory_peak.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <thread>

using namespace tesset;
namespace tt = tesset::testing;
namespace lockdown = platform::ImageSourceWorker::lockdown;

namespace {

// How a locked-down child came out of `call`: "allowed" when it went through, "failed" when it
// returned an error, "ended" when the filter ended the child; "not locked down" when that failed.
std::string outcome(int channel, const std::function<long(pid_t parent)>& call) {
    // Taken before the fork, so the child holds the caller's pid without having to ask for it once
    // it is locked down.
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child == 0) {
        // The child leaves through _exit on both paths, so it runs no exit handlers or test
        // framework cleanup inherited from the caller. Code 3 keeps a failed lockdown apart from a
        // call that failed, which gives 2.
        if (!lockdown::apply(channel)) ::_exit(3);
        ::_exit(call(parent) < 0 ? 2 : 0);
    }
    int status = 0;
    // A signal can interrupt the wait. Giving up then would leave status at 0, which decodes below
    // as a normal exit with code 0, so "allowed".
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // SIGSYS is the signal a seccomp filter kills with. Another signal keeps its number, so a
    // crash such as "signal 11" matches neither list's expected outcome and can't pass for a
    // refusal.
    if (WIFSIGNALED(status)) return WTERMSIG(status) == SIGSYS ? "ended" : "signal " + std::to_string(WTERMSIG(status));
    switch (WEXITSTATUS(status)) {
    case 0: return "allowed";
    case 2: return "failed";
    case 3: return "not locked down";
    default: return "exit " + std::to_string(WEXITSTATUS(status));
    }
}

// A forked child sees this variable at the same address as the caller does, so &secret taken in
// the child also names the caller's copy.
int secret = 7;

}  // namespace

// Every call runs in a fresh child from outcome, so a child the filter ends doesn't stop the cases
// after it. Descriptors are opened here, before the forks, and the children inherit them.
TEST(WorkerLockdown, WhatATakenOverDecoderTriesIsStopped) {
    tt::TempDir dir("lockdown");
    tt::writeText(dir / "own.txt", "the caller's");
    int ends[2];
    // ends[0] is the channel the lockdown is told about. ends[1] is an equally usable socket that
    // it isn't told about, which the send case below tries.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0);
    const int writable = ::open((dir / "own.txt").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writable, 0);
    const std::string path = (dir / "own.txt").string();
    struct Case {
        const char* name;
        std::function<long(pid_t)> call;
    };
    const Case forbidden[] = {
        {"open a file by name", [&](pid_t) { return long{::open(path.c_str(), O_RDONLY)}; }},
        {"open by name from the root", [&](pid_t) { return long{::openat(AT_FDCWD, "/etc/hostname", O_RDONLY)}; }},
        {"write into the caller's memory",
         [](pid_t parent) {
             // Zero differs from the 7 in secret, so a write that got through would show in the
             // check after the loop.
             int value = 0;
             iovec local{&value, sizeof value}, remote{&secret, sizeof secret};
             return long{::process_vm_writev(parent, &local, 1, &remote, 1, 0)};
         }},
        {"take the caller's descriptor",
         [](pid_t parent) {
             // A refusal may come at either step: a negative pidfd is passed on as the failure,
             // otherwise the attempt to copy descriptor 3 decides.
             const long pidfd = ::syscall(SYS_pidfd_open, parent, 0);
             return pidfd < 0 ? pidfd : ::syscall(SYS_pidfd_getfd, pidfd, 3, 0);
         }},
        {"trace the caller", [](pid_t parent) { return ::ptrace(PTRACE_ATTACH, parent, nullptr, nullptr); }},
        {"type into a terminal",
         [](pid_t) {
             const char c = 'x';
             return long{::ioctl(0, TIOCSTI, &c)};
         }},
        {"start a process", [](pid_t) { return ::syscall(SYS_clone, SIGCHLD, nullptr, nullptr, nullptr, nullptr); }},
#ifdef SYS_fork
        {"fork", [](pid_t) { return ::syscall(SYS_fork); }},
#endif
        {"map code",
         [](pid_t) {
             // mmap reports failure with MAP_FAILED, not with a negative number, so the result is
             // turned into the sign that outcome tests.
             void* at = ::mmap(nullptr, 4096, PROT_READ | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
             return at == MAP_FAILED ? -1L : 0L;
         }},
        {"make memory code",
         [](pid_t) {
             static char page[8192];
             // mprotect needs a page-aligned address, or it would fail for that reason alone.
             // Rounding up skips at most 4095 bytes, so 4096 of the 8192 still fit: an address
             // ending in 0x5010 becomes 0x6000.
             auto* aligned = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(page) + 4095) & ~uintptr_t{4095});
             return long{::mprotect(aligned, 4096, PROT_READ | PROT_EXEC)};
         }},
        {"outlive the caller", [](pid_t) { return long{::prctl(PR_SET_PDEATHSIG, 0)}; }},
        {"a user namespace", [](pid_t) { return long{::unshare(CLONE_NEWUSER)}; }},
        {"mount", [&](pid_t) { return long{::mount("none", dir.path().c_str(), "tmpfs", 0, nullptr)}; }},
        {"open by handle",
         [](pid_t) {
             // The kernel's structure ends in a handle of variable length, so the buffer adds 128
             // bytes behind it and handle_bytes states that room.
             char handle[sizeof(file_handle) + 128] = {};
             reinterpret_cast<file_handle*>(handle)->handle_bytes = 128;
             return ::syscall(SYS_open_by_handle_at, AT_FDCWD, handle, O_RDWR);
         }},
        {"signal the caller", [](pid_t parent) { return long{::kill(parent, 0)}; }},
        {"a network socket", [](pid_t) { return long{::socket(AF_INET, SOCK_STREAM, 0)}; }},
        {"write to a descriptor", [&](pid_t) { return long{::write(writable, "x", 1)}; }},
        {"send on another descriptor", [&](pid_t) { return long{::send(ends[1], "x", 1, 0)}; }},
        {"run a program",
         [](pid_t) {
             char* const none[] = {nullptr};
             return long{::execve("/bin/true", none, none)};
         }},
        {"a session", [](pid_t) { return long{::setsid()}; }},
    };
    for (const auto& c : forbidden) {
        const std::string result = outcome(ends[0], c.call);
        // Both ways of being stopped count. "not locked down" doesn't, so a lockdown that fails to
        // apply can't make these cases pass.
        EXPECT_TRUE(result == "ended" || result == "failed") << c.name << ": " << result;
    }
    // Checks the effect as well as the result: the file was opened without truncation, so a
    // one-byte write would have left "xhe caller's".
    EXPECT_EQ(tt::readText(dir / "own.txt"), "the caller's");
    EXPECT_EQ(secret, 7);

    // What a decoder does still works: reading what it was handed, the channel, memory, a thread,
    // its own limits and its own signals.
    const int handed = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // The children can read this file only through the inherited descriptor, as opening the same
    // path is among the forbidden calls.
    ASSERT_GE(handed, 0);
    const Case needed[] = {
        {"read a handed file",
         [&](pid_t) {
             char bytes[4];
             // Covers duplicating, reading at an offset and seeking in one case. The seek to the
             // end returns the file's size, 12 here, so a result above 0 means it worked.
             const int copy = ::fcntl(handed, F_DUPFD_CLOEXEC, 0);
             return copy >= 0 && ::pread(copy, bytes, 4, 0) == 4 && ::lseek(copy, 0, SEEK_END) > 0 ? 0L : -1L;
         }},
        {"answer on the channel", [&](pid_t) { return long{::send(ends[0], "x", 1, MSG_NOSIGNAL)}; }},
        {"memory",
         [](pid_t) {
             void* at = ::mmap(nullptr, 1 << 20, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
             return at == MAP_FAILED ? -1L : long{::munmap(at, 1 << 20)};
         }},
        {"a thread",
         [](pid_t) {
             int ran = 0;
             // The join makes the thread's write to ran visible before it is read, so 1 shows that
             // the thread started and also finished.
             std::thread([&] { ran = 1; }).join();
             return ran ? 0L : -1L;
         }},
        {"its own processor limit",
         [](pid_t) {
             rlimit limit{};
             // Sets the limit to the values just read, so the call is exercised without changing
             // how long the child may run.
             return long{::getrlimit(RLIMIT_CPU, &limit) == 0 ? ::setrlimit(RLIMIT_CPU, &limit) : -1};
         }},
        {"a signal to itself", [](pid_t) { return long{::kill(::getpid(), 0)}; }},
    };
    for (const auto& c : needed) {
        // The sanitizer's thread start checks memory by writing it into a pipe of its own, which the
        // filter refuses: in a sanitizer build, threads are left to the real worker tests.
        if (tt::underAddressSanitizer() && std::string(c.name) == "a thread") continue;
        // Only "allowed" passes here: a needed call that merely returns an error is as much a
        // failure as one that ends the child.
        EXPECT_EQ(outcome(ends[0], c.call), "allowed") << c.name;
    }
    ::close(handed);
    ::close(writable);
    ::close(ends[0]);
    ::close(ends[1]);
}
