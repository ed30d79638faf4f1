#pragma once
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace tesset::agent {

// One start of the agent after the network lock: reads the environment, builds the collaborators
// and runs the command word. `lockFailure` is why the lock couldn't be entered. Returns the exit
// status: 2 when nothing ran (a folder variable that isn't an absolute path, or words after a command
// word that doesn't take them; said on `err`), otherwise 0 on every path but a launch-agent property
// list that can't be built or written, or output that can't be written to `out` (said on `err`).
int run(std::optional<std::string> lockFailure, const std::vector<std::string>& arguments, std::ostream& out,
        std::ostream& err);

}  // namespace tesset::agent
