#pragma once
// The user's Trash in the layout the engine reads back: <home>/.Trash for items on the home
// folder's file system, <mount>/.Trashes/<uid> on every other file system. Linux has no such call
// of its own, so the item is moved there directly.
#include "platform/file_operations.h"
#include "platform/opened_item.h"

#include <filesystem>
#include <functional>

namespace tesset::platform::UserTrash {

// The Trash folder that takes the item at `item` (which must exist; a final link is not followed).
// Throws FileOperationError when the item can't be examined.
std::filesystem::path folderFor(const std::filesystem::path& item, const std::filesystem::path& home);

// Moves the item into its Trash folder (made with mode 0700 when missing; a missing .Trashes is made
// with mode 01333, so each user can add a folder of their own but not see the others') under its
// own name, or, when that is taken, "name 2", "name 3", ... before the extension. Nothing in the
// Trash is ever replaced. Returns the item's new path. Throws FileOperationError.
std::filesystem::path trashItem(const std::filesystem::path& item, const std::filesystem::path& home);

// Opens this user's Trash folder on the volume whose root is `mountRoot`, making what is missing:
// ".Trashes" must be a real, sticky folder kept by root or the user, "<uid>" a real folder of the
// user's with mode 0700, both opened without following a link, so a folder another user prepared
// never receives the user's items. Returns the open folder (the caller closes it). Throws
// FileOperationError with a sentence otherwise.
int openVolumeTrash(const std::filesystem::path& mountRoot);
// The same, asking `stepsFor` right before each attempt to move it to a name in the Trash.
using StepsFor = std::function<FileOperations::MoveSteps(const std::filesystem::path& target)>;
std::filesystem::path trashItem(const std::filesystem::path& item, const std::filesystem::path& home,
                                const StepsFor& stepsFor);
// The same for an opened item; the handle then names it in the Trash.
std::filesystem::path trashItem(OpenedItem& item, const std::filesystem::path& home, const StepsFor& stepsFor);

}  // namespace tesset::platform::UserTrash
