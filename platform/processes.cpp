/*
 * Reads what /proc tells about processes: names, arguments, environment, open files, folders and
 * programs. all() gathers the kernel's name, the command line and the exe link of each process,
 * and named() combines them into the name to show. The lookups for one pid stand alone and give an
 * absent or empty result when the process is gone or can't be read. runningProgram alone guards
 * against the pid being reused, by holding a pidfd while it reads.
 */
#include "platform/processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace tesset::platform::Processes {
namespace {

// The kernel cuts a process name to this many bytes, so a name of exactly this length may be
// incomplete.
constexpr size_t kernelNameLength = 15;

std::string procPath(int32_t pid, std::string_view leaf) {
    return "/proc/" + std::to_string(pid) + "/" + std::string(leaf);
}

// Reads until end of file, because files in /proc report a size of 0. A failure part-way drops
// what was read, so the result is never a partial one.
std::optional<std::string> readWhole(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string out;
    char buffer[16384];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        out.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
}

std::optional<std::string> readLinkAt(int folder, const std::string& path) {
    std::string buffer(4096, '\0');
    for (;;) {
        ssize_t n = ::readlinkat(folder, path.c_str(), buffer.data(), buffer.size());
        if (n < 0) return std::nullopt;
        // readlinkat cuts a long target without an error, so a result that fills the buffer counts
        // as incomplete and is read again with double the room, up to 1 MiB.
        if (static_cast<size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<size_t>(n));
            return buffer;
        }
        if (buffer.size() >= (1u << 20)) return std::nullopt;
        buffer.resize(buffer.size() * 2);
    }
}

std::optional<std::string> readLink(const std::string& path) { return readLinkAt(AT_FDCWD, path); }

std::optional<int32_t> parsePid(const char* text) {
    // strtol would take leading spaces and a sign; entries such as "self" are turned away here
    // too.
    if (*text < '1' || *text > '9') return std::nullopt;
    char* end = nullptr;
    errno = 0;
    long value = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || value <= 0 || value > INT32_MAX) return std::nullopt;
    return static_cast<int32_t>(value);
}

std::string baseName(std::string_view path) {
    auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

std::string withoutDeletedMark(std::string_view target) {
    constexpr std::string_view mark = " (deleted)";
    // A target that is nothing but the mark is kept, so the result is empty only for an empty
    // target.
    if (target.size() > mark.size() && target.substr(target.size() - mark.size()) == mark) {
        target.remove_suffix(mark.size());
    }
    return std::string(target);
}

// Restores a name the kernel cut: "gnome-terminal-" with the executable
// "/usr/libexec/gnome-terminal-server" becomes "gnome-terminal-server". Shorter names are complete
// and stay as they are. The executable is tried before the first argument, which a process can set
// freely.
std::string widenedName(std::string_view comm, std::string_view executablePath, std::string_view firstArgument) {
    if (comm.size() != kernelNameLength) return std::string(comm);
    for (std::string_view source : {executablePath, firstArgument}) {
        if (source.empty()) continue;
        std::string base = baseName(withoutDeletedMark(source));
        if (base.size() > comm.size() && base.compare(0, comm.size(), comm) == 0) return base;
    }
    return std::string(comm);
}

// Finds the script an interpreter was started with: the first argument after the program's own
// name that is a regular file. That file settles the answer, so when it has no "#!" the result is
// empty and later arguments aren't tried. Options, and words that name no regular file, are passed
// over.
std::string scriptName(const std::vector<std::string>& arguments, const std::string& folder) {
    for (size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument.empty() || argument.front() == '-') continue;
        const std::string path = argument.front() == '/' ? argument : folder + "/" + argument;
        // Only a regular file is opened: opening a FIFO or a device can disturb whoever uses it.
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) return {};
        char start[2] = {0, 0};
        // The path may name something else since the stat above, so the opened file is checked
        // again; O_NONBLOCK keeps the open from waiting if it became a FIFO.
        const bool shebang = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::pread(fd, start, 2, 0) == 2 &&
                             start[0] == '#' && start[1] == '!';
        ::close(fd);
        return shebang ? baseName(argument) : std::string();
    }
    return {};
}

// A script started through its "#!" line carries the script's name as its kernel name. With comm
// "backup.sh", executable "/usr/bin/bash" and script "backup.sh", the process is named "bash" and
// the script stays in its own field.
Process named(int32_t pid, std::string_view comm, std::string_view executablePath,
              const std::vector<std::string>& arguments, const std::string& script) {
    const std::string first = arguments.empty() ? std::string() : arguments.front();
    Process process{pid, widenedName(comm, executablePath, first), script};
    if (script.empty()) return process;
    // A cut script name isn't widened by the interpreter's path, so a full-length comm is also
    // compared as the beginning of the script's name.
    const bool afterScript = process.name == script || (comm.size() == kernelNameLength &&
                                                        script.compare(0, comm.size(), comm) == 0);
    if (!afterScript) return process;
    std::string interpreter = baseName(withoutDeletedMark(executablePath));
    // The exe link can be unreadable, as for another user's process; the first argument then has
    // to name the interpreter.
    if (interpreter.empty()) interpreter = baseName(first);
    if (!interpreter.empty()) process.name = std::move(interpreter);
    return process;
}

