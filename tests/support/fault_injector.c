// Fails chosen file calls of the program it is preloaded into (LD_PRELOAD), with chosen errors at
// chosen counts, so tests can see what a program does when the machine fails under it.
//
//   TESSET_FAULTS     rules separated by ";", each "call:ERROR:at[:times[:path]]":
//                     the `at`-th call (from 1) of `call` whose path holds `path` fails with ERROR,
//                     and so do the `times`-1 matching calls after it (times 0: every one from then
//                     on; 1 when left out). A call's path is its name argument (joined to its folder's
//                     path for the *at calls); for a call on a descriptor, the descriptor's path.
//   TESSET_FAULT_LOG  a file that gets one line per failure made: "call error path".
//   TESSET_FAULT_REDIRECT  "from=to": opening the absolute path `from` opens `to` instead (a damaged
//                     copy of a system file the program can't be given otherwise).
//
// Calls: open openat fopen opendir fdopendir stat lstat fstat fstatat statx rename renameat
// renameat2 unlink unlinkat rmdir mkdir mkdirat read write pread pwrite fsync fdatasync ftruncate
// fallocate posix_fallocate copy_file_range linkat. Errors: EIO EMFILE ENFILE ENOSPC ENOMEM EACCES
// EROFS EDQUOT ENOENT. The standard input, output and error are never failed: the program's words
// have their own tests. The rules are read once, at load, and taken out of the environment then, so
// the program's children run without faults.
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

// A path cut short in a log line or a rule's match is harmless here.
#pragma GCC diagnostic ignored "-Wformat-truncation"

#define MAX_RULES 8

// One parsed rule with its running count. `seen` counts the calls that matched both name and path,
// whether or not they were failed, and is the one field that changes after load. An empty `path`
// matches every call of that name.
struct rule {
    char call[32];
    int error;
    long at;
    long times;
    char path[256];
    long seen;
};

// Filled once by `readRules`. The zeroed start is the "off" state: no rules, no log and no
// redirect until the environment asks for them.
static struct rule rules[MAX_RULES];
static int ruleCount;
static char logPath[PATH_MAX];
static char redirectFrom[PATH_MAX];
static char redirectTo[PATH_MAX];

// One table serves both directions, so an error that a rule can name can also be written to the
// log by name.
static const struct {
    const char* name;
    int value;
} errorNames[] = {{"EIO", EIO},       {"EMFILE", EMFILE}, {"ENFILE", ENFILE}, {"ENOSPC", ENOSPC}, {"ENOMEM", ENOMEM},
                  {"EACCES", EACCES}, {"EROFS", EROFS},   {"EDQUOT", EDQUOT}, {"ENOENT", ENOENT}};

// Returns 0 for an unknown name. No error has that value, so `readRules` can use it to drop the
// rule.
static int errorNamed(const char* name) {
    for (size_t i = 0; i < sizeof errorNames / sizeof errorNames[0]; ++i)
        if (strcmp(errorNames[i].name, name) == 0) return errorNames[i].value;
    return 0;
}

static const char* errorName(int value) {
    for (size_t i = 0; i < sizeof errorNames / sizeof errorNames[0]; ++i)
        if (errorNames[i].value == value) return errorNames[i].name;
    return "?";
}

