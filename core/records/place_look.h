#pragma once
#include "platform/item_identity.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tesset {

// What a look at a place found: something (or the recorded object), not it (the folder opened and
// the name is absent), or nothing known (the folder didn't open, or the look failed otherwise).
// Records of moves and removals stay while a place that decides them answers `unknown`.
enum class PlaceLook { there, absent, unknown };

// The entry `name` of the open folder `folder` (-1 when it didn't open), and its identity when
// something is there.
PlaceLook lookInFolder(int folder, const std::string& name, std::optional<platform::ItemIdentity>* found = nullptr);

// Whether the folder at `folder`, which didn't open, is known to be gone from the file system of
// `device`: the nearest folder above it that opens lies on that device and lacks the next name.
// On another device the missing part may be a drive that isn't attached: unknown.
PlaceLook folderGoneFrom(const std::filesystem::path& folder, uint64_t device);

}  // namespace tesset
