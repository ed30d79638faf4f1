#pragma once
#include "core/records/waiting_item.h"
#include "platform/item_identity.h"
#include "platform/look.h"

#include <optional>
#include <vector>

// Tells, from the receipts and what the file system shows now, which moved items still wait.
// "Lies at" always means the path's own status (a dangling link lies at its path). Never fails.
namespace tesset::TrashInspector {

// The moved items of the receipts that still wait, in receipt and outcome order (nothing is merged),
// those whose place couldn't be looked at among them (unseen). Turned-off startup items and cron
// lines are left out.
std::vector<WaitingItem> waitingItems(const std::vector<RunReceipt>& receipts);

// The state of any outcome given to it; unseen while its trashed path couldn't be looked at (a
// Trash that may not be entered, a drive that isn't attached), never gone then. `lookError` gets why.
TrashedItemState state(const MoveOutcome& outcome, std::optional<Date> runStartedAt, std::optional<Date> movedAt,
                       int* lookError = nullptr);

// The look at an outcome's trashed path through its folder: a folder that doesn't open is absent
// only when known gone from the device the item was moved to.
platform::Look lookAtTrashed(const MoveOutcome& outcome);

// Whether what lies at the trashed path is the item that was moved: by device and inode (and the
// birth time, when recorded and known) when both were recorded, else by its added-to-folder date
// falling within the run (5 seconds either side). An outcome that records a birth time but lacks
// device or inode was edited: no. Absent when that can't be told.
std::optional<bool> isSameItem(const MoveOutcome& outcome, std::optional<Date> runStartedAt,
                               std::optional<Date> movedAt);

// Whether `now` is the object the outcome recorded at its trashed path, by device and inode (and the
// birth time, when recorded and known); absent when the outcome recorded no identity.
std::optional<bool> isRecordedObject(const MoveOutcome& outcome, const platform::ItemIdentity& now);

// Records device, inode and birth time of what now lies at `location` (the item just moved there)
// in the outcome; leaves them absent when nothing can be read there.
void recordIdentity(MoveOutcome& outcome, const std::filesystem::path& location);

}  // namespace tesset::TrashInspector
