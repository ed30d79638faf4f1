/*
 * Decides whether moved items go to a holding folder or straight to the given trash, and tells
 * later whether an outcome lies in that folder.
 */
#include "core/trash/holding_area.h"

#include "core/foundation/paths.h"
#include "core/trash/holding_trash.h"

namespace tesset {

HoldingArea HoldingArea::inSupportDirectory(const std::filesystem::path& supportDirectory) {
    return HoldingArea{supportDirectory / folderName};
}

bool HoldingArea::holds(const MoveOutcome& outcome) const {
    if (!outcome.trashedPath) return false;
    // Only direct children count: with the folder /s/Holding, /s/Holding/a is held and
    // /s/Holding/a/b is not.
    return Paths::standardized(Paths::parent(Paths::standardized(*outcome.trashedPath))) ==
           Paths::standardized(folder.native());
}

std::shared_ptr<Trashing> HoldingArea::trashing(const HoldingSettings& settings,
                                                std::shared_ptr<Trashing> fallback) const {
    if (!settings.enabled) return fallback;
    return std::make_shared<HoldingTrash>(folder, std::move(fallback));
}

}  // namespace tesset
