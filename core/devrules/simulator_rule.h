#pragma once
#include "core/foundation/disk_usage.h"
#include "core/scan/scan_context.h"

#include <string>

namespace tesset {

// Unavailable simulators and installed simulator runtimes, offered as simctl commands the user
// runs; runtimes something still needs are shown as kept.
struct SimulatorRule : CleanupRule {
    static inline const std::string ruleID = "simulator";

    DiskUsage usage{true};

    std::string id() const override { return ruleID; }
    RuleOutput candidates(const ScanContext& context) const override;
};

}  // namespace tesset
