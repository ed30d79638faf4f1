#pragma once
#include "core/records/run_receipt.h"
#include "tests/support/temp_dir.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tesset::testing {

struct AgentResult {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the built agent with exactly `environment` (plus PATH) in `folder`; its output goes to
// `output` when given (and is then not read back). `prepare`, when given, runs in the agent's
// process right before it starts (a limit, another user); false stops it with status 126.
// `program`, when given, is run in place of the built agent (a copy another user can reach).
AgentResult runAgent(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                     const std::filesystem::path& folder,
                     const std::optional<std::filesystem::path>& output = std::nullopt,
                     const std::function<bool()>& prepare = {},
                     const std::optional<std::filesystem::path>& program = std::nullopt);

// The built agent's path.
std::filesystem::path agentProgram();

std::vector<std::string> lines(const std::string& text);

// A temp support folder, home, notifications file and folder Trash, all named through the hooks.
struct AgentFixture {
    TempDir dir{"agent"};
    std::filesystem::path support = dir / "support";
    std::filesystem::path home = dir / "home";
    std::filesystem::path notes = dir / "notes.jsonl";
    std::filesystem::path trash = dir / "trash";
    AgentFixture();
    std::vector<std::string> environment() const;
    AgentResult agent(const std::vector<std::string>& arguments) const {
        return runAgent(arguments, environment(), dir.path());
    }
    void scheduleOnAndDue() const;
    void notifications(bool on) const;
    // A scheduled run `runID` that moved home/Caches to trash/Caches: its receipt saved, or (`save` false)
    // only made.
    RunReceipt movedCaches(const std::string& runID, bool save = true) const;
    // What `act` gives while another process holds the run lock. `inHolder`, when given, runs in that
    // process once it holds the lock; its false (or a lock not had) fails the test and skips `act`.
    AgentResult whileRunLockHeld(const std::function<AgentResult()>& act,
                                 const std::function<bool()>& inHolder = {}) const;
};

}  // namespace tesset::testing
