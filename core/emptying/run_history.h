#pragma once
#include "core/records/log_entry.h"
#include "core/records/run_receipt.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tesset {

// What became of one item a run moved.
struct ItemFate {
    // unseen: its place in the Trash couldn't be looked at, so it counts as still there.
    enum class Kind { restored, removedForGood, waiting, rebuilt, held, turnedOff, gone, changed, unseen };

    Kind kind = Kind::gone;
    std::optional<Date> date;  // when it was put back or removed for good; absent for the other kinds
    int lookError = 0;         // of unseen: why its place couldn't be looked at

    static ItemFate restored(Date when) { return {Kind::restored, when}; }
    static ItemFate removedForGood(Date when) { return {Kind::removedForGood, when}; }
    static ItemFate of(Kind kind) { return {kind, std::nullopt}; }
    static ItemFate unseen(int error) { return {Kind::unseen, std::nullopt, error}; }

    // The line shown for it; dates in the local time zone ("Put back Jan 5, 2026 at 3:04 PM").
    std::string label() const;
    bool operator==(const ItemFate&) const = default;
};

// One run and the fate of each item it moved, keyed by MoveOutcome::id().
struct HistoryEntry {
    RunReceipt receipt;
    std::map<std::string, ItemFate> fates;

    const std::string& id() const { return receipt.id; }
    std::string title() const;
    int failed() const;
    int skipped() const;
    // Fates that can still be put back: waiting, rebuilt, held, turned off, or where it couldn't be seen.
    int stillInTrash() const;
    bool operator==(const HistoryEntry&) const = default;
};

// The story of every moved item, from the receipts, the action log and the file system now.
// Reads only; keeps nothing between calls.
namespace RunHistory {

struct Totals {
    int runs = 0;
    int movedItems = 0;
    int64_t movedBytes = 0;
    int removedForGood = 0;
    int putBack = 0;
    int missing = 0;
    int changed = 0;
    bool operator==(const Totals&) const = default;
};

// One entry per receipt, newest startedAt first (equal ones keep their given order).
std::vector<HistoryEntry> entries(const std::vector<RunReceipt>& receipts, const std::vector<LogEntry>& log);
ItemFate fate(const MoveOutcome& outcome, const RunReceipt& receipt, const std::vector<LogEntry>& log);
// The ids of the receipt's moved outcomes that can still be put back.
std::set<std::string> stillToPutBack(const RunReceipt& receipt, const std::vector<LogEntry>& log);
// Over every run that was not a dry run.
Totals totals(const std::vector<HistoryEntry>& entries);

}  // namespace RunHistory

}  // namespace tesset
