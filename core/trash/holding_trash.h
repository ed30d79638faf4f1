#pragma once
#include "core/trash/trashing.h"

#include <filesystem>
#include <memory>

namespace tesset {

// Moves items into the holding folder, where they keep their inode and carry the lock marker.
// Items on another volume than the folder go to `fallback`.
struct HoldingTrash : Trashing {
    std::filesystem::path folder;
    std::shared_ptr<Trashing> fallback;

    HoldingTrash(std::filesystem::path folder, std::shared_ptr<Trashing> fallback)
        : folder(std::move(folder)), fallback(std::move(fallback)) {}

    // Arrives as 8 lower-case hexadecimal digits, "-" and the item's own name; nothing is replaced.
    // Throws tesset::Error when the folder can't be made, platform::FileOperationError when the move
    // fails, or what the fallback throws. A lock that can't be set does not undo the move.
    std::filesystem::path moveToTrash(const std::filesystem::path& item) override;
    std::filesystem::path moveToTrashNoting(const std::filesystem::path& item, MoveNotes& notes) override;
    std::filesystem::path moveToTrashFrom(platform::OpenedItem& item, MoveNotes& notes) override;

    // The back-end past holding: the fallback of a holding back-end (what no longer cools off goes to
    // the Trash), any other back-end itself.
    static Trashing* pastHolding(Trashing* trash);
};

}  // namespace tesset
