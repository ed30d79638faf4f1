#pragma once
#include "core/emptying/trash_emptier.h"
#include "core/records/removal_journal.h"

#include <optional>
#include <vector>

namespace tesset {

// Removals for good through an emptier, each recorded before it starts and logged `emptied` once:
// its line is on disk before its record goes, and a line that couldn't be written stays in the
// record for its finisher (RemovalJournal::finishEnded).
namespace RecordedRemoval {

// Removes the opened item under a private name, recorded first when the emptier has a log, with
// `emptied` the line its finisher writes if this removal stops part-way. The record of a removal
// that ended whole is handed back still held, for `logRemoved`; one that never got as far as
// renaming the item aside goes. Throws what the removal or the record threw.
std::optional<RemovalJournal::Removal> remove(platform::OpenedItem& item, const TrashEmptier& emptier,
                                              const LogEntry& emptied);

// The removals' lines go into the log, on disk, and only then their records.
void logRemoved(const TrashEmptier& emptier, std::vector<RemovalJournal::Removal>& records,
                const std::vector<LogEntry>& lines);

// The log line of a whole-Trash emptying begun at `date` that removed `removed`.
LogEntry wholeTrashLine(const std::vector<TrashEntry>& removed, Date date);

// The removals of one whole-Trash emptying: their records are held until the summary line that
// counts them is on disk. Each record's own line, written by its finisher after a kill, names its
// item, so that it is counted once: in the summary of its emptying, or on its own.
class WholeTrash {
public:
    explicit WholeTrash(const TrashEmptier& emptier);
    // Removes the entry's opened item; throws as `remove` does.
    void remove(platform::OpenedItem& item, const TrashEntry& entry);
    // Logs the summary of what was removed since the last one.
    void logSummary();

private:
    LogEntry ownLine(const TrashEntry& entry) const;
    const TrashEmptier& emptier_;
    Date begun_;
    std::vector<TrashEntry> batch_;
    std::vector<RemovalJournal::Removal> held_;
};

}  // namespace RecordedRemoval
}  // namespace tesset
