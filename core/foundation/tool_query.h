#pragma once
#include "core/foundation/command_running.h"

#include <filesystem>
#include <future>
#include <map>
#include <mutex>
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

// The answers of one run: each question (tool, arguments, home) is asked once, and whoever asks it
// again, or while it runs, gets that run's answer. Shared by copies of a run's context.
class Answers {
public:
    std::optional<std::filesystem::path> path(const std::filesystem::path& tool,
                                              const std::vector<std::string>& arguments, const CommandRunning& runner,
                                              const std::filesystem::path& home, double timeout);

private:
    using Answer = std::shared_future<std::optional<std::filesystem::path>>;
    std::mutex mutex_;
    std::map<std::vector<std::string>, Answer> asked_;
};

}  // namespace tesset::ToolQuery
