#pragma once
#include "core/foundation/command_running.h"
#include "platform/child_process.h"

#include <cstddef>

namespace tesset {

// Starts real child processes, each leading a process group of its own and dying with the calling
// thread. Both pipes are drained on the calling thread from launch on; a child that outlives its
// time-out gets SIGTERM and, 2 seconds later, SIGKILL, both sent to its group, and whatever is still
// running in the group when the child has ended is killed. Each stream keeps at most
// `maximumStreamBytes`: past that its pipe is closed and the output counts as incomplete. What
// arrives after the call stopped waiting for output is thrown away. Each child runs under `limits`
// (address space, processor time) when given. Never throws.
class ProcessRunner : public CommandRunning {
public:
    static constexpr size_t defaultMaximumStreamBytes = 64 * 1024 * 1024;

    explicit ProcessRunner(size_t maximumStreamBytes = defaultMaximumStreamBytes,
                           const platform::ChildProcess::Limits& limits = {})
        : maximumStreamBytes_(maximumStreamBytes), limits_(limits) {}

    ProcessResult run(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                      const std::optional<std::filesystem::path>& currentDirectory, const Environment& environment,
                      double timeout) const override;
    using CommandRunning::run;

private:
    size_t maximumStreamBytes_;
    platform::ChildProcess::Limits limits_;
};

// The calling process's environment as a map.
Environment processEnvironment();

}  // namespace tesset
