/*
 * Works out what became of each item a run moved by joining three sources: the run's receipt, the
 * action log and a look at the Trash at the time of the call. The look decides first, and the log
 * is asked only when the item isn't seen in its place. Building the history stores these fates
 * beside a copy of each receipt, and the titles, counts and totals are then read from that stored
 * result without another look. The set of ids that can still be put back is worked out afresh
 * instead, so it can differ from a history built earlier.
 */
#include "core/emptying/run_history.h"

#include "core/foundation/paths.h"
#include "core/foundation/saturating.h"
#include "core/trash/holding_area.h"
#include "core/records/trash_inspector.h"
#include "core/scan/backup_status.h"
#include "core/records/run_naming.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tesset {

namespace {

// The two states in which fate() lets the rule or the folder refine the answer to turned off or
// held. An unseen place isn't among them, so it goes on to the log.
bool stillKept(TrashedItemState state) {
    return state == TrashedItemState::waiting || state == TrashedItemState::rebuilt;
}

// Shared by the history's count and by stillToPutBack(), so both follow one rule. A kind added
// later counts as not recoverable until it is listed here.
bool canStillPutBack(const ItemFate& fate) {
    using Kind = ItemFate::Kind;
    return fate.kind == Kind::waiting || fate.kind == Kind::rebuilt || fate.kind == Kind::held ||
           fate.kind == Kind::turnedOff || fate.kind == Kind::unseen;
}

// The latest restored or emptied line for the outcome's run and trashed path; the first in the log
// wins among lines of the same date.
const LogEntry* latestExplanation(const MoveOutcome& outcome, const std::vector<LogEntry>& log) {
    const LogEntry* latest = nullptr;
    for (const auto& line : log) {
        // Failed attempts can carry the same run and path, so they are dropped here: fate() takes
        // any line that isn't a restore for a removal.
        if (line.kind != LogEntry::Kind::restored && line.kind != LogEntry::Kind::emptied) continue;
        if (line.runID != outcome.runID || line.trashedPath != outcome.trashedPath) continue;
        // Both kinds compete by date alone: restored at 10:00 and emptied at 12:00 gives the
        // emptied line.
        if (latest == nullptr || line.date > latest->date) latest = &line;
    }
    // Points into the caller's log, so it is valid only while that vector is left unchanged.
    return latest;
}

int countStatus(const RunReceipt& receipt, MoveOutcome::Status status) {
    return static_cast<int>(std::count_if(receipt.outcomes.begin(), receipt.outcomes.end(),
                                          [status](const MoveOutcome& outcome) { return outcome.status == status; }));
}

}  // namespace

std::string ItemFate::label() const {
    switch (kind) {
        case Kind::restored: return "Put back " + (date ? BackupStatus::moment(*date) : std::string());
        case Kind::removedForGood: return "Removed for good " + (date ? BackupStatus::moment(*date) : std::string());
        case Kind::waiting: return "In the Trash";
        case Kind::rebuilt: return "In the Trash \u00b7 rebuilt";
        case Kind::held: return "Cooling off in the holding area";
        case Kind::turnedOff: return "Turned off; Mivane's helper keeps it so it can come back";
        case Kind::gone: return "Missing from the Trash: emptied in Finder or moved by hand";
        case Kind::changed: return "Changed: another item has its name in the Trash";
        case Kind::unseen:
            // An unseen fate with no recorded error (0) is worded as EIO, since strerror(0)
            // describes no failure.
            return "Still in the Trash as far as Mivane knows: it couldn't look there (" +
                   std::string(std::strerror(lookError ? lookError : EIO)) + ")";
    }
    return "";
}

std::string HistoryEntry::title() const {
    switch (receipt.runKind()) {
        case RunKind::scheduled: return "Scheduled run";
        case RunKind::dryRun: {
            const std::string note = receipt.note.value_or("");
            // Tested before "Preview", so a note with both words reads "Held for you"; the match
            // is case-sensitive.
            if (note.find("Held") != std::string::npos) return "Held for you";
            if (note.find("Preview") != std::string::npos) return "Preview";
            return "Dry run";
        }
        case RunKind::manual: break;
    }
    return "Moved by you";
}

int HistoryEntry::failed() const { return countStatus(receipt, MoveOutcome::Status::failed); }
int HistoryEntry::skipped() const { return countStatus(receipt, MoveOutcome::Status::skipped); }

int HistoryEntry::stillInTrash() const {
    return static_cast<int>(std::count_if(fates.begin(), fates.end(),
                                          [](const auto& pair) { return canStillPutBack(pair.second); }));
}

