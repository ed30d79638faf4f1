#pragma once
#include "core/trash/trashing.h"

namespace tesset {

// A plain folder that plays the Trash (tests, and TESSET_TEST_TRASH_FOLDER). An item arrives as
// the first 8 characters of a new UUID (upper case), "-", and its own name.
struct FolderTrash : Trashing {
    std::filesystem::path folder;

    explicit FolderTrash(std::filesystem::path folder) : folder(std::move(folder)) {}

    // Makes the folder with its parents when missing, then moves the item in without replacing
    // anything. Throws tesset::Error or platform::FileOperationError; nothing is retried.
    std::filesystem::path moveToTrash(const std::filesystem::path& item) override;
    std::filesystem::path moveToTrashNoting(const std::filesystem::path& item, MoveNotes& notes) override;
    std::filesystem::path moveToTrashFrom(platform::OpenedItem& item, MoveNotes& notes) override;
};

}  // namespace tesset
