#pragma once
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tesset::testing {

// A real child process started with exactly the given argv and environment, standing in `folder`
// and optionally holding `openFile` open. Its standard input is a pipe kept open by the parent, so a
// program that reads it waits. Construction returns once the program has been executed (or failed);
// the child is killed and reaped when the object goes.
class ChildProcess {
public:
    struct Options {
        std::filesystem::path program{};
        std::vector<std::string> arguments{};  // argv, argv[0] included
        std::vector<std::string> environment{};
        std::optional<std::filesystem::path> folder{};
        std::optional<std::filesystem::path> openFile{};
    };
    explicit ChildProcess(const Options& options);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool started() const { return started_; }
    // Kills and reaps the child now; its pid is then free.
    void stop();

private:
    pid_t pid_ = -1;
    int stdinWrite_ = -1;
    bool started_ = false;
};

// The state letter /proc shows for a process or thread ('R', 'S', 'Z', ...), or '?' once it is gone.
char processState(pid_t pid);

// Copies an executable under a new name (the copy keeps its mode).
std::filesystem::path copyProgram(const std::filesystem::path& program, const std::filesystem::path& copy);

}  // namespace tesset::testing
