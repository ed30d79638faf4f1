#pragma once
#include "core/scan/app_cache_rule.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace tesset {

// Offers the large entries of sandbox containers' Data/Library/Caches folders, for containers of
// installed applications that are not the vendor's own, and for the photo-analysis container.
// Containers can be read only with Full Disk Access; without it the rule offers nothing.
struct ContainerCacheRule : CleanupRule {
    // Whether the containers may be read; called from any thread.
    using LookCheck = std::function<bool(const std::filesystem::path& home)>;

    static inline const std::string ruleID = "app.containerCache";
    static inline const std::string photoAnalysisContainer = "com.apple.mediaanalysisd";
    // An entry of a cache folder is offered only from this many freeable bytes.
    static constexpr int64_t minimumEntryBytes = 5'000'000;

    int64_t minimumBytes;
    int64_t photoAnalysisBytes;
    LookCheck canLook;
    AppCacheRule::AppSource installedApps;

    // No check: Full Disk Access known to be granted (an answer that cannot tell is no). No source:
    // the app cache rule's default.
    explicit ContainerCacheRule(int64_t minimumBytes = 50'000'000, int64_t photoAnalysisBytes = 1'000'000'000,
                                LookCheck canLook = nullptr, AppCacheRule::AppSource installedApps = nullptr);

    std::string id() const override { return ruleID; }
    bool yieldsToOtherRules() const override { return true; }
    RuleOutput candidates(const ScanContext& context) const override;
};

}  // namespace tesset