// Runs when the library is loaded, before the program's `main`, so the program's own first file
// call can already be failed.
__attribute__((constructor)) static void readRules(void) {
    const char* spec = getenv("TESSET_FAULTS");
    const char* log = getenv("TESSET_FAULT_LOG");
    if (log && strlen(log) < sizeof logPath) strcpy(logPath, log);
    if (spec) {
        char copy[4096];
        // `strtok_r` writes into the text it splits, so it works on a copy and not on the
        // environment's own string. Text past 4095 bytes is cut off.
        snprintf(copy, sizeof copy, "%s", spec);
        char* saveRule = NULL;
        // Rules past the first MAX_RULES accepted ones are ignored. Rejected ones don't use up a
        // place.
        for (char* text = strtok_r(copy, ";", &saveRule); text && ruleCount < MAX_RULES;
             text = strtok_r(NULL, ";", &saveRule)) {
            // Splits on ":" up to the fifth field, which takes the rest as it is.
            // "read:EIO:3:2:/tmp/a:b" gives "read", "EIO", "3", "2" and "/tmp/a:b", because the
            // loop stops at the fifth field before looking for another colon.
            struct rule r = {.times = 1};
            char* fields[5] = {0};
            int n = 0;
            // The path, last, may hold ":" itself.
            for (char* p = text; p && n < 5;) {
                fields[n++] = p;
                if (n == 5) break;
                p = strchr(p, ':');
                if (p) *p++ = '\0';
            }
            // Call, error and count are required. A rule without them is skipped silently and the
            // ones after it are still read.
            if (n < 3 || !fields[0] || !fields[1] || !fields[2]) continue;
            snprintf(r.call, sizeof r.call, "%s", fields[0]);
            r.error = errorNamed(fields[1]);
            r.at = strtol(fields[2], NULL, 10);
            // An empty field that is present reads as 0, which means no end, and not as the
            // default of 1.
            if (fields[3]) r.times = strtol(fields[3], NULL, 10);
            if (fields[4]) snprintf(r.path, sizeof r.path, "%s", fields[4]);
            // A misspelt error name, or a count that isn't a number (read as 0), drops the rule
            // without a message, so a test that sees no failure should check its spelling first.
            if (r.error == 0 || r.at < 1 || r.times < 0) continue;
            rules[ruleCount++] = r;
        }
    }
    const char* redirect = getenv("TESSET_FAULT_REDIRECT");
    // Splits at the first "=", so `from` can't hold one but `to` can.
    const char* split = redirect ? strchr(redirect, '=') : NULL;
    // Both lengths must leave room for the closing zero. `memcpy` adds none, and `redirectFrom`
    // ends properly because the static array starts zeroed. A pair that is too long is ignored as
    // a whole.
    if (split && (size_t)(split - redirect) < sizeof redirectFrom && strlen(split + 1) < sizeof redirectTo) {
        memcpy(redirectFrom, redirect, (size_t)(split - redirect));
        strcpy(redirectTo, split + 1);
    }
    // Comes after the last use of the `getenv` pointers, which must not be relied on once their
    // variables are removed. Removing LD_PRELOAD as well keeps this library out of programs
    // started later with this environment.
    unsetenv("TESSET_FAULTS");
    unsetenv("TESSET_FAULT_LOG");
    unsetenv("TESSET_FAULT_REDIRECT");
    unsetenv("LD_PRELOAD");
}

// RTLD_NEXT finds the definition that comes after this library in the search order, normally the C
// library's. A plain call by name from a wrapper would land in the wrapper again and recurse
// without end.
static void* real(const char* name) { return dlsym(RTLD_NEXT, name); }

// Compares the text exactly, so a relative name or another spelling of the same file is not
// redirected. A null path is passed on unchanged.
static const char* redirected(const char* path) {
    return redirectFrom[0] && path && strcmp(path, redirectFrom) == 0 ? redirectTo : path;
}

// The path of what a descriptor names, for a rule that asks for one.
static void descriptorPath(int fd, char* out, size_t size) {
    // `readlink` doesn't end its result with a zero, so one byte is kept back for it. If the link
    // can't be read, the path is empty and matches just those rules that ask for no path.
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, out, size - 1);
    out[n > 0 ? (size_t)n : 0] = '\0';
}

static void joinedPath(int dirfd, const char* name, char* out, size_t size) {
    if (!name) {
        out[0] = '\0';
        return;
    }
    // An absolute name ignores the folder descriptor, as the system call does. A name relative to
    // the working directory stays relative, so a rule asking for "/tmp/x" doesn't match a call
    // that names just "x".
    if (name[0] == '/' || dirfd == AT_FDCWD) {
        snprintf(out, size, "%s", name);
        return;
    }
    // With `dirfd` open on "/tmp/a", the name "b" becomes "/tmp/a/b". An empty name gives
    // "/tmp/a/", which still holds the folder's path for a rule to match.
    char folder[PATH_MAX];
    descriptorPath(dirfd, folder, sizeof folder);
    snprintf(out, size, "%s/%s", folder, name);
}

