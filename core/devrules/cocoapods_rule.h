#pragma once
#include "core/foundation/command_running.h"
#include "core/scan/scan_context.h"

#include <string>

namespace tesset {

// CocoaPods' download cache, and full clones of its old spec repository.
struct CocoaPodsRule : CleanupRule {
    static inline const std::string ruleID = "cocoapods";
    // The source line of a Podfile that still needs the CocoaPods Specs repository.
    static inline const std::string specsAddress = "https://github.com/CocoaPods/Specs.git";

    Environment environment;

    explicit CocoaPodsRule(Environment environment = {}) : environment(std::move(environment)) {}

    std::string id() const override { return ruleID; }
    RuleOutput candidates(const ScanContext& context) const override;
};

}  // namespace tesset
