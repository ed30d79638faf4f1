/*
 * Moves items into one plain folder, made when missing. The path-taking calls open the item's
 * parent folder first and end in moveToTrashFrom, which does the move.
 */
#include "core/trash/folder_trash.h"

#include "core/foundation/json_io.h"
#include "core/foundation/uuid.h"

namespace tesset {

std::filesystem::path FolderTrash::moveToTrash(const std::filesystem::path& item) {
    NoMoveNotes none;
    return moveToTrashNoting(item, none);
}

std::filesystem::path FolderTrash::moveToTrashNoting(const std::filesystem::path& item, MoveNotes& notes) {
    return moveFromParentOf(item, notes);
}

std::filesystem::path FolderTrash::moveToTrashFrom(platform::OpenedItem& item, MoveNotes& notes) {
    JsonIO::createFolder(folder);
    const auto destination = folder / (Uuid::random().substr(0, 8) + "-" + item.name());
    // willMove runs while the arguments are built, so if it throws, nothing has moved yet.
    item.moveTo(destination, notes.willMove(item.shownAs(), destination));
    return destination;
}

}  // namespace tesset
