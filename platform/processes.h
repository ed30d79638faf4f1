#pragma once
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
    bool operator==(const Process&) const = default;
};

// Every process whose name can be read, in /proc's listing order.
std::vector<Process> all();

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

// A link target of /proc without the kernel's " (deleted)" mark.
std::string withoutDeletedMark(std::string_view target);

}  // namespace tesset::platform::Processes
