/*
 * Chooses the default trash from the environment: a plain folder when testTrashFolder gives one,
 * else the user's Trash.
 */
#include "core/trash/usual_trash.h"

#include "core/foundation/paths.h"
#include "core/trash/folder_trash.h"
#include "core/trash/system_trash.h"

namespace tesset {

std::optional<std::filesystem::path> testTrashFolder(const Environment& environment) {
    auto it = environment.find("TESSET_TEST_TRASH_FOLDER");
    if (it == environment.end() || it->second.empty()) return std::nullopt;
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(it->second, error);
    // A path that can't be made absolute counts as no folder, so usualTrash then falls back to
    // SystemTrash.
    if (error) return std::nullopt;
    return Paths::resolvingLinks(absolute);
}

std::shared_ptr<Trashing> usualTrash(const Environment& environment) {
    if (auto folder = testTrashFolder(environment)) return std::make_shared<FolderTrash>(*folder);
    return std::make_shared<SystemTrash>();
}

}  // namespace tesset
