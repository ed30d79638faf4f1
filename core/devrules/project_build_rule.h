#pragma once
#include "core/devrules/xcode_rule.h"
#include "core/scan/scan_context.h"

#include <set>
#include <string>

namespace tesset {

// Build output and tool-made environments inside the user's repositories, offered only when git
// ignores them and they hold no tracked file; graded by how recently the project saw a commit.
struct ProjectBuildRule : CleanupRule {
    static inline const std::string ruleID = "projects.builds";

    std::set<std::string> derivedDataNames;

    // Adds Xcode's per-project DerivedData folder name when its settings name a single folder.
    explicit ProjectBuildRule(const XcodeRule::Preference& preference = XcodeRule::xcodePreference);

    // Project folder names too plain to stand alone in a title.
    static const std::set<std::string>& genericNames();

    std::string id() const override { return ruleID; }
    bool readsRepositories() const override { return true; }
    RuleOutput candidates(const ScanContext& context) const override;
};

}  // namespace tesset
