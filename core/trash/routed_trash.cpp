/*
 * Picks one of two back-ends for each item by looking its key up in viaFinder, then passes the
 * item and notes on to it.
 */
#include "core/trash/routed_trash.h"

#include "core/foundation/protection_policy.h"

namespace tesset {

std::filesystem::path RoutedTrash::moveToTrash(const std::filesystem::path& item) {
    NoMoveNotes none;
    return moveToTrashNoting(item, none);
}

std::filesystem::path RoutedTrash::moveToTrashNoting(const std::filesystem::path& item, MoveNotes& notes) {
    // The set holds keys, so a raw path must go through ProtectionPolicy::key before the lookup.
    const bool chosen = viaFinder.contains(ProtectionPolicy::key(item));
    return (chosen ? finder : usual)->moveToTrashNoting(item, notes);
}

std::filesystem::path RoutedTrash::moveToTrashFrom(platform::OpenedItem& item, MoveNotes& notes) {
    const bool chosen = viaFinder.contains(ProtectionPolicy::key(item.shownAs()));
    return (chosen ? finder : usual)->moveToTrashFrom(item, notes);
}

}  // namespace tesset
