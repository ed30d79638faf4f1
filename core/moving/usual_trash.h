#pragma once
#include "core/foundation/process_runner.h"
#include "core/moving/trashing.h"

#include <memory>

namespace tesset {

// The Trash every mover uses unless told otherwise: a FolderTrash over the folder named by
// TESSET_TEST_TRASH_FOLDER when that variable is present, else the user's SystemTrash.
std::shared_ptr<Trashing> usualTrash(const Environment& environment = processEnvironment());

}  // namespace tesset
