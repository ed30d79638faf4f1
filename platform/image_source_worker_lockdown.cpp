#include "platform/image_source_worker_lockdown.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>
#include <vector>

namespace tesset::platform::ImageSourceWorker::lockdown {

namespace {

// No capability stays, in any set: root's uid then opens, signals and traces nothing another
// user's couldn't, and the filter below holds that uid to less still.
bool dropCapabilities() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capset, &header, none) != 0) return false;
    ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);  // absent on old kernels; empty once capset holds
    return true;
}

// The clone flags every thread of this process is made with; a call that asks for another process,
// a namespace or tracing is no thread.
constexpr scmp_datum_t threadFlags = CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_SIGHAND | CLONE_THREAD;
constexpr scmp_datum_t notThreadFlags = CLONE_VFORK | CLONE_PARENT | CLONE_PTRACE | CLONE_UNTRACED | CLONE_NEWNS |
                                        CLONE_NEWCGROUP | CLONE_NEWUTS | CLONE_NEWIPC | CLONE_NEWUSER |
                                        CLONE_NEWPID | CLONE_NEWNET | CLONE_PIDFD;

}  // namespace

bool apply(int channel) {
    if (!dropCapabilities()) return false;
    // Anything not named below ends the process: a decoder never gets there.
    scmp_filter_ctx filter = ::seccomp_init(SCMP_ACT_KILL_PROCESS);
    if (!filter) return false;
    int rc = ::seccomp_attr_set(filter, SCMP_FLTATR_CTL_NNP, 1);
    if (rc == 0) rc = ::seccomp_attr_set(filter, SCMP_FLTATR_CTL_TSYNC, 1);
    auto rule = [&](uint32_t action, const char* name, std::initializer_list<scmp_arg_cmp> conditions = {}) {
        const int call = ::seccomp_syscall_resolve_name(name);
        if (rc != 0 || call == __NR_SCMP_ERROR) return;  // a call this machine doesn't have
        const std::vector<scmp_arg_cmp> list(conditions);
        rc = ::seccomp_rule_add_array(filter, action, call, static_cast<unsigned>(list.size()),
                                      list.empty() ? nullptr : list.data());
    };
    auto allow = [&](const char* name, std::initializer_list<scmp_arg_cmp> conditions = {}) {
        rule(SCMP_ACT_ALLOW, name, conditions);
    };
    const auto self = static_cast<scmp_datum_t>(::getpid());
    const auto socket = static_cast<scmp_datum_t>(channel);

    // Reading the pictures handed over: every descriptor the worker holds is one of them, read only,
    // or the channel. fstat is fstatat with an empty name and AT_EMPTY_PATH in the C library.
    for (const char* name : {"read", "readv", "pread64", "preadv", "lseek", "fstat", "close"}) allow(name);
    allow("newfstatat", {SCMP_A3(SCMP_CMP_MASKED_EQ, AT_EMPTY_PATH, AT_EMPTY_PATH)});
    // stdio and the decoders take a descriptor of their own and look at its flags.
    for (const int command : {F_GETFD, F_SETFD, F_GETFL, F_DUPFD_CLOEXEC})
        allow("fcntl", {SCMP_A1(SCMP_CMP_EQ, static_cast<scmp_datum_t>(command))});
    // The channel and nothing else: pictures in, asks and answers out.
    for (const char* name : {"recvmsg", "recvfrom", "sendmsg", "sendto"}) allow(name, {SCMP_A0(SCMP_CMP_EQ, socket)});
    for (const char* name : {"poll", "ppoll"}) allow(name);
    // Memory, which never becomes code.
    for (const char* name : {"mmap", "mprotect"})
        allow(name, {SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0)});
    for (const char* name : {"munmap", "mremap", "brk", "madvise"}) allow(name);
    // Threads of this process (the HEVC decoder starts one), and what they wait and lock with. clone3
    // takes its flags in a structure a filter can't look into: the C library falls back to clone.
    allow("clone", {SCMP_A0(SCMP_CMP_MASKED_EQ, threadFlags | notThreadFlags, threadFlags)});
    rule(SCMP_ACT_ERRNO(ENOSYS), "clone3");
    for (const char* name : {"futex", "set_robust_list", "rseq", "set_tid_address", "sched_yield", "sched_getaffinity",
                             "gettid", "getpid", "getrandom", "restart_syscall"})
        allow(name);
    // The C library's sort asks how much memory the machine has before it sorts a large array.
    allow("sysinfo");
    // Clocks: the decoders' deadlines and the wait for the next picture.
    for (const char* name : {"clock_gettime", "clock_getres", "gettimeofday", "time", "clock_nanosleep", "nanosleep"})
        allow(name);
    // Its own limits, lowered around each picture, and its own use of the processor.
    allow("prlimit64", {SCMP_A0(SCMP_CMP_EQ, 0)});
    for (const char* name : {"getrlimit", "setrlimit", "getrusage"}) allow(name);
    // Its own signals: handlers, masks, and one raised on itself (abort); no other process's.
    for (const char* name : {"rt_sigaction", "rt_sigprocmask", "rt_sigreturn", "sigaltstack"}) allow(name);
    allow("tgkill", {SCMP_A0(SCMP_CMP_EQ, self)});
    allow("kill", {SCMP_A0(SCMP_CMP_EQ, self)});
    for (const char* name : {"exit", "exit_group"}) allow(name);
    // Opening by name fails, so a library that looks for a file of its own goes on without it;
    // prctl fails, so the death signal set at the start stays.
    for (const char* name : {"open", "openat", "creat"}) rule(SCMP_ACT_ERRNO(EACCES), name);
    for (const char* name : {"openat2", "statx"}) rule(SCMP_ACT_ERRNO(ENOSYS), name);
    rule(SCMP_ACT_ERRNO(EPERM), "prctl");
    if (rc == 0) rc = ::seccomp_load(filter);
    ::seccomp_release(filter);
    return rc == 0;
}

}  // namespace tesset::platform::ImageSourceWorker::lockdown
