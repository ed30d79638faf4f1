#pragma once
#include "core/foundation/command_running.h"

#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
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
    Answers() = default;
    Answers(const Answers&) = delete;
    Answers& operator=(const Answers&) = delete;
    // Waits for the questions still asked ahead: their tools die with their starter.
    ~Answers();

    std::optional<std::filesystem::path> path(const std::filesystem::path& tool,
                                              const std::vector<std::string>& arguments, const CommandRunning& runner,
                                              const std::filesystem::path& home, double timeout);
    // Starts asking on a thread of its own unless the question was asked already, and returns at
    // once; `path` then waits only for this answer. Without a thread to spare, `path` asks itself.
    void ahead(const std::filesystem::path& tool, const std::vector<std::string>& arguments,
               std::shared_ptr<const CommandRunning> runner, const std::filesystem::path& home, double timeout);

private:
    using Answer = std::shared_future<std::optional<std::filesystem::path>>;
    static std::vector<std::string> key(const std::filesystem::path& tool, const std::vector<std::string>& arguments,
                                        const std::filesystem::path& home);
    std::mutex mutex_;
    std::map<std::vector<std::string>, Answer> asked_;
    std::vector<std::thread> asking_;
};

}  // namespace tesset::ToolQuery
