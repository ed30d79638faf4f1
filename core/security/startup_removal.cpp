/*
 * Builds the cleanup item that turns a launchd startup item off, and keeps the run records for
 * startup items and cron lines that were turned off or put back. A turn-off has already succeeded
 * or failed when it is recorded: callers pass the held path or the problem, which becomes one
 * outcome, then a receipt and a matching log line. A put-back adds only a log line. The lookups go
 * the other way, reading receipts and log to find what is still off. They recognise outcomes by
 * item id prefix, so the prefixes written and the prefixes searched for must stay the same.
 */
#include "core/security/startup_removal.h"

#include "core/devrules/shell_word.h"
#include "core/foundation/bulk_walk.h"
#include "core/foundation/display_texts.h"
#include "core/foundation/fingerprint.h"
#include "core/foundation/text.h"
#include "core/moving/move_engine.h"
#include "core/emptying/run_history.h"

#include <sys/stat.h>

namespace tesset {

namespace fs = std::filesystem;

namespace {

// Saves the receipt, then appends the line even when the save failed; returns what went wrong.
std::optional<std::string> write(const ActionLog* log, const RunReceipt& receipt, const LogEntry& entry) {
    // Without a log nothing is written and the result looks the same as after a successful write,
    // so a caller that needs to tell the two apart must check the log itself.
    if (!log) return std::nullopt;
    std::optional<std::string> problem;
    try {
        log->save(receipt);
    } catch (const std::exception& error) {
        problem = error.what();
    }
    try {
        log->append({entry});
    } catch (const std::exception& error) {
        // When both writes fail the two messages are joined by a space, so neither hides the
        // other.
        problem = problem ? *problem + " " + error.what() : std::string(error.what());
    }
    return problem;
}

// Adds a log line without a receipt, as put-backs need. An exception comes back as its text; no
// log counts as no problem.
std::optional<std::string> append(const ActionLog* log, const LogEntry& entry) {
    if (!log) return std::nullopt;
    try {
        log->append({entry});
    } catch (const std::exception& error) {
        return std::string(error.what());
    }
    return std::nullopt;
}

LogEntry putBackEntry(const MoveOutcome& outcome, const char* message) {
    LogEntry entry = LogEntry::restored(outcome, message);
    entry.bytes.reset();  // turning an item back on takes no space back, so its line carries no size
    return entry;
}

// Whether an item is held decides everything: with a held path the outcome is moved and any
// problem is left out, without one it is failed and the problem becomes its reason. Both the
// startup and the cron records are built here, so the two kinds read alike in the history.
MoveOutcome turnOffOutcome(const std::string& runID, std::string itemID, std::string title, std::string originalPath,
                           const std::optional<std::string>& held, const std::optional<std::string>& problem) {
    MoveOutcome outcome;
    outcome.runID = runID;
    outcome.itemID = std::move(itemID);
    outcome.title = DisplayTexts::shown(title);  // a label or a command word from disk
    outcome.originalPath = std::move(originalPath);
    outcome.trashedPath = held;
    outcome.bytes = 0;
    outcome.status = held ? MoveOutcome::Status::moved : MoveOutcome::Status::failed;
    if (!held) outcome.reason = problem;
    return outcome;
}

// Wraps a single outcome in a receipt and a log line that agree on run id, title and paths. The
// start time comes from the caller and the finish time is taken here. The receipt is returned even
// when saving it failed, with the failure beside it in writeProblem.
RecordedTurnOff record(MoveOutcome outcome, Date started, const std::string& note,
                       const std::optional<std::string>& problem, const ActionLog* log) {
    RunReceipt receipt;
    receipt.id = outcome.runID;
    receipt.startedAt = started;
    receipt.finishedAt = IsoDate::now();
    receipt.kind = RunKind::manual;
    receipt.note = DisplayTexts::shown(note);
    LogEntry entry;
    entry.date = IsoDate::now();
    entry.runID = outcome.runID;
    entry.kind = outcome.status == MoveOutcome::Status::moved ? LogEntry::Kind::moved : LogEntry::Kind::failed;
    entry.title = outcome.title;
    entry.originalPath = outcome.originalPath;
    entry.trashedPath = outcome.trashedPath;
    if (outcome.status != MoveOutcome::Status::moved) entry.message = problem;
    // The outcome is given away only now, because the log entry above still reads its fields.
    receipt.outcomes = {std::move(outcome)};
    // Has to run before the receipt is moved into the result, or an emptied receipt would be
    // saved.
    auto writeProblem = write(log, receipt, entry);
    return {std::move(receipt), writeProblem};
}

// Outcomes moved and not put back whose item id starts with the prefix, with their receipts.
template <typename Body>
void forEachStillOff(const std::vector<RunReceipt>& receipts, const std::vector<LogEntry>& log,
                     std::initializer_list<const char*> prefixes, Body body) {
    // The body runs once per matching outcome, not once per item: something turned off, put back
    // by hand and turned off again can come up twice, so callers must cope with duplicates.
    for (const auto& entry : RunHistory::entries(receipts, log)) {
        for (const auto& outcome : entry.receipt.moved()) {
            bool ours = false;
            for (const char* prefix : prefixes) ours = ours || Text::startsWith(outcome.itemID, prefix);
            if (!ours) continue;
            auto fate = entry.fates.find(outcome.id());
            // An outcome with no known fate counts as still off; only one that was restored is
            // dropped.
            if (fate != entry.fates.end() && fate->second.kind == ItemFate::Kind::restored) continue;
            body(outcome, entry.receipt);
        }
    }
}

}  // namespace

namespace StartupRemoval {

// Only your own agents get a url, size and fingerprint, because only their file is moved. The
// other two places yield text for the user to run, and their ids are built from the label instead
// of the plist path.
CleanupItem item(const StartupItem& startup, const ProtectionPolicy& policy, uint32_t uid) {
    const std::string q = shellWord(startup.label);
    const std::string user = std::to_string(uid);
    CleanupItem made;
    made.ruleID = ruleID;
    // The label comes from the item's own file: shown filtered; commands keep it as it is, quoted.
    const std::string shownLabel = DisplayTexts::shown(startup.label);
    made.title = shownLabel;
    made.ecosystem = Ecosystem::security;
    made.tier = Tier::decision;
    switch (startup.place) {
        case StartupItem::Place::yourAgents: {
            made.id = itemPrefix + startup.plist.string();
            made.location = policy.display(startup.plist);
            made.url = startup.plist;
            made.action = CleanupAction::moveToTrash();
            made.whatYouLose = shownLabel + " won't start at your next login.";
            made.howItComesBack = "Put it back from the Trash screen; it starts again at your next login.";
            // Moving the plist away doesn't stop a job launchd has already loaded, hence the extra
            // command for one that's running now.
            if (startup.isRunning) {
                made.notes = {"It's running now. To stop it now too, run: launchctl bootout gui/" + user + "/" + q};
            }
            BulkWalk walk;
            walk.clonesAware = true;
            // Size and fingerprint describe the plist as it is at this moment; a later edit to the
            // file doesn't show in the item.
            made.size = walk.run(startup.plist);
            made.fingerprint = Fingerprint::of(startup.plist);
            break;
        }
        // The first command keeps the job from loading again and the second stops it now. The
        // semicolon lets the second run even if the first fails. With uid 501 both address
        // gui/501/ followed by the quoted label, which is why only this user is affected.
        case StartupItem::Place::allUsersAgents:
            made.id = itemPrefix + startup.label;
            made.location = startup.plist.string();
            made.action = CleanupAction::runYourself("launchctl disable gui/" + user + "/" + q + "; launchctl bootout gui/" +
                                                     user + "/" + q);
            made.whatYouLose = "It stops starting when you log in. Other people on this Mac aren't affected.";
            made.howItComesBack = "Run launchctl enable gui/" + user + "/" + q + " to turn it back on.";
            break;
        // Daemons live in the system domain, so no uid appears. Each command carries its own sudo,
        // since sudo doesn't reach past a semicolon.
        case StartupItem::Place::systemDaemons:
            made.id = itemPrefix + startup.label;
            made.location = startup.plist.string();
            made.action = CleanupAction::runYourself("sudo launchctl disable system/" + q + "; sudo launchctl bootout system/" + q);
            made.whatYouLose = "It stops starting with the Mac. It needs your administrator password.";
            made.howItComesBack = "Run sudo launchctl enable system/" + q + " to turn it back on.";
            break;
    }
    return made;
}

// The decision is left to RunNaming, which also defines the system and cron prefixes used here, so
// ids and this test change together.
bool isTurnedOffOutsideTrash(const std::string& itemID) {
    return RunNaming::turnedOffBySecurity(itemID);
}

// The outcome of a successful turn-off, with the device and inode of the held file added so that
// the file can be identified by more than its path.
MoveOutcome systemOutcome(const std::string& runID, const StartupItem& startup, const std::string& heldPath) {
    MoveOutcome outcome = turnOffOutcome(runID, systemPrefix + startup.plist.string(), startup.label, startup.plist.string(),
                                         heldPath, std::nullopt);
    struct stat st {};
    // lstat describes the held entry itself, even if it is a symbolic link. If it fails, the
    // outcome still counts as moved and merely lacks the device and inode.
    if (::lstat(heldPath.c_str(), &st) == 0) {
        outcome.trashedDevice = static_cast<int32_t>(st.st_dev);
        outcome.trashedInode = st.st_ino;
    }
    return outcome;
}

// Records success and failure alike. A held path selects the outcome with file identity; without
// one the outcome is failed and carries the problem. Both use the same item id, built from the
// plist path.
RecordedTurnOff recordSystemTurnOff(const StartupItem& startup, const std::optional<std::string>& heldPath,
                                    const std::optional<std::string>& problem, const ActionLog* log) {
    const std::string runID = MoveEngine::makeRunID();
    const Date started = IsoDate::now();
    MoveOutcome outcome = heldPath ? systemOutcome(runID, startup, *heldPath)
                                   : turnOffOutcome(runID, systemPrefix + startup.plist.string(), startup.label,
                                                    startup.plist.string(), std::nullopt, problem);
    return record(std::move(outcome), started, "Turned off from the malware check, through Mivane's helper.", problem, log);
}

// Writes no new receipt: the turn-off keeps its own, and the restored line is added to the log
// beside it.
std::optional<std::string> recordSystemRestore(const MoveOutcome& outcome, const ActionLog* log) {
    return append(log, putBackEntry(outcome, "Turned back on through Mivane's helper."));
}

// Looks for both prefixes, since your own agents and the items turned off through the helper are
// recorded under different ones. The keys are original plist paths, the form in which
// StartupScan::scan looks up its files.
std::map<std::string, Date> removedPaths(const std::vector<RunReceipt>& receipts, const std::vector<LogEntry>& log) {
    std::map<std::string, Date> paths;
    forEachStillOff(receipts, log, {itemPrefix, systemPrefix}, [&](const MoveOutcome& outcome, const RunReceipt& receipt) {
        auto [place, added] = paths.emplace(outcome.originalPath, receipt.finishedAt);
        // emplace leaves an existing entry alone, so the later time has to be set by hand. With
        // turn-offs on the 3rd and the 9th the 9th wins, whatever order the receipts come in.
        if (!added && receipt.finishedAt > place->second) place->second = receipt.finishedAt;
    });
    return paths;
}

std::set<std::string> removedCronLines(const std::vector<RunReceipt>& receipts, const std::vector<LogEntry>& log) {
    std::set<std::string> keys;
    const std::string prefix = CronRemoval::itemPrefix;
    // Cutting the prefix off the item id leaves exactly what key() produced. The prefix is known
    // to be there because only matching ids reach the body, and the set merges repeats.
    forEachStillOff(receipts, log, {CronRemoval::itemPrefix},
                    [&](const MoveOutcome& outcome, const RunReceipt&) { keys.insert(outcome.itemID.substr(prefix.size())); });
    return keys;
}

}  // namespace StartupRemoval

namespace CronRemoval {

// User "anna" and line "0 3 * * * /bin/x" give "anna", a tab, then the line. The line may hold
// tabs of its own, so only the first tab separates. The item ids and removedCronLines both depend
// on this form.
std::string key(const std::string& user, const std::string& line) { return user + "\t" + line; }

// Uses the last path component of the program, or of the whole command when no program is known:
// "/usr/local/bin/backup" ends the title with "backup". The result is filtered for display because
// it comes from the crontab.
std::string title(const CronJob& job) {
    std::string source = job.program ? *job.program : job.command;
    return DisplayTexts::shown("Cron: " + Text::lowercased(CronTab::describe(job.schedule)) + ", " +
                               fs::path(source).filename().string());
}

// The original path is the user's whole table, shared by all of that user's lines, so the item id
// and not the path tells one line from another.
MoveOutcome outcome(const std::string& runID, const CronJob& job, const std::string& user, const std::string& held) {
    return turnOffOutcome(runID, itemPrefix + key(user, job.line), title(job), (fs::path("/usr/lib/cron/tabs") / user).string(),
                          held, std::nullopt);
}

// The id and title are built the same way whether the line was held or not, so a failed attempt
// and a later success name the same item.
RecordedTurnOff recordTurnOff(const CronJob& job, const std::string& user, const std::optional<std::string>& held,
                              const std::optional<std::string>& problem, const ActionLog* log) {
    const std::string runID = MoveEngine::makeRunID();
    const Date started = IsoDate::now();
    MoveOutcome made = held ? outcome(runID, job, user, *held)
                            : turnOffOutcome(runID, itemPrefix + key(user, job.line), title(job),
                                             (fs::path("/usr/lib/cron/tabs") / user).string(), std::nullopt, problem);
    return record(std::move(made), started,
                  "Turned off from the malware check, through Mivane's helper: a line of " + user + "'s crontab.", problem, log);
}

std::optional<std::string> recordPutBack(const MoveOutcome& outcome, const ActionLog* log) {
    return append(log, putBackEntry(outcome, "Put back into the crontab through Mivane's helper."));
}

// The system table is a plain file that crontab -e doesn't open, so it gets an editor command. A
// user's name is quoted because it becomes part of a shell command.
std::string command(const CronJob& job) {
    switch (job.source.kind) {
        case CronJob::Source::Kind::yours: return "crontab -e";
        case CronJob::Source::Kind::system: return "sudo nano /etc/crontab";
        case CronJob::Source::Kind::user: return "sudo crontab -u " + shellWord(job.source.name) + " -e";
    }
    // Reached only if the kind holds a value outside the enum; the switch has no default, so
    // compilers can warn when a new kind isn't handled.
    return "crontab -e";
}

}  // namespace CronRemoval

}  // namespace tesset
