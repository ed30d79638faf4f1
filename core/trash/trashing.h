#pragma once
#include "platform/file_operations.h"
#include "platform/opened_item.h"

#include <filesystem>

namespace tesset {

// Hears from a back-end what it is about to do, so that the mover can record it before anything moves.
class MoveNotes {
public:
    virtual ~MoveNotes() = default;
    // Right before each attempt to move `item` to `destination`; the answer names the move's
    // temporaries and is told before a copy across file systems lands. May throw: the item then stays.
    virtual platform::FileOperations::MoveSteps willMove(const std::filesystem::path& item,
                                                        const std::filesystem::path& destination) = 0;
};

// Notes that record nothing: moves name their temporaries at random.
class NoMoveNotes : public MoveNotes {
public:
    platform::FileOperations::MoveSteps willMove(const std::filesystem::path&, const std::filesystem::path&) override {
        return {};
    }
};

// Takes an item out of the way. Movers hold a Trashing and never ask which back-end it is.
class Trashing {
public:
    virtual ~Trashing() = default;
    // Moves the item and returns the path where it now lies (its real new path, which receipts
    // record). Throws an exception whose what() is the sentence a run records; the item is then
    // where it was, as far as the back-end can tell.
    virtual std::filesystem::path moveToTrash(const std::filesystem::path& item) = 0;
    // The same, telling `notes` the destination before the item moves. Back-ends that can't know
    // the destination beforehand (the Finder) tell nothing.
    virtual std::filesystem::path moveToTrashNoting(const std::filesystem::path& item, MoveNotes& notes) {
        (void)notes;
        return moveToTrash(item);
    }
    // The same for an opened item: it moves from its folder, and only while it is the object that was
    // judged; anything else there fails with ESTALE and stays. Back-ends that act on paths only (the
    // Finder) get its path after a last look at it there.
    virtual std::filesystem::path moveToTrashFrom(platform::OpenedItem& item, MoveNotes& notes);

protected:
    // For back-ends that move from an open folder: the item at `item`, its folder opened by path (the
    // program's own files only, such as an update's former copy; a user's item comes opened).
    std::filesystem::path moveFromParentOf(const std::filesystem::path& item, MoveNotes& notes);
};

}  // namespace tesset
