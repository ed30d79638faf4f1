#pragma once
#include "core/records/action_log.h"
#include "core/records/run_receipt.h"
#include "core/scan/cleanup_item.h"
#include "core/security/cron_job.h"
#include "core/security/startup_item.h"
#include "core/records/run_naming.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tesset {

// A turn-off or put-back recorded in the run records. The records are the only way back to a
// held item, so a write that failed is reported rather than passed over.
struct RecordedTurnOff {
    RunReceipt receipt;
    std::optional<std::string> writeProblem;  // absent when the receipt and the log line were written
};

namespace StartupRemoval {

inline constexpr const char* ruleID = "security.startup";
inline constexpr const char* itemPrefix = "security.startup:";
inline constexpr const char* systemPrefix = RunNaming::securitySystemPrefix;

// The cleanup item that turns the startup item off: your own agents move through the move engine,
// the others carry the launchctl commands to run.
CleanupItem item(const StartupItem& startup, const ProtectionPolicy& policy, uint32_t uid);
bool isTurnedOffOutsideTrash(const std::string& itemID);
MoveOutcome systemOutcome(const std::string& runID, const StartupItem& startup, const std::string& heldPath);
RecordedTurnOff recordSystemTurnOff(const StartupItem& startup, const std::optional<std::string>& heldPath,
                                    const std::optional<std::string>& problem, const ActionLog* log);
// The write problem, absent when the line was written (or there is no log).
std::optional<std::string> recordSystemRestore(const MoveOutcome& outcome, const ActionLog* log);
// Startup items turned off and not put back, each with the time of its latest turn-off.
std::map<std::string, Date> removedPaths(const std::vector<RunReceipt>& receipts, const std::vector<LogEntry>& log);
// Keys (user, tab, line) of cron lines turned off and not put back.
std::set<std::string> removedCronLines(const std::vector<RunReceipt>& receipts, const std::vector<LogEntry>& log);

}  // namespace StartupRemoval

namespace CronRemoval {

inline constexpr const char* itemPrefix = RunNaming::securityCronPrefix;

std::string key(const std::string& user, const std::string& line);
std::string title(const CronJob& job);
MoveOutcome outcome(const std::string& runID, const CronJob& job, const std::string& user, const std::string& held);
RecordedTurnOff recordTurnOff(const CronJob& job, const std::string& user, const std::optional<std::string>& held,
                              const std::optional<std::string>& problem, const ActionLog* log);
std::optional<std::string> recordPutBack(const MoveOutcome& outcome, const ActionLog* log);
// The command with which the user edits the job's cron table by hand.
std::string command(const CronJob& job);

}  // namespace CronRemoval

}  // namespace tesset
