#pragma once
#include "core/foundation/settings.h"

#include <filesystem>

namespace tesset {

// settings.json in the support directory.
struct SettingsStore {
    std::filesystem::path directory;

    enum class FileState { missing, read, unreadable };
    struct Checked {
        TessetSettings settings;  // the defaults unless the file was read
        FileState state = FileState::missing;
    };

    std::filesystem::path file() const { return directory / "settings.json"; }
    // The defaults on any problem, for front ends.
    TessetSettings load() const;
    // Tells a missing file from one that exists but cannot be read or decoded: an unattended run
    // must not mistake the latter for "nothing protected".
    Checked loadChecked() const;
    // Creates the folder and replaces the file atomically; throws tesset::Error with a sentence,
    // leaving the old file as it was.
    void save(const TessetSettings& settings) const;
};

}  // namespace tesset
