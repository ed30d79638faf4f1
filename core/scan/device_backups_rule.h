#pragma once
#include "core/scan/scan_context.h"

#include <filesystem>
#include <functional>
#include <string>

namespace tesset {

// Offers an archived iPhone or iPad backup, only when the same device's current backup is complete
// and newer. The backups folder can be read only with Full Disk Access.
struct DeviceBackupsRule : CleanupRule {
    // Whether the backups folder may be read; called from any thread.
    using LookCheck = std::function<bool(const std::filesystem::path& home)>;

    static inline const std::string ruleID = "devices.backups";

    LookCheck canLook;

    // No check: Full Disk Access known to be granted (an answer that cannot tell is no).
    explicit DeviceBackupsRule(LookCheck canLook = nullptr);

    std::string id() const override { return ruleID; }
    RuleOutput candidates(const ScanContext& context) const override;
};

}  // namespace tesset
