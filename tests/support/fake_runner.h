#pragma once
#include "core/foundation/command_running.h"

#include <map>
#include <mutex>
#include <vector>

namespace tesset::testing {

// A CommandRunning that answers from prepared results keyed by tool path and arguments, and
// records every call. Unprepared calls answer as a launch failure (the tool is not there).
class FakeRunner : public CommandRunning {
public:
    struct Call {
        std::filesystem::path executable;
        std::vector<std::string> arguments;
        std::optional<std::filesystem::path> currentDirectory;
        Environment environment;
        double timeout = 0;
    };

    // Answer for exactly this tool and these arguments.
    void answer(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                ProcessResult result);
    // Answer for this tool whatever the arguments (used when no exact answer exists).
    void answerAny(const std::filesystem::path& executable, ProcessResult result);

    static ProcessResult ok(std::string stdoutText, int32_t status = 0);
    static ProcessResult failed(int32_t status, std::string stderrText = "");
    static ProcessResult launchFailure(std::string message = "No such file or directory");
    static ProcessResult timedOut();

    ProcessResult run(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                      const std::optional<std::filesystem::path>& currentDirectory, const Environment& environment,
                      double timeout) const override;
    using CommandRunning::run;

    std::vector<Call> calls() const;

private:
    mutable std::mutex mutex_;
    std::map<std::pair<std::string, std::vector<std::string>>, ProcessResult> exact_;
    std::map<std::string, ProcessResult> any_;
    mutable std::vector<Call> calls_;
};

}  // namespace tesset::testing
