/*
 * Looks in the environment it is handed and builds a new back-end on each call, shared with no
 * earlier caller.
 */
#include "core/moving/usual_trash.h"

#include "core/moving/folder_trash.h"
#include "core/moving/system_trash.h"

namespace tesset {

std::shared_ptr<Trashing> usualTrash(const Environment& environment) {
    auto it = environment.find("TESSET_TEST_TRASH_FOLDER");
    if (it != environment.end()) return std::make_shared<FolderTrash>(it->second);
    return std::make_shared<SystemTrash>();
}

}  // namespace tesset
