#pragma once
#include "core/foundation/command_running.h"

namespace tesset {

// Starts real child processes. Both pipes are drained by two dedicated threads from launch on; a
// child that outlives its time-out gets SIGTERM and, 2 seconds later, SIGKILL. Never throws.
class ProcessRunner : public CommandRunning {
public:
    ProcessResult run(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                      const std::optional<std::filesystem::path>& currentDirectory, const Environment& environment,
                      double timeout) const override;
    using CommandRunning::run;
};

// The calling process's environment as a map.
Environment processEnvironment();

}  // namespace tesset
