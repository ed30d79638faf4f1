/*
 * Moves items into a holding folder on the same volume and locks them there, and hands the rest to
 * the fallback. A path goes through moveToTrashNoting, which opens the item's parent and lands in
 * moveToTrashFrom; that method makes the folder, compares volumes, moves and then locks, in this
 * order.
 */
#include "core/trash/holding_trash.h"

#include "core/foundation/error.h"
#include "core/foundation/text.h"
#include "core/foundation/uuid.h"
#include "platform/file_flags.h"
#include "platform/file_operations.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace tesset {

namespace {

// Makes the folder and any missing parents; only folders made here get 0700.
void makeOwnerOnlyFolders(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> missing;
    struct stat st {};
    // Walks up to the nearest existing ancestor: for /a/b/c with only /a present, missing becomes
    // c, b, and the loop below makes them in reverse. The root is its own parent, hence the break.
    for (auto path = folder; !path.empty() && ::lstat(path.c_str(), &st) != 0; path = path.parent_path()) {
        missing.push_back(path);
        if (path == path.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        // EEXIST is accepted because another process may make the folder in between. The umask can
        // take bits from mkdir's mode, so chmod sets it again.
        if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST)
            throw Error("Couldn't create the folder \"" + it->string() + "\": " + std::strerror(errno) + ".");
        ::chmod(it->c_str(), 0700);
    }
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw Error("Couldn't create the folder \"" + folder.string() + "\": it is not a folder.");
}

}  // namespace

std::filesystem::path HoldingTrash::moveToTrash(const std::filesystem::path& item) {
    NoMoveNotes none;
    return moveToTrashNoting(item, none);
}

std::filesystem::path HoldingTrash::moveToTrashNoting(const std::filesystem::path& item, MoveNotes& notes) {
    // What can't even be examined isn't held: the fallback tells what becomes of it.
    struct stat st {};
    if (::lstat(item.c_str(), &st) != 0) return fallback->moveToTrashNoting(item, notes);
    return moveFromParentOf(item, notes);
}

std::filesystem::path HoldingTrash::moveToTrashFrom(platform::OpenedItem& item, MoveNotes& notes) {
    makeOwnerOnlyFolders(folder);

    struct stat itemStatus {};
    struct stat folderStatus {};
    // A link is judged by its own volume, not its target's. An item on another volume can't be
    // renamed into the folder, so it goes to the fallback.
    if (::fstatat(item.folder(), item.name().c_str(), &itemStatus, AT_SYMLINK_NOFOLLOW) != 0 ||
        ::lstat(folder.c_str(), &folderStatus) != 0 || itemStatus.st_dev != folderStatus.st_dev)
        return fallback->moveToTrashFrom(item, notes);

    const auto destination = folder / (Text::asciiLowercased(Uuid::random().substr(0, 8)) + "-" + item.name());
    item.moveTo(destination, notes.willMove(item.shownAs(), destination));

    // Locked where the handle now holds it, not at a path that may lead elsewhere by now.
    const std::string held = item.reachedPath();
    if (platform::isUserLocked(held) == false) platform::setUserLocked(held, true);
    return destination;
}

// Unwraps one level only; null comes back as null. The result is a raw pointer kept alive by the
// holding back-end, so don't use it after that one is gone.
Trashing* HoldingTrash::pastHolding(Trashing* trash) {
    auto* holding = dynamic_cast<HoldingTrash*>(trash);
    return holding && holding->fallback ? holding->fallback.get() : trash;
}

}  // namespace tesset
