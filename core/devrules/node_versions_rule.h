#pragma once
#include "core/foundation/command_running.h"
#include "core/scan/scan_context.h"

#include <string>

namespace tesset {

// Node versions nvm and fnm installed that are neither a manager's newest nor the default, naming
// the projects that still ask for them.
struct NodeVersionsRule : CleanupRule {
    static inline const std::string ruleID = "node.versions";

    Environment environment;

    explicit NodeVersionsRule(Environment environment = {}) : environment(std::move(environment)) {}

    std::string id() const override { return ruleID; }
    bool readsRepositories() const override { return true; }
    RuleOutput candidates(const ScanContext& context) const override;
};

}  // namespace tesset
