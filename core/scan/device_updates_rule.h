#pragma once
#include "core/scan/scan_context.h"

#include <string>
#include <vector>

namespace tesset {

// Offers the device software (".ipsw" files) Finder downloaded to update or restore a device.
struct DeviceUpdatesRule : CleanupRule {
    struct Folder {
        std::string folder;  // inside ~/Library/iTunes
        std::string device;
    };

    static inline const std::string ruleID = "devices.updates";

    // The update folders, in the order their items come.
    static const std::vector<Folder>& folders();

    std::string id() const override { return ruleID; }
    RuleOutput candidates(const ScanContext& context) const override;
};

}  // namespace tesset
