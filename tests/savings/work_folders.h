#pragma once
#include "core/foundation/file_system.h"

#include <filesystem>
#include <initializer_list>
#include <string_view>

namespace tesset::testing {

// Whether a run left a work folder named with `prefix`, or an item renamed aside for removal, in `places`.
inline bool workFoldersLeft(std::initializer_list<std::filesystem::path> places, std::string_view prefix) {
    for (const std::filesystem::path& place : places)
        for (const auto& name : FileSystem::childNames(place))
            if (name.starts_with(prefix) || name.starts_with(".tesset-removing-")) return true;
    return false;
}

}  // namespace tesset::testing