std::vector<Process> all() {
    std::vector<Process> out;
    DIR* dir = ::opendir("/proc");
    if (!dir) return out;
    while (dirent* entry = ::readdir(dir)) {
        auto pid = parsePid(entry->d_name);
        if (!pid) continue;
        auto comm = readWhole(procPath(*pid, "comm"));
        // The process may have ended since the folder was listed; it is left out.
        if (!comm) continue;
        if (!comm->empty() && comm->back() == '\n') comm->pop_back();
        std::vector<std::string> arguments;
        if (auto block = commandLineBlock(*pid)) {
            // Each argument ends in a zero byte. Empty ones are kept, so positions stay right, and
            // the last zero adds none: "sh\0\0x\0" gives "sh", "" and "x".
            for (size_t start = 0; start < block->size();) {
                size_t end = block->find('\0', start);
                if (end == std::string::npos) end = block->size();
                arguments.push_back(block->substr(start, end - start));
                start = end + 1;
            }
        }
        const std::string executable = readLink(procPath(*pid, "exe")).value_or("");
        std::string script;
        if (arguments.size() >= 2) {
            // A relative script path is relative to the process's folder, reached through /proc.
            script = scriptName(arguments, procPath(*pid, "cwd"));
        }
        out.push_back(named(*pid, *comm, executable, arguments, script));
    }
    ::closedir(dir);
    return out;
}

std::optional<std::string> commandLineBlock(int32_t pid) {
    if (pid <= 0) return std::nullopt;
    auto block = readWhole(procPath(pid, "cmdline"));
    // Kernel threads have an empty command line, which is reported as absent. environmentBlock, by
    // contrast, returns an empty block as it is.
    if (!block || block->empty()) return std::nullopt;
    return block;
}

std::optional<std::string> environmentBlock(int32_t pid) {
    if (pid <= 0) return std::nullopt;
    return readWhole(procPath(pid, "environ"));
}

// Lists the paths behind the process's descriptors, in no set order; a file opened twice appears
// twice. An empty list can also mean that the folder couldn't be read.
std::vector<std::string> openPaths(int32_t pid) {
    std::vector<std::string> out;
    if (pid <= 0) return out;
    const std::string folder = procPath(pid, "fd");
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return out;
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        auto target = readLink(folder + "/" + entry->d_name);
        // Sockets, pipes and anonymous inodes read as "socket:[…]" and the like.
        if (!target || target->empty() || target->front() != '/') continue;
        out.push_back(withoutDeletedMark(*target));
    }
    ::closedir(dir);
    return out;
}

std::optional<std::string> workingDirectory(int32_t pid) {
    if (pid <= 0) return std::nullopt;
    auto target = readLink(procPath(pid, "cwd"));
    if (!target || target->empty() || target->front() != '/') return std::nullopt;
    return withoutDeletedMark(*target);
}

std::optional<std::string> executablePath(int32_t pid) {
    if (pid <= 0) return std::nullopt;
    auto target = readLink(procPath(pid, "exe"));
    if (!target || target->empty()) return std::nullopt;
    return withoutDeletedMark(*target);
}

// Asks through the pidfd, which stays tied to one process even after its pid is given to another.
bool isAlive(int pidfd) {
    // Signal 0 only asks; EPERM still means the process is there.
    return ::syscall(SYS_pidfd_send_signal, pidfd, 0, nullptr, 0) == 0 || errno == EPERM;
}

std::optional<RunningProgram> runningProgram(int32_t pid) {
    if (pid <= 0) return std::nullopt;
    // Pinned before anything is read: if the process ends and its pid is reused at any later step,
    // the isAlive check at the end fails and the result is dropped.
    const FileDescriptor pinned(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (!pinned.ok()) return std::nullopt;
    const FileDescriptor folder(::open(procPath(pid, "").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.ok()) return std::nullopt;
    RunningProgram out;
    // The exe link opens the file the process runs, whatever path names it in any namespace.
    out.program = FileDescriptor(::openat(folder.get(), "exe", O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    auto path = readLinkAt(folder.get(), "exe");
    if (!out.program.ok() || !path) return std::nullopt;
    // Kept as the link reads, with a " (deleted)" mark if there is one, unlike executablePath.
    out.path = std::move(*path);
    out.sharesNamespaces = true;
    for (const char* space : {"ns/user", "ns/mnt"}) {
        struct stat theirs {}, mine {};
        // Flags of 0 follow the link to the namespace itself; two processes share it when device
        // and inode both match. If either side can't be read there is no result at all, rather
        // than a guess.
        if (::fstatat(folder.get(), space, &theirs, 0) != 0 || ::stat(procPath(::getpid(), space).c_str(), &mine) != 0) {
            return std::nullopt;
        }
        if (theirs.st_dev != mine.st_dev || theirs.st_ino != mine.st_ino) out.sharesNamespaces = false;
    }
    // The pid can't have passed to another process while the pinned one still lives, so everything
    // read above was read of it.
    if (!isAlive(pinned.get())) return std::nullopt;
    return out;
}

}  // namespace tesset::platform::Processes
