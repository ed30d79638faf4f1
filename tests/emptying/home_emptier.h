#pragma once
// The emptier of a test home: its Trash and holding folder found as the agent finds them, the
// standard removal, and the log of its support folder.
#include "core/emptying/trash_emptier.h"
#include "core/foundation/file_hasher.h"
#include "core/trash/holding_area.h"

#include <filesystem>

namespace tesset::testing {

inline TrashEmptier homeEmptier(const ActionLog& log, const std::filesystem::path& home, const std::filesystem::path& support) {
    TrashEmptier e;
    e.log = log;
    const HoldingArea holding = HoldingArea::inSupportDirectory(support);
    e.trashFolder = [home, holding](const std::filesystem::path& url) {
        return TrashEmptier::systemTrashFolder(url, home, holding);
    };
    e.hasher = [](const std::filesystem::path& url) { return FileHasher::sha256(url); };
    e.remove = TrashEmptier::removeForGood;
    e.openErrorOf = TrashEmptier::openError;
    e.fullDiskAccess = [] { return std::optional<bool>(); };
    return e;
}

}  // namespace tesset::testing
