/*
 * Replays prepared process results instead of launching anything. `answer` and `answerAny` fill
 * two maps, and `run` logs the call, tries the exact map, then the tool-only map, and falls back
 * to a launch failure. One mutex guards both maps and the call log, so answers can be added while
 * other threads run commands.
 */
#include "tests/support/fake_runner.h"

namespace tesset::testing {

void FakeRunner::answer(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                        ProcessResult result) {
    std::lock_guard guard(mutex_);
    exact_[{executable.string(), arguments}] = std::move(result);
}

void FakeRunner::answerAny(const std::filesystem::path& executable, ProcessResult result) {
    std::lock_guard guard(mutex_);
    any_[executable.string()] = std::move(result);
}

ProcessResult FakeRunner::ok(std::string stdoutText, int32_t status) {
    ProcessResult r;
    r.status = status;
    r.stdoutBytes = std::move(stdoutText);
    r.outputComplete = true;
    return r;
}

ProcessResult FakeRunner::failed(int32_t status, std::string stderrText) {
    ProcessResult r;
    r.status = status;
    r.stderrBytes = std::move(stderrText);
    return r;
}

// The status is -1 and the output counts as complete, since a tool that never started has nothing
// more to write.
ProcessResult FakeRunner::launchFailure(std::string message) {
    ProcessResult r;
    r.status = -1;
    r.stderrBytes = std::move(message);
    r.launchFailed = true;
    r.outputComplete = true;
    return r;
}

ProcessResult FakeRunner::timedOut() {
    ProcessResult r;
    r.status = 15;
    r.timedOut = true;
    return r;
}

ProcessResult FakeRunner::run(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                              const std::optional<std::filesystem::path>& currentDirectory,
                              const Environment& environment, double timeout) const {
    std::lock_guard guard(mutex_);
    // Logged before the lookup, so calls without an answer show up in `calls` too.
    calls_.push_back({executable, arguments, currentDirectory, environment, timeout});
    // The exact answer must be tried first, or a tool-wide one would hide it.
    if (auto it = exact_.find({executable.string(), arguments}); it != exact_.end()) return it->second;
    if (auto it = any_.find(executable.string()); it != any_.end()) return it->second;
    return launchFailure("The file \"" + executable.filename().string() + "\" doesn't exist.");
}

std::vector<FakeRunner::Call> FakeRunner::calls() const {
    std::lock_guard guard(mutex_);
    return calls_;
}

}  // namespace tesset::testing
