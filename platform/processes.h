#pragma once
#include "platform/file_descriptor.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Processes read from /proc. Names, command lines and paths come back as raw bytes; callers decode them.
// Command lines and environments of other processes can hold secrets: callers keep them in memory only.
namespace tesset::platform::Processes {

struct Process {
    int32_t pid = 0;
    std::string name;
    // For a script run by the interpreter its "#!" line names: the script's file name, while `name`
    // is the interpreter's (the kernel would name the process after the script). Empty otherwise.
    std::string scriptName;
    bool operator==(const Process&) const = default;
};

// Every process whose name can be read, in /proc's listing order.
std::vector<Process> all();

// The script among a command line's arguments: the first one after the program that names an
// existing regular file (relative ones inside `folder`), kept when that file starts with "#!".
// Its last path component; empty when there is none.
std::string scriptName(const std::vector<std::string>& arguments, const std::string& folder);

// The names of a process: the kernel's `comm`, and the script's when the process runs one. A
// process the kernel named after its script is named after its interpreter instead (the
// executable's base name, else argv[0]'s).
Process named(int32_t pid, std::string_view comm, std::string_view executablePath,
              const std::vector<std::string>& arguments, const std::string& script);

// The raw NUL-separated argument block (/proc/<pid>/cmdline); absent when unreadable or empty
// (a process that has gone, a zombie, a kernel thread).
std::optional<std::string> commandLineBlock(int32_t pid);
// The raw NUL-separated environment block (/proc/<pid>/environ); absent when unreadable.
std::optional<std::string> environmentBlock(int32_t pid);
// Absolute paths of the files and folders the process holds open; sockets, pipes and the like are left out.
std::vector<std::string> openPaths(int32_t pid);
// The process's current folder; absent when it cannot be read.
std::optional<std::string> workingDirectory(int32_t pid);

// The kernel keeps at most 15 bytes of a name. When `comm` is that long, the base name of the
// executable, else of argv[0], is used when it begins with `comm`; otherwise `comm` stays.
std::string widenedName(std::string_view comm, std::string_view executablePath, std::string_view firstArgument);

// The process's executable (/proc/<pid>/exe) as raw bytes, without the " (deleted)" mark; absent
// when it can't be read (no such process, no right to look) or is empty.
std::optional<std::string> executablePath(int32_t pid);

// What a process runs, read while the process is pinned by a pidfd (opened before the reads and
// found alive after them), so every answer is that one process's.
struct RunningProgram {
    FileDescriptor program;          // the very file it runs, opened through /proc/<pid>/exe
    std::string path;                // that file's path as the kernel names it (" (deleted)" when gone)
    bool sharesNamespaces = false;   // in this process's user and mount namespaces
};
// Absent when the process is gone or may not be looked at.
std::optional<RunningProgram> runningProgram(int32_t pid);
// Whether the process a pidfd refers to still exists (a zombie counts: its pid isn't free yet).
bool isAlive(int pidfd);

// The tool that lists open sockets in field form ("/usr/sbin/lsof" on macOS).
inline constexpr const char* socketListingTool = "/usr/bin/lsof";

// A link target of /proc without the kernel's " (deleted)" mark.
std::string withoutDeletedMark(std::string_view target);

}  // namespace tesset::platform::Processes
