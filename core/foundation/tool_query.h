#pragma once
#include "core/foundation/command_running.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tesset::ToolQuery {

// Asks a tool a one-line question without network, with PATH = the tool's own folder and the
// fallback folders and `home` as working folder; answers the absolute folder on the last non-empty
// line of its output, or absent when the run did not succeed or that line is not absolute.
// The PATH a tool is run with: its own folder, then the fallback folders.
std::string searchPath(const std::filesystem::path& tool);

std::optional<std::filesystem::path> path(const std::filesystem::path& tool, const std::vector<std::string>& arguments,
                                          const CommandRunning& runner, const std::filesystem::path& home,
                                          double timeout);

}  // namespace tesset::ToolQuery
