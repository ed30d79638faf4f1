/*
 * Moves items to the user's Trash, or through any trash call given to the constructor. home_ tells
 * the two apart: with it, an opened item goes straight to UserTrash; without it, the base class
 * checks the item and comes back through moveToTrashNoting to call_.
 */
#include "core/trash/system_trash.h"

#include "core/trash/move_error.h"
#include "platform/user_home.h"
#include "platform/user_trash.h"

namespace tesset {

SystemTrash::SystemTrash() : SystemTrash(platform::userHome()) {}

// The lambda copies home before home_ takes it by move; this holds because call_ is declared
// before home_.
SystemTrash::SystemTrash(std::filesystem::path home)
    : call_([home](const std::filesystem::path& item,
                                     MoveNotes& notes) -> std::optional<std::filesystem::path> {
          return platform::UserTrash::trashItem(item, home,
                                                [&](const std::filesystem::path& target) { return notes.willMove(item, target); });
      }),
      home_(std::move(home)) {}

std::filesystem::path SystemTrash::moveToTrash(const std::filesystem::path& item) {
    NoMoveNotes none;
    return moveToTrashNoting(item, none);
}

std::filesystem::path SystemTrash::moveToTrashNoting(const std::filesystem::path& item, MoveNotes& notes) {
    auto location = call_(item, notes);
    // An empty path counts as no location, so it is never returned as the item's new place.
    if (!location || location->empty()) throw MoveError(MoveError::Kind::trashGaveNoLocation);
    return *location;
}

std::filesystem::path SystemTrash::moveToTrashFrom(platform::OpenedItem& item, MoveNotes& notes) {
    if (!home_) return Trashing::moveToTrashFrom(item, notes);
    return platform::UserTrash::trashItem(
        item, *home_, [&](const std::filesystem::path& target) { return notes.willMove(item.shownAs(), target); });
}

}  // namespace tesset
