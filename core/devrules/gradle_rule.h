#pragma once
#include "core/foundation/command_running.h"
#include "core/scan/scan_context.h"

#include <filesystem>
#include <string>

namespace tesset {

// Gradle's shared caches, older wrapper distributions (naming the projects that still ask for
// them), daemon logs and downloaded Java runtimes.
struct GradleRule : CleanupRule {
    static inline const std::string ruleID = "gradle";

    Environment environment;

    explicit GradleRule(Environment environment = {}) : environment(std::move(environment)) {}

    // "gradle-8.5-bin" and "gradle-8.5-all" give "8.5".
    static std::string version(const std::filesystem::path& distribution);

    std::string id() const override { return ruleID; }
    bool readsRepositories() const override { return true; }
    RuleOutput candidates(const ScanContext& context) const override;
};

}  // namespace tesset
