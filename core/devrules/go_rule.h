#pragma once
#include "core/foundation/command_running.h"
#include "core/scan/scan_context.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tesset {

// Go's build cache (moved) and module cache (Go's own removal command, with its dry run).
struct GoRule : CleanupRule {
    using FindGo = std::function<std::optional<std::filesystem::path>(const std::filesystem::path& home)>;

    static inline const std::string ruleID = "go.caches";

    Environment environment;
    FindGo findGo;

    explicit GoRule(Environment environment, FindGo findGo = defaultFindGo);

    // go along PATH, the usual folders, /usr/local/go/bin and ~/go/bin.
    static std::optional<std::filesystem::path> defaultFindGo(const std::filesystem::path& home);

    // The build and module caches as the variables or go itself name them, else the defaults.
    std::filesystem::path buildCache(const std::optional<std::filesystem::path>& go, const ScanContext& context) const;
    std::filesystem::path moduleCache(const std::optional<std::filesystem::path>& go, const ScanContext& context) const;

    std::string id() const override { return ruleID; }
    void askAhead(const ScanContext& context) const override;
    RuleOutput candidates(const ScanContext& context) const override;
};

}  // namespace tesset
