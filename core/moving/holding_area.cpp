/*
 * Places the holding folder under the support directory and recognizes outcomes whose trashed path
 * lies directly in it, not deeper, comparing standardized text.
 */
#include "core/moving/holding_area.h"

#include "core/foundation/paths.h"

namespace tesset {

HoldingArea HoldingArea::inSupportDirectory(const std::filesystem::path& supportDirectory) {
    return HoldingArea{supportDirectory / folderName};
}

bool HoldingArea::holds(const MoveOutcome& outcome) const {
    if (!outcome.trashedPath) return false;
    return Paths::standardized(Paths::parent(Paths::standardized(*outcome.trashedPath))) ==
           Paths::standardized(folder.native());
}

}  // namespace tesset
