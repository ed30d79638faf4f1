#pragma once
#include "core/foundation/command_running.h"
#include "core/scan/scan_context.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tesset {

// Finds a tool by name for a home folder.
using FindTool = std::function<std::optional<std::filesystem::path>(const std::string& name,
                                                                    const std::filesystem::path& home)>;
// The tool along PATH, the usual folders, then the per-user tool folders of `home`.
std::optional<std::filesystem::path> defaultFindTool(const std::string& name, const std::filesystem::path& home);

// The download caches of npm, npx, pnpm, Yarn and Bun; the tools say where theirs are.
struct NodeCacheRule : CleanupRule {
    struct Cache {
        std::filesystem::path url;
        std::string title;
        Tier tier = Tier::safe;
        std::string lose;
        std::string back;
        bool operator==(const Cache&) const = default;
    };

    static inline const std::string ruleID = "node.caches";

    FindTool findTool;
    Environment environment;

    explicit NodeCacheRule(FindTool findTool = defaultFindTool, Environment environment = {});

    // The seven candidate caches in order, whether or not they exist; asks npm, pnpm and Yarn.
    std::vector<Cache> caches(const ScanContext& context) const;
    // npm's folder from npm_config_cache (checked first), NPM_CONFIG_CACHE, or npm itself.
    std::optional<std::filesystem::path> npmCacheRoot(const ScanContext& context) const;
    // The folder a found tool answers, asked without network (20 s).
    std::optional<std::filesystem::path> toolPath(const std::string& name, const std::vector<std::string>& arguments,
                                                  const ScanContext& context) const;
    // Without a last "v<digits>" folder.
    static std::filesystem::path withoutVersionFolder(const std::filesystem::path& url);

    std::string id() const override { return ruleID; }
    void askAhead(const ScanContext& context) const override;
    RuleOutput candidates(const ScanContext& context) const override;
};

}  // namespace tesset
