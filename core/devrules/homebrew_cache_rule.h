#pragma once
#include "core/foundation/command_running.h"
#include "core/scan/scan_context.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tesset {

using FindBrew = std::function<std::optional<std::filesystem::path>()>;
// brew along PATH and the usual tool folders.
std::optional<std::filesystem::path> defaultFindBrew();

// Homebrew's download cache as one item; nothing without Homebrew.
struct HomebrewCacheRule : CleanupRule {
    static inline const std::string ruleID = "homebrew.cache";

    Environment environment;
    FindBrew findBrew;

    explicit HomebrewCacheRule(Environment environment = {}, FindBrew findBrew = defaultFindBrew);

    // HOMEBREW_CACHE when absolute, else brew's own answer, else the default folder.
    std::filesystem::path folder(const std::filesystem::path& brew, const ScanContext& context) const;

    std::string id() const override { return ruleID; }
    void askAhead(const ScanContext& context) const override;
    RuleOutput candidates(const ScanContext& context) const override;
};

}  // namespace tesset
