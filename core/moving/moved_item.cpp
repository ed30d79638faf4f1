/*
 * Turns a recorded move into an opened item, judging the identity of what was actually opened
 * rather than looking the path up a second time.
 */
#include "core/moving/moved_item.h"

#include "core/trash/move_error.h"
#include "core/records/trash_inspector.h"
#include "core/foundation/trusted_folder.h"

#include <cerrno>
#include <optional>

namespace tesset::MovedItem {

platform::OpenedItem open(const ProtectionPolicy& policy, const MoveOutcome& outcome) {
    if (!outcome.trashedPath) throw MoveError(MoveError::Kind::notMoved);
    std::optional<platform::OpenedItem> item;
    try {
        item.emplace(TrustedFolder::open(policy, *outcome.trashedPath));
    } catch (const platform::FileOperationError& error) {
        // Only ENOENT means the item is gone; other codes, such as EACCES, reach the caller
        // unchanged.
        if (error.code() == ENOENT) throw MoveError(MoveError::Kind::trashedItemMissing);
        throw;
    }
    if (TrashInspector::isRecordedObject(outcome, item->identity()) == false)
        throw MoveError(MoveError::Kind::trashedItemReplaced);
    return std::move(*item);
}

}  // namespace tesset::MovedItem
