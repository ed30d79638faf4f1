#pragma once
#include "core/foundation/settings.h"
#include "core/records/run_receipt.h"
#include "core/trash/trashing.h"

#include <filesystem>
#include <memory>
#include <string>

namespace tesset {

// The private folder inside the support directory where moved items cool off instead of going to
// the Trash. Nothing here deletes an item or moves it on.
struct HoldingArea {
    // The last component of every holding folder; a held item's trashed path has it as parent name.
    static constexpr const char* folderName = "Holding";

    std::filesystem::path folder;

    // The support directory's "Holding" folder; it is not created here.
    static HoldingArea inSupportDirectory(const std::filesystem::path& supportDirectory);

    // Whether the outcome's trashed path lies directly in this folder (standardised paths compared).
    bool holds(const MoveOutcome& outcome) const;

    // A HoldingTrash over this folder with that fallback when holding is on, else the fallback itself.
    std::shared_ptr<Trashing> trashing(const HoldingSettings& settings, std::shared_ptr<Trashing> fallback) const;

    bool operator==(const HoldingArea&) const = default;
};

}  // namespace tesset
