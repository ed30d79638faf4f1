#pragma once
#include "core/scan/cleanup_item.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tesset::BackupExclusions {

struct Candidates {
    std::vector<std::string> paths;  // largest first
    int64_t bytes = 0;
    bool operator==(const Candidates&) const = default;
};

// The items that come back without a backup (nothing to lose, by themselves, by download or by
// a rebuild), not protected and with a location; absent sizes count 0.
Candidates of(const std::vector<CleanupItem>& items);

}  // namespace tesset::BackupExclusions
