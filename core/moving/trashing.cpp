/*
 * Moves an item to the Trash after checking that it is still the one judged earlier. Given only a
 * path, moveFromParentOf builds the entry itself and hands it to moveToTrashFrom, which does the
 * check and passes the item on to moveToTrashNoting.
 */
#include "core/moving/trashing.h"

#include "platform/file_descriptor.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

namespace tesset {

std::filesystem::path Trashing::moveToTrashFrom(const platform::FileOperations::Entry& item, MoveNotes& notes) {
    const auto now = platform::itemIdentity(item.shownAs);
    // An entry without an identity skips this check; with one, an item that has vanished or been
    // replaced throws ESTALE.
    if (item.identity && (!now || !now->isSameObject(*item.identity)))
        throw platform::FileOperationError("Couldn't move \"" + item.shownAs.string() +
                                               "\": it isn't the item that was checked any more, so nothing was moved.",
                                           ESTALE);
    return moveToTrashNoting(item.shownAs, notes);
}

std::filesystem::path Trashing::moveFromParentOf(const std::filesystem::path& itemPath, MoveNotes& notes) {
    auto item = itemPath;
    // "/a/b/" has an empty file name, so it becomes "/a/b" and the name passed on is "b".
    if (!item.has_filename() && item.has_parent_path()) item = item.parent_path();
    const auto parent = item.parent_path().empty() ? std::filesystem::path(".") : item.parent_path();
    platform::FileDescriptor folder(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.ok()) {
        // Kept first, because building the message could change errno.
        const int code = errno;
        throw platform::FileOperationError("Couldn't move \"" + item.string() + "\": " + std::strerror(code) + ".", code);
    }
    return moveToTrashFrom({folder.get(), item.filename().string(), item, std::nullopt}, notes);
}

}  // namespace tesset
