/*
 * Holds the two shared routes between paths and opened items. moveToTrashFrom turns an opened item
 * back into a path for back-ends that know only paths; moveFromParentOf does the reverse. A
 * back-end whose moveToTrashNoting uses moveFromParentOf must override moveToTrashFrom, or the two
 * would call each other without end.
 */
#include "core/trash/trashing.h"

#include <cerrno>
#include <cstring>
#include <optional>

namespace tesset {

std::filesystem::path Trashing::moveToTrashFrom(platform::OpenedItem& item, MoveNotes& notes) {
    const auto now = platform::itemIdentity(item.shownAs());
    if (!item.isStill() || !now || !now->isSameObject(item.identity()))
        throw platform::FileOperationError("Couldn't move \"" + item.shownAs().string() +
                                               "\": it isn't the item that was checked any more, so nothing was moved.",
                                           ESTALE);
    return moveToTrashNoting(item.shownAs(), notes);
}

std::filesystem::path Trashing::moveFromParentOf(const std::filesystem::path& item, MoveNotes& notes) {
    // Declared outside the try so that only opening is covered; errors of the move itself pass
    // through with their own text.
    std::optional<platform::OpenedItem> opened;
    // Used for the message only: /a/b/ has no file name, so it is shown as /a/b.
    const auto shown = !item.has_filename() && item.has_parent_path() ? item.parent_path() : item;
    try {
        opened.emplace(platform::OpenedItem::atPath(item));
    } catch (const platform::FileOperationError& error) {
        throw platform::FileOperationError("Couldn't move \"" + shown.string() + "\": " +
                                               std::strerror(error.code()) + ".",
                                           error.code());
    }
    return moveToTrashFrom(*opened, notes);
}

}  // namespace tesset
