#pragma once
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tesset {

// The answer of one tool run; a run never throws, its flags say what went wrong.
struct ProcessResult {
    int32_t status = -1;
    std::string stdoutBytes;  // raw bytes ("stdout" is a C macro)
    std::string stderrBytes;  // raw bytes; the launch error's description after a launch failure
    bool timedOut = false;
    bool launchFailed = false;
    bool outputComplete = true;

    bool succeeded() const { return !timedOut && !launchFailed && outputComplete && status == 0; }
    // The streams decoded as UTF-8, invalid bytes replaced by U+FFFD.
    std::string output() const;
    std::string errorOutput() const;

    bool operator==(const ProcessResult&) const = default;
};

// Variables set on top of the inherited environment. An entry whose value is `removedVariable`
// takes the inherited variable away instead (no real value holds a NUL byte).
using Environment = std::map<std::string, std::string>;
inline constexpr std::string_view removedVariable{"\0", 1};

// Every outside tool is run through this, by absolute path, with a time-out in seconds.
class CommandRunning {
public:
    virtual ~CommandRunning() = default;
    virtual ProcessResult run(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                              const std::optional<std::filesystem::path>& currentDirectory,
                              const Environment& environment, double timeout) const = 0;
    // No working folder, no extra environment.
    ProcessResult run(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                      double timeout) const {
        return run(executable, arguments, std::nullopt, {}, timeout);
    }
};

}  // namespace tesset
