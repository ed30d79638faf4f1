#pragma once
#include "core/foundation/error.h"
#include "core/records/log_entry.h"
#include "core/records/run_receipt.h"
#include "core/records/waiting_item.h"
#include "core/schedule/schedule_settings.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tesset {

// The engine's record files in the support directory: what they take, and clearing them without
// ever breaking a put-back that is still possible.
namespace TessetRecords {

struct Inventory {
    int64_t logEntries = 0;
    int64_t logBytes = 0;
    int64_t receipts = 0;
    int64_t receiptBytes = 0;
    int64_t neededReceipts = 0;
    int64_t requiredReceipts = 0;
    int64_t growthDays = 0;
    int64_t growthBytes = 0;
    int64_t sizeCacheBytes = 0;

    int64_t historyBytes() const { return logBytes + receiptBytes; }
    bool operator==(const Inventory&) const = default;
};

struct Options {
    bool history;
    bool growth;
    bool sizeCache;
    bool forgetNeeded;  // acts only with `history`
    bool operator==(const Options&) const = default;
};

struct Result {
    int64_t removedReceipts = 0;
    int64_t keptReceipts = 0;
    int64_t removedEntries = 0;
    int64_t keptEntries = 0;
    int64_t freedBytes = 0;
    bool operator==(const Result&) const = default;
};

class WipeError : public Error {
public:
    enum class Kind { runInProgress, lockUnavailable };
    static WipeError runInProgress() { return WipeError(Kind::runInProgress, "A scheduled run is in progress. Try again in a moment."); }
    // The run lock couldn't be made at all: `problem` says why.
    static WipeError lockUnavailable(const std::string& problem) {
        return WipeError(Kind::lockUnavailable, problem + ", so nothing was cleared.");
    }
    Kind kind() const { return kind_; }

private:
    WipeError(Kind kind, const std::string& sentence) : Error(sentence), kind_(kind) {}
    Kind kind_;
};

// Runs with items still waiting in the Trash, and the receipts the schedule still names.
std::set<std::string> neededRunIDs(const std::vector<WaitingItem>& waiting, const ScheduleState& state);
// Runs with an item held, turned off, or in a Trash that couldn't be looked at: their records are
// the only way back.
std::set<std::string> requiredRunIDs(const std::vector<RunReceipt>& receipts, const std::vector<LogEntry>& log);

Inventory inventory(const std::filesystem::path& directory, const std::set<std::string>& needed);

// Clears what the options name. Always takes the run lock (the given file, else "run.lock" in the
// directory) and throws WipeError before touching anything when another process holds it or it
// can't be made. A
// receipt that doesn't decode is kept (it may be the only record of a held item). Throws
// tesset::Error when a deletion or a rewrite fails; what was done before stays done.
Result wipe(const std::filesystem::path& directory, const Options& options, const std::set<std::string>& needed,
            const std::optional<std::filesystem::path>& lockFile = std::nullopt);

}  // namespace TessetRecords

}  // namespace tesset
