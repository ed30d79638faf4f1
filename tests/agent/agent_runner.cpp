/*
 * Starts the agent as a separate process and builds the folders, settings and receipts its tests
 * start from. A fixture makes its home and Trash folders, and its environment points the agent at
 * them, so a test passes both to runAgent and reads back status, output and errors. The settings
 * and receipt helpers write to the same support folder the agent is told to use, so they must be
 * called before the run they should affect. The lock helper forks a second process to keep the run
 * lock taken while a test acts.
 */
#include "tests/agent/agent_runner.h"

#include "core/foundation/run_lock.h"
#include "core/foundation/settings_store.h"
#include "core/records/action_log.h"
#include "core/schedule/schedule_store.h"
#include "test_build_paths.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

namespace tesset::testing {

namespace fs = std::filesystem;

AgentResult runAgent(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                     const fs::path& folder, const std::optional<fs::path>& output,
                     const std::function<bool()>& prepare, const std::optional<fs::path>& chosen) {
    const fs::path program = chosen ? *chosen : agentProgram();
    const fs::path outFile = folder / ".agent-out", errFile = folder / ".agent-err";
    pid_t child = fork();
    // The child leaves only through execve or _exit, so it never returns into the test program or
    // runs its exit handlers.
    if (child == 0) {
        int out = ::open((output ? *output : outFile).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // The files are opened before chdir, so a relative path still resolves against the test's
        // own working folder.
        if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 || chdir(folder.c_str()) != 0) _exit(127);
        // Runs after the redirection, so a limit or a change of user set here can't stop the
        // output files from being opened.
        if (prepare && !prepare()) _exit(126);
        std::vector<std::string> argv{program.string()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::vector<std::string> envp = environment;
        envp.push_back("PATH=/usr/bin:/bin");
        // The pointers are taken only once both string lists are complete; a later push_back could
        // reallocate and leave them dangling.
        std::vector<char*> a, e;
        for (auto& s : argv) a.push_back(s.data());
        for (auto& s : envp) e.push_back(s.data());
        a.push_back(nullptr);
        e.push_back(nullptr);
        execve(program.c_str(), a.data(), e.data());
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    AgentResult r;
    // A death by signal, such as an abort, gives -1, which no exit status (0 to 255) can equal.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (!output) r.out = readText(outFile);
    r.err = readText(errFile);
    fs::remove(outFile);
    fs::remove(errFile);
    return r;
}

fs::path agentProgram() { return fs::path(TESSET_BINARY_DIR) / "tesset-agent"; }

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

AgentFixture::AgentFixture() {
    makeFolder(home);
    makeFolder(trash);
}

std::vector<std::string> AgentFixture::environment() const {
    return {"HOME=" + home.string(), "TZ=UTC", "TESSET_SUPPORT_DIR=" + support.string(), "TESSET_HOME=" + home.string(),
            "TESSET_TEST_NOTIFICATIONS=" + notes.string(), "TESSET_TEST_TRASH_FOLDER=" + trash.string()};
}

void AgentFixture::scheduleOnAndDue() const {
    ScheduleSettings s;
    s.enabled = true;
    s.frequency = ScheduleSettings::Frequency::daily;
    // With these three conditions off, power, idle time and running builds on the test machine
    // don't hold the run back.
    s.requirePower = false;
    s.requiredIdleMinutes = 0;
    s.requireNoBuilds = false;
    ScheduleStore(support).save(s);
}

void AgentFixture::notifications(bool on) const {
    TessetSettings settings;
    settings.reminders.notifications = on;
    SettingsStore{support}.save(settings);
}

// Only the record is made: no folder is created or moved, so a test that needs the item itself
// must make it.
RunReceipt AgentFixture::movedCaches(const std::string& runID, bool save) const {
    RunReceipt receipt;
    receipt.id = runID;
    receipt.kind = RunKind::scheduled;
    MoveOutcome o;
    o.runID = receipt.id;
    o.itemID = "test:1";
    o.title = "Caches";
    o.originalPath = (home / "Caches").string();
    o.trashedPath = (trash / "Caches").string();
    o.status = MoveOutcome::Status::moved;
    receipt.outcomes = {o};
    if (save) ActionLog(support).save(receipt);
    return receipt;
}

AgentResult AgentFixture::whileRunLockHeld(const std::function<AgentResult()>& act,
                                           const std::function<bool()>& inHolder) const {
    // The holder answers 'y' or 'n' through `ready`, then blocks on `release` until the parent has
    // finished with `act`.
    int ready[2], release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) {
        ADD_FAILURE() << "no pipe for the lock holder";
        return {};
    }
    const pid_t holder = ::fork();
    if (holder == 0) {
        // Taken after the fork, so the lock belongs to the holder and not to the test's process.
        auto lock = RunLock::acquire(support / "run.lock");
        char byte = 'n';
        try {
            if (lock && (!inHolder || inHolder())) byte = 'y';
        } catch (...) {
            // A check that throws answers 'n'.
        }
        (void)!::write(ready[1], &byte, 1);
        (void)!::read(release[0], &byte, 1);
        _exit(0);
    }
    char byte = 0;
    // Waits for the holder's answer, so `act` can't start before the lock is held.
    const bool held = ::read(ready[0], &byte, 1) == 1 && byte == 'y';
    AgentResult result;
    if (held) result = act();
    else ADD_FAILURE() << "the other process couldn't hold the run lock";
    (void)!::write(release[1], &byte, 1);
    ::waitpid(holder, nullptr, 0);
    for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
    return result;
}

}  // namespace tesset::testing