namespace RunHistory {

ItemFate fate(const MoveOutcome& outcome, const RunReceipt& receipt, const std::vector<LogEntry>& log) {
    using Kind = ItemFate::Kind;
    const LogEntry* latest = latestExplanation(outcome, log);
    int lookError = 0;
    const TrashedItemState state = TrashInspector::state(outcome, receipt.startedAt, receipt.finishedAt, &lookError);

    // Comes before the folder test, so a turned-off item lying in the holding folder is still
    // reported as turned off.
    if (RunNaming::turnedOffBySecurity(outcome.itemID) && stillKept(state)) return ItemFate::of(Kind::turnedOff);
    // Only the name of the direct parent folder is compared, not its whole path.
    if (outcome.trashedPath && stillKept(state) &&
        Paths::lastComponent(Paths::parent(*outcome.trashedPath)) == HoldingArea::folderName)
        return ItemFate::of(Kind::held);

    // An item seen in place is reported as such even if the log has a restored or emptied line for
    // it.
    switch (state) {
        case TrashedItemState::waiting: return ItemFate::of(Kind::waiting);
        case TrashedItemState::rebuilt: return ItemFate::of(Kind::rebuilt);
        case TrashedItemState::unseen:
        case TrashedItemState::gone:
        case TrashedItemState::replaced:
            if (latest && latest->kind == LogEntry::Kind::restored) return ItemFate::restored(latest->date);
            // Any line left here is an emptied one, because latestExplanation() returns no other
            // kind besides restored.
            if (latest) return ItemFate::removedForGood(latest->date);
            // A place that couldn't be seen tells nothing of what became of the item.
            if (state == TrashedItemState::unseen) return ItemFate::unseen(lookError);
            return ItemFate::of(state == TrashedItemState::gone ? Kind::gone : Kind::changed);
    }
    return ItemFate::of(Kind::gone);
}

std::vector<HistoryEntry> entries(const std::vector<RunReceipt>& receipts, const std::vector<LogEntry>& log) {
    // Sorting pointers leaves the caller's receipts in their order and copies none until its entry
    // is built.
    std::vector<const RunReceipt*> sorted;
    for (const auto& receipt : receipts) sorted.push_back(&receipt);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const RunReceipt* a, const RunReceipt* b) { return a->startedAt > b->startedAt; });

    std::vector<HistoryEntry> result;
    for (const RunReceipt* receipt : sorted) {
        HistoryEntry entry{*receipt, {}};
        for (const auto& outcome : receipt->outcomes) {
            // Failed and skipped outcomes get no fate; they are counted from the receipt. If two
            // moved outcomes share an id, the later one's fate replaces the earlier.
            if (outcome.status == MoveOutcome::Status::moved)
                entry.fates.insert_or_assign(outcome.id(), fate(outcome, *receipt, log));
        }
        result.push_back(std::move(entry));
    }
    return result;
}

std::set<std::string> stillToPutBack(const RunReceipt& receipt, const std::vector<LogEntry>& log) {
    std::set<std::string> ids;
    for (const auto& outcome : receipt.outcomes) {
        // The status is tested first, so the Trash is looked at only for moved outcomes.
        if (outcome.status == MoveOutcome::Status::moved && canStillPutBack(fate(outcome, receipt, log)))
            ids.insert(outcome.id());
    }
    return ids;
}

Totals totals(const std::vector<HistoryEntry>& entries) {
    Totals totals;
    for (const auto& entry : entries) {
        if (entry.receipt.kind == RunKind::dryRun) continue;
        ++totals.runs;
        totals.movedItems += static_cast<int>(entry.receipt.moved().size());
        // A plain signed addition that overflowed would be undefined behaviour.
        totals.movedBytes = Saturating::add(totals.movedBytes, entry.receipt.movedBytes());
        for (const auto& [id, fate] : entry.fates) {
            switch (fate.kind) {
                case ItemFate::Kind::removedForGood: ++totals.removedForGood; break;
                case ItemFate::Kind::restored: ++totals.putBack; break;
                case ItemFate::Kind::gone: ++totals.missing; break;
                case ItemFate::Kind::changed: ++totals.changed; break;
                // Items still recoverable add to no counter, so the four needn't sum to
                // movedItems: of 5 moved, with 2 put back, 1 gone and 2 waiting, putBack is 2 and
                // missing is 1.
                default: break;
            }
        }
    }
    return totals;
}

}  // namespace RunHistory

}  // namespace tesset