// Adds one line to the log, opening and closing the file each time so no descriptor stays open in
// the program under test. If the log can't be opened, the fault still happens but leaves no line.
static void note(const char* call, int error, const char* path) {
    if (!logPath[0]) return;
    // The real functions are looked up because the wrappers in this library would count the log's
    // own open and write against the rules, and could fail them or call back into here.
    int (*openReal)(const char*, int, ...) = (int (*)(const char*, int, ...))real("open");
    ssize_t (*writeReal)(int, const void*, size_t) = (ssize_t(*)(int, const void*, size_t))real("write");
    int fd = openReal(logPath, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    char line[PATH_MAX + 64];
    int length = snprintf(line, sizeof line, "%s %s %s\n", call, errorName(error), path);
    // `snprintf` returns the length the whole line would have had, so a cut line must be limited
    // to what the buffer holds.
    if (length > 0) (void)!writeReal(fd, line, (size_t)length < sizeof line ? (size_t)length : sizeof line - 1);
    close(fd);
}

// The error to fail this call with, or 0.
static int fault(const char* call, int dirfd, const char* name, int fd) {
    // Rules are tried in the order given and the first one that is due decides the call. Rules
    // after it don't see that call, so their counts don't move. A rule that matches but isn't due
    // does count the call and lets the next rule try.
    for (int i = 0; i < ruleCount; ++i) {
        struct rule* r = &rules[i];
        if (strcmp(r->call, call) != 0) continue;
        char path[PATH_MAX];
        if (name)
            joinedPath(dirfd, name, path, sizeof path);
        else
            descriptorPath(fd, path, sizeof path);
        // The path is checked before counting, so `at` counts just the calls on matching paths.
        if (r->path[0] && !strstr(path, r->path)) continue;
        // Atomic, so threads making matching calls at the same moment get different numbers and
        // none is counted twice or lost.
        const long count = __atomic_add_fetch(&r->seen, 1, __ATOMIC_SEQ_CST);
        // With `at` 3 and `times` 2, counts 1 and 2 pass, 3 and 4 fail, and 5 onwards pass again.
        // With `times` 0 the upper limit is skipped.
        if (count < r->at || (r->times > 0 && count >= r->at + r->times)) continue;
        note(call, r->error, path);
        return r->error;
    }
    return 0;
}

// Without rules the call goes straight through, with no path built. This also covers calls made
// before `readRules` has run.
static int byPath(const char* call, int dirfd, const char* name) { return ruleCount ? fault(call, dirfd, name, -1) : 0; }
// Descriptors 0 to 2 are let through before any rule is looked at, so they don't add to a count
// either.
static int byDescriptor(const char* call, int fd) { return ruleCount && fd > 2 ? fault(call, AT_FDCWD, NULL, fd) : 0; }

// Evaluates `check` exactly once, which matters because checking also counts. `errno` is set last,
// after the log has been written, so the log's own calls can't overwrite it. It fits functions
// that report failure as -1; the others spell out their own return.
#define FAIL_IF(check)       \
    do {                     \
        int e_ = (check);    \
        if (e_) {            \
            errno = e_;      \
            return -1;       \
        }                    \
    } while (0)

#define NEXT(type, name) ((type)real(name))

// The mode argument exists just when a file may be created, and reading it otherwise is undefined.
// `__O_TMPFILE` shares a bit with O_DIRECTORY, so the whole mask is compared, or opening a plain
// folder would look like creation.
static mode_t modeOf(int flags, va_list args) {
    return (flags & O_CREAT) || (flags & __O_TMPFILE) == __O_TMPFILE ? (mode_t)va_arg(args, int) : 0;
}

// The rule is matched against the path the program asked for, and the redirect applies after that.
// A rule for a redirected file must therefore name the original path.
#define OPEN_LIKE(fname)                                                              \
    int fname(const char* path, int flags, ...) {                                     \
        va_list args;                                                                 \
        va_start(args, flags);                                                        \
        mode_t mode = modeOf(flags, args);                                            \
        va_end(args);                                                                 \
        FAIL_IF(byPath("open", AT_FDCWD, path));                                      \
        return NEXT(int (*)(const char*, int, ...), #fname)(redirected(path), flags, mode); \
    }
// Programs built for large files call the 64 name. Both report as "open", so they share one count
// and a rule needn't know which one is used.
OPEN_LIKE(open)
OPEN_LIKE(open64)

#define OPENAT_LIKE(fname)                                                              \
    int fname(int dirfd, const char* path, int flags, ...) {                            \
        va_list args;                                                                   \
        va_start(args, flags);                                                          \
        mode_t mode = modeOf(flags, args);                                              \
        va_end(args);                                                                   \
        FAIL_IF(byPath("openat", dirfd, path));                                         \
        return NEXT(int (*)(int, const char*, int, ...), #fname)(dirfd, redirected(path), flags, mode); \
    }
OPENAT_LIKE(openat)
OPENAT_LIKE(openat64)

#define FOPEN_LIKE(fname)                                                       \
    FILE* fname(const char* path, const char* mode) {                           \
        int e = byPath("fopen", AT_FDCWD, path);                                \
        if (e) {                                                                \
            errno = e;                                                          \
            return NULL;                                                        \
        }                                                                       \
        return NEXT(FILE* (*)(const char*, const char*), #fname)(redirected(path), mode); \
    }
FOPEN_LIKE(fopen)
FOPEN_LIKE(fopen64)

DIR* opendir(const char* path) {
    int e = byPath("opendir", AT_FDCWD, path);
    if (e) {
        errno = e;
        return NULL;
    }
    return NEXT(DIR* (*)(const char*), "opendir")(path);
}

DIR* fdopendir(int fd) {
    // On an injected failure the real function never runs, so the descriptor stays open and still
    // belongs to the caller.
    int e = byDescriptor("fdopendir", fd);
    if (e) {
        errno = e;
        return NULL;
    }
    return NEXT(DIR* (*)(int), "fdopendir")(fd);
}

// `call` is the name used in rules and `fname` the symbol replaced, so `stat64` counts as "stat"
// while the real `stat64`, with its own buffer type, is the one called.
#define STAT_LIKE(fname, call, type)                                    \
    int fname(const char* path, type* buf) {                            \
        FAIL_IF(byPath(call, AT_FDCWD, path));                          \
        return NEXT(int (*)(const char*, type*), #fname)(path, buf);    \
    }
STAT_LIKE(stat, "stat", struct stat)
STAT_LIKE(stat64, "stat", struct stat64)
STAT_LIKE(lstat, "lstat", struct stat)
STAT_LIKE(lstat64, "lstat", struct stat64)

#define FSTAT_LIKE(fname, type)                                \
    int fname(int fd, type* buf) {                             \
        FAIL_IF(byDescriptor("fstat", fd));                    \
        return NEXT(int (*)(int, type*), #fname)(fd, buf);     \
    }
FSTAT_LIKE(fstat, struct stat)
FSTAT_LIKE(fstat64, struct stat64)

#define FSTATAT_LIKE(fname, type)                                                  \
    int fname(int dirfd, const char* path, type* buf, int flags) {                 \
        FAIL_IF(byPath("fstatat", dirfd, path));                                   \
        return NEXT(int (*)(int, const char*, type*, int), #fname)(dirfd, path, buf, flags); \
    }
FSTATAT_LIKE(fstatat, struct stat)
FSTATAT_LIKE(fstatat64, struct stat64)

int statx(int dirfd, const char* path, int flags, unsigned int mask, struct statx* buf) {
    FAIL_IF(byPath("statx", dirfd, path));
    return NEXT(int (*)(int, const char*, int, unsigned int, struct statx*), "statx")(dirfd, path, flags, mask, buf);
}

int rename(const char* from, const char* to) {
    // Rules match the source name. One that names just the destination never fires. The same holds
    // for `renameat`, `renameat2` and `linkat`.
    FAIL_IF(byPath("rename", AT_FDCWD, from));
    return NEXT(int (*)(const char*, const char*), "rename")(from, to);
}

int renameat(int fromdir, const char* from, int todir, const char* to) {
    FAIL_IF(byPath("renameat", fromdir, from));
    return NEXT(int (*)(int, const char*, int, const char*), "renameat")(fromdir, from, todir, to);
}

int renameat2(int fromdir, const char* from, int todir, const char* to, unsigned int flags) {
    FAIL_IF(byPath("renameat2", fromdir, from));
    return NEXT(int (*)(int, const char*, int, const char*, unsigned int), "renameat2")(fromdir, from, todir, to, flags);
}

int unlink(const char* path) {
    FAIL_IF(byPath("unlink", AT_FDCWD, path));
    return NEXT(int (*)(const char*), "unlink")(path);
}

int unlinkat(int dirfd, const char* path, int flags) {
    FAIL_IF(byPath("unlinkat", dirfd, path));
    return NEXT(int (*)(int, const char*, int), "unlinkat")(dirfd, path, flags);
}

int rmdir(const char* path) {
    FAIL_IF(byPath("rmdir", AT_FDCWD, path));
    return NEXT(int (*)(const char*), "rmdir")(path);
}

int mkdir(const char* path, mode_t mode) {
    FAIL_IF(byPath("mkdir", AT_FDCWD, path));
    return NEXT(int (*)(const char*, mode_t), "mkdir")(path, mode);
}

int mkdirat(int dirfd, const char* path, mode_t mode) {
    FAIL_IF(byPath("mkdirat", dirfd, path));
    return NEXT(int (*)(int, const char*, mode_t), "mkdirat")(dirfd, path, mode);
}

int linkat(int fromdir, const char* from, int todir, const char* to, int flags) {
    FAIL_IF(byPath("linkat", fromdir, from));
    return NEXT(int (*)(int, const char*, int, const char*, int), "linkat")(fromdir, from, todir, to, flags);
}

ssize_t read(int fd, void* buf, size_t count) {
    // Fails before anything is read, so the buffer and the file position stay as they were.
    FAIL_IF(byDescriptor("read", fd));
    return NEXT(ssize_t(*)(int, void*, size_t), "read")(fd, buf, count);
}

ssize_t write(int fd, const void* buf, size_t count) {
    // An injected failure writes nothing at all. Short writes are not simulated.
    FAIL_IF(byDescriptor("write", fd));
    return NEXT(ssize_t(*)(int, const void*, size_t), "write")(fd, buf, count);
}

#define PREAD_LIKE(fname)                                                                \
    ssize_t fname(int fd, void* buf, size_t count, off_t offset) {                       \
        FAIL_IF(byDescriptor("pread", fd));                                              \
        return NEXT(ssize_t(*)(int, void*, size_t, off_t), #fname)(fd, buf, count, offset); \
    }
PREAD_LIKE(pread)
PREAD_LIKE(pread64)

#define PWRITE_LIKE(fname)                                                                     \
    ssize_t fname(int fd, const void* buf, size_t count, off_t offset) {                       \
        FAIL_IF(byDescriptor("pwrite", fd));                                                   \
        return NEXT(ssize_t(*)(int, const void*, size_t, off_t), #fname)(fd, buf, count, offset); \
    }
PWRITE_LIKE(pwrite)
PWRITE_LIKE(pwrite64)

int fsync(int fd) {
    // The real sync is skipped, so earlier writes stay visible to readers while the caller is told
    // they may not have reached the disk.
    FAIL_IF(byDescriptor("fsync", fd));
    return NEXT(int (*)(int), "fsync")(fd);
}

int fdatasync(int fd) {
    FAIL_IF(byDescriptor("fdatasync", fd));
    return NEXT(int (*)(int), "fdatasync")(fd);
}

int ftruncate(int fd, off_t length) {
    FAIL_IF(byDescriptor("ftruncate", fd));
    return NEXT(int (*)(int, off_t), "ftruncate")(fd, length);
}

#define FALLOCATE_LIKE(fname)                                                          \
    int fname(int fd, int mode, off_t offset, off_t length) {                          \
        FAIL_IF(byDescriptor("fallocate", fd));                                        \
        return NEXT(int (*)(int, int, off_t, off_t), #fname)(fd, mode, offset, length); \
    }
FALLOCATE_LIKE(fallocate)
FALLOCATE_LIKE(fallocate64)

#define POSIX_FALLOCATE_LIKE(fname)                                              \
    int fname(int fd, off_t offset, off_t length) {                              \
        int e = byDescriptor("posix_fallocate", fd);                             \
        if (e) return e;                                                         \
        return NEXT(int (*)(int, off_t, off_t), #fname)(fd, offset, length);     \
    }
POSIX_FALLOCATE_LIKE(posix_fallocate)
POSIX_FALLOCATE_LIKE(posix_fallocate64)

ssize_t copy_file_range(int in, off_t* inOffset, int out, off_t* outOffset, size_t length, unsigned int flags) {
    // Matched by the input descriptor and its path. A rule that names the output file has no
    // effect here.
    FAIL_IF(byDescriptor("copy_file_range", in));
    return NEXT(ssize_t(*)(int, off_t*, int, off_t*, size_t, unsigned int), "copy_file_range")(
        in, inOffset, out, outOffset, length, flags);
}
