#pragma once
#include "core/scan/cleanup_item.h"
#include "core/scan/condition_readings.h"

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

// Whether a found item is in use right now: the programs, tools and open files that keep it busy.
namespace tesset::BusyItems {

struct InUse {
    std::string reason;                 // one sentence for the user
    std::vector<std::string> programs;  // running programs that caused it; empty for files and command lines
    bool operator==(const InUse&) const = default;
};

// What the decision reads of a found item.
struct ItemFacts {
    std::string title;
    std::string ecosystem;  // the ecosystem's raw value
    std::optional<std::filesystem::path> url;
    // Programs that make the item busy while they run; when present (even empty) the ecosystem's tools are not asked.
    std::optional<std::vector<std::string>> waitsFor;
};

std::optional<InUse> inUse(const ItemFacts& item, const ConditionReadings& readings);
std::optional<std::string> busyReason(const ItemFacts& item, const ConditionReadings& readings);

// The facts of a found item the decision reads.
ItemFacts factsOf(const CleanupItem& item);
inline std::optional<InUse> inUse(const CleanupItem& item, const ConditionReadings& readings) {
    return inUse(factsOf(item), readings);
}
inline std::optional<std::string> busyReason(const CleanupItem& item, const ConditionReadings& readings) {
    return busyReason(factsOf(item), readings);
}

// A friendlier name for a few process names; any other name unchanged.
std::string displayName(const std::string& name);

// Busy-tool names that keep an ecosystem's items.
const std::map<Ecosystem, std::set<std::string>>& toolsByEcosystem();
const std::set<std::string>& buildTools();
// Device-sync agents whose open files are read.
const std::set<std::string>& watchedForOpenFiles();
const std::vector<std::string>& swiftPMCommands();

}  // namespace tesset::BusyItems
