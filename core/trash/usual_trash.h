#pragma once
#include "core/foundation/process_runner.h"
#include "core/trash/trashing.h"

#include <filesystem>
#include <memory>
#include <optional>

namespace tesset {

// The Trash every mover uses unless told otherwise: a FolderTrash over the folder named by
// TESSET_TEST_TRASH_FOLDER when that variable is present, else the user's SystemTrash.
std::shared_ptr<Trashing> usualTrash(const Environment& environment = processEnvironment());

// The folder TESSET_TEST_TRASH_FOLDER names, made absolute from the current folder when it is
// relative (so every item lands, and is looked for, in one place); absent when unset or empty.
std::optional<std::filesystem::path> testTrashFolder(const Environment& environment = processEnvironment());

}  // namespace tesset
