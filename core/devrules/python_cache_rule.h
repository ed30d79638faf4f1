#pragma once
#include "core/devrules/node_cache_rule.h"
#include "core/foundation/command_running.h"
#include "core/scan/scan_context.h"

#include <filesystem>
#include <string>
#include <vector>

namespace tesset {

// pip, uv, Poetry and pipenv caches, Poetry's project environments and each conda installation's
// package cache (offered as conda's own cleanup command, with its dry run in the notes).
struct PythonCacheRule : CleanupRule {
    static inline const std::string ruleID = "python.caches";

    FindTool findTool;
    Environment environment;

    explicit PythonCacheRule(FindTool findTool = defaultFindTool, Environment environment = {});

    // The tool along PATH, the usual folders, the per-user tool folders and ~/.cargo/bin.
    static std::optional<std::filesystem::path> defaultFindTool(const std::string& name,
                                                                const std::filesystem::path& home);
    static const std::vector<std::string>& condaInstallations();

    // The variable when absolute, else the found tool's answer, else `defaultFolder`.
    std::filesystem::path folder(const std::string& env, const std::string& tool,
                                 const std::vector<std::string>& arguments, const std::filesystem::path& defaultFolder,
                                 const ScanContext& context) const;

    // pip's and uv's caches, as `folder` finds them.
    std::filesystem::path pipCache(const ScanContext& context) const;
    std::filesystem::path uvCache(const ScanContext& context) const;

    std::string id() const override { return ruleID; }
    void askAhead(const ScanContext& context) const override;
    RuleOutput candidates(const ScanContext& context) const override;
};

}  // namespace tesset
