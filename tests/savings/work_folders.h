#pragma once
#include "core/foundation/file_system.h"
#include "core/records/action_log.h"

#include <filesystem>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace tesset::testing {

// Whether a run left a work folder named with `prefix`, or an item renamed aside for removal, in `places`.
inline bool workFoldersLeft(std::initializer_list<std::filesystem::path> places, std::string_view prefix) {
    for (const std::filesystem::path& place : places)
        for (const auto& name : FileSystem::childNames(place))
            if (name.starts_with(prefix) || name.starts_with(".tesset-removing-")) return true;
    return false;
}

// The moved items of every run in `log` that still stand where they were moved to.
inline std::vector<MoveOutcome> stillMoved(const ActionLog& log) {
    std::vector<MoveOutcome> moved;
    for (const auto& receipt : log.receipts())
        for (const auto& o : receipt.moved())
            if (FileSystem::status(*o.trashedPath)) moved.push_back(o);
    return moved;
}

}  // namespace tesset::testing
