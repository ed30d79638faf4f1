#pragma once
#include "core/devrules/homebrew_cache_rule.h"
#include "core/foundation/iso_date.h"
#include "core/scan/scan_context.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tesset {

// What `brew cleanup` would remove, offered as the command to run; the slow dry run is kept for six
// hours while Homebrew's installation looks the same.
struct HomebrewCleanupRule : CleanupRule {
    // The stored dry run.
    struct BrewCache {
        std::string key;
        Date date;
        std::string output;
        std::optional<std::string> cachePath;
        bool operator==(const BrewCache&) const = default;
    };
    struct Entry {
        std::string path;
        int64_t bytes = 0;
        bool operator==(const Entry&) const = default;
    };

    static inline const std::string ruleID = "homebrew.cleanup";
    static inline const std::string cacheFileName = "homebrew-cleanup.json";
    static constexpr int64_t reuseSeconds = 21'600;

    FindBrew findBrew;

    explicit HomebrewCleanupRule(FindBrew findBrew = defaultFindBrew);

    // brew's path and the modification times of the Cellar, the Caskroom and the download cache.
    static std::string cacheKey(const std::filesystem::path& brew, const std::filesystem::path& home);
    // Writes the stored run atomically; failures are ignored.
    static void saveCache(const BrewCache& cache, const std::filesystem::path& folder);
    // The stored run in `folder`, or absent when missing or unreadable.
    static std::optional<BrewCache> loadCache(const std::filesystem::path& folder);
    // "Would remove" lines in output order.
    static std::vector<Entry> parse(std::string_view output);
    // "3.4MB" as brew writes sizes (1024-based); absent for anything that is no finite number in range.
    static std::optional<int64_t> bytes(std::string_view text);

    std::string id() const override { return ruleID; }
    RuleOutput candidates(const ScanContext& context) const override;
};

}  // namespace tesset
