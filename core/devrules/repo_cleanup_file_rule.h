#pragma once
#include "core/scan/scan_context.h"

#include <string>

namespace tesset {

// The folders a repository's ".tessetclean" lists, when git ignores them. Yields to every other
// rule that offers the same place.
struct RepoCleanupFileRule : CleanupRule {
    static inline const std::string ruleID = "projects.declared";
    static constexpr size_t fileLimit = 65'536;

    std::string id() const override { return ruleID; }
    bool readsRepositories() const override { return true; }
    bool yieldsToOtherRules() const override { return true; }
    RuleOutput candidates(const ScanContext& context) const override;
};

}  // namespace tesset
