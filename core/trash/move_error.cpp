/*
 * Gives each kind of move error its fixed sentence.
 */
#include "core/trash/move_error.h"

namespace tesset {

// Static because the constructor calls it to build the base Error, before kind_ is set.
std::string MoveError::description(Kind kind) {
    switch (kind) {
        case Kind::trashGaveNoLocation: return "The Trash didn't report where the item went.";
        case Kind::notMoved: return "This item wasn't moved, so there is nothing to restore.";
        case Kind::originalExists: return "Something is already at the original place. Nothing was changed.";
        case Kind::trashedItemMissing: return "The item is no longer in the Trash.";
        case Kind::trashedItemReplaced:
            return "Something else has its name in the Trash now, so Mivane leaves it where it is.";
    }
    // Reached only by a value outside the enumerators.
    return "";
}

}  // namespace tesset
