#pragma once
#include "core/foundation/device_backups.h"
#include "core/foundation/iso_date.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tesset {

// One device's backup folder.
struct PhoneBackup {
    std::string id;                     // the folder's name
    std::optional<Date> lastChanged;    // the newest change found in it
    int64_t bytes = 0;                  // allocated bytes
    bool complete = true;               // the walk read everything
    bool isNewest = false;              // the first of the sorted list only

    bool operator==(const PhoneBackup&) const = default;
};

namespace PhoneBackups {

inline constexpr std::string_view relativeFolder = DeviceBackups::folder;

struct Listing {
    enum class Kind { listed, couldntLook, none };
    Kind kind = Kind::none;
    std::vector<PhoneBackup> backups;  // listed: newest first

    static Listing listed(std::vector<PhoneBackup> backups) { return {Kind::listed, std::move(backups)}; }
    static Listing couldntLook() { return {Kind::couldntLook, {}}; }
    static Listing none() { return {Kind::none, {}}; }
    bool operator==(const Listing&) const = default;
};

// The device folders of the home's backups folder, measured, newest first (a stable sort: equal
// times keep name order). Files and links beside them are not backups. Read-only; never throws.
Listing list(const std::filesystem::path& home);

}  // namespace PhoneBackups

}  // namespace tesset
