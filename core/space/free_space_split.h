#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tesset {

struct CleanupItem;

// How much of what the user cleared stays free: what comes back as they work, what lay in the folders
// macOS clears itself, and what an earlier move left in the Trash. Not the backup status's FreedSplit.
struct FreeSpaceSplit {
    int64_t staysFree = 0;
    int64_t comesBack = 0;
    int64_t macOSMayClear = 0;
    int64_t stillInTrash = 0;

    // The place comes first: whatever lies inside ~/Library/Caches or ~/Library/Logs may be cleared by
    // macOS, whatever its comeback.
    static FreeSpaceSplit of(const std::vector<CleanupItem>& items, const std::filesystem::path& home,
                             int64_t stillInTrash);
    // Everything but what is still in the Trash.
    int64_t total() const { return staysFree + comesBack + macOSMayClear; }
    // Empty when every count is 0.
    std::string sentence() const;
    bool operator==(const FreeSpaceSplit&) const = default;
};

}  // namespace tesset
