#pragma once
#include "core/foundation/ui_sound.h"

#include <filesystem>
#include <optional>
#include <vector>

// Picks the system sound file for each interface sound. Linux installs none of these files, so
// here `file` finds nothing unless a root prefix points at a folder laid out like the system's.
namespace tesset::SoundCatalog {

// The candidate files of a sound, most preferred first.
std::vector<std::filesystem::path> candidates(UISound sound);
// The first candidate that is a readable regular file; absent when none is.
std::optional<std::filesystem::path> file(UISound sound);
// The same with every candidate looked up under `root`; the answer includes the prefix.
std::optional<std::filesystem::path> file(UISound sound, const std::filesystem::path& root);

}  // namespace tesset::SoundCatalog
