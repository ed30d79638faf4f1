/*
 * Starts real programs for tests and ends them again. The constructor forks, prepares the child
 * and executes the program, then learns over a second pipe whether the exec went through; stop
 * kills and reaps the child. Two helpers copy an executable to a new name and read a process's
 * state from /proc.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>

namespace tesset::testing {

ChildProcess::ChildProcess(const Options& options) {
    int input[2];
    int ready[2];
    // Close-on-exec keeps both pipes out of the new program, apart from the copy made as its
    // standard input. For the ready pipe this is essential: the parent waits for its write end to
    // close.
    if (::pipe2(input, O_CLOEXEC) != 0) return;
    if (::pipe2(ready, O_CLOEXEC) != 0) {
        ::close(input[0]);
        ::close(input[1]);
        return;
    }
    std::vector<char*> argv;
    // The pointers borrow the strings in options, which stay alive until the exec because the
    // constructor holds a reference to them.
    for (const auto& a : options.arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : options.environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    // Converted before the fork, so that the child has only plain system calls left to make.
    const std::string program = options.program.string();
    const std::string folder = options.folder ? options.folder->string() : std::string();
    const std::string openFile = options.openFile ? options.openFile->string() : std::string();

    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(input[0], 0);  // dup2 clears close-on-exec on the copy
        if (!folder.empty() && ::chdir(folder.c_str()) != 0) ::_exit(126);
        // Opened without close-on-exec and left open on purpose, so the program holds the file for
        // as long as it runs.
        if (!openFile.empty() && ::open(openFile.c_str(), O_RDONLY) < 0) ::_exit(126);
        ::execve(program.c_str(), argv.data(), envp.data());
        char failed = 1;
        (void)!::write(ready[1], &failed, 1);
        ::_exit(127);
    }
    ::close(input[0]);
    ::close(ready[1]);
    // Held open and unused: closing it would give a child that reads its input an end of file
    // instead of a wait.
    stdinWrite_ = input[1];
    if (pid_ > 0) {
        // The write end closes on a successful exec: end of file means the program runs.
        char failed = 0;
        ssize_t n;
        do {
            n = ::read(ready[0], &failed, 1);
        } while (n < 0 && errno == EINTR);
        started_ = (n == 0);
    }
    ::close(ready[0]);
}

ChildProcess::~ChildProcess() { stop(); }

// Resets both members as it goes, so a second call, or the destructor after an explicit stop, does
// nothing more.
void ChildProcess::stop() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }
    if (stdinWrite_ >= 0) {
        ::close(stdinWrite_);
        stdinWrite_ = -1;
    }
}

std::filesystem::path copyProgram(const std::filesystem::path& program, const std::filesystem::path& copy) {
    std::filesystem::create_directories(copy.parent_path());
    std::filesystem::copy_file(program, copy, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(copy, std::filesystem::perms::owner_all | std::filesystem::perms::group_exec |
                                           std::filesystem::perms::others_exec);
    return copy;
}

char processState(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), {});
    // The program name stands in parentheses and may itself contain spaces and parentheses. In "12
    // (a) b) S 1" the last ")" is the right one, and the state S is two characters on.
    const size_t close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? '?' : text[close + 2];
}

}  // namespace tesset::testing
