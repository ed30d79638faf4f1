#pragma once
#include "core/foundation/iso_date.h"
#include "core/scan/cleanup_item.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tesset {

class ProtectionPolicy;
struct BigFile;
struct DuplicateGroup;
struct InstallerFile;
struct SimilarGroup;

// Turns the personal-file finders' results into items the move engine moves, re-checks and puts back.
namespace Declutter {

// The frame every finding's item shares: decision tier, moved to the Trash, measured now
// (clone-aware) and fingerprinted from an lstat of the path.
CleanupItem frame(const std::string& ruleID, const std::filesystem::path& url, const ProtectionPolicy& policy,
                  std::string whatYouLose, std::string howItComesBack, PersonalFileCheck check,
                  std::optional<Comeback> comeback);

// The item of a big file; its idle date is told relative to `now`.
CleanupItem item(const BigFile& file, const ProtectionPolicy& policy, Date now);
CleanupItem item(const InstallerFile& installer, const ProtectionPolicy& policy);
// One item per extra copy, in the group's order; the copy that stays never becomes one.
std::vector<CleanupItem> items(const DuplicateGroup& group, const ProtectionPolicy& policy);
// One item per member after the keeper, in the group's order.
std::vector<CleanupItem> itemsForSimilar(const SimilarGroup& group, const ProtectionPolicy& policy);

}  // namespace Declutter

}  // namespace tesset
