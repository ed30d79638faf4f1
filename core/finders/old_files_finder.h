#pragma once
#include "core/finders/age_index.h"

#include <filesystem>

namespace tesset {

// The old-files finder prepares the Old files view.
namespace OldFilesFinder {

// Where a root lies: the home folder, inside it, on its device, or on another device.
AgeIndex::RootKind kind(const std::filesystem::path& root, const std::filesystem::path& home);

}  // namespace OldFilesFinder

}  // namespace tesset
