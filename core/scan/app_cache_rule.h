#pragma once
#include "core/foundation/installed_apps.h"
#include "core/scan/scan_context.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tesset {

// Offers an installed application's own folder under ~/Library/Caches when it frees at least
// `minimumBytes`; the vendor's own apps and the browsers' cache folders are left alone.
struct AppCacheRule : CleanupRule {
    // The applications whose caches may be offered; called from any thread.
    using AppSource = std::function<std::vector<InstalledApp>(const std::filesystem::path& home)>;
    // Lower-cased bundle identifier to the first app that carries it.
    using AppIndex = std::unordered_map<std::string, InstalledApp>;

    static inline const std::string ruleID = "app.cache";

    AppSource installedApps;
    int64_t minimumBytes;

    // No source: the apps in "/Applications" and in the home folder's Applications folder.
    explicit AppCacheRule(AppSource installedApps = nullptr, int64_t minimumBytes = 50'000'000);

    static AppSource defaultInstalledApps();
    // The programs that install a pending update: "ShipIt", "Autoupdate".
    static const std::vector<std::string>& updaters();
    // Apps with an identifier, the first of each identifier; identifiers under "com.apple." only
    // when `withVendorApps`.
    static AppIndex index(const std::vector<InstalledApp>& apps, bool withVendorApps);
    // The app a cache folder name belongs to: the longest run of three or more leading dotted
    // pieces that is an indexed identifier.
    static std::optional<InstalledApp> owner(std::string_view name, const AppIndex& index);
    // Whether a cache folder may hold a downloaded update; `name` is its name after the owner's
    // identifier.
    static bool mayHoldUpdate(const std::filesystem::path& folder, std::string_view name);
    // The name after the identifier and its dot; empty when there is nothing more.
    static std::string rest(std::string_view name, const InstalledApp& owner);
    // Freeable size of a folder tree, as the cache rules measure it (bounded by 30 seconds).
    static SizeReport measure(const std::filesystem::path& url);

    std::string id() const override { return ruleID; }
    bool yieldsToOtherRules() const override { return true; }
    RuleOutput candidates(const ScanContext& context) const override;
};

}  // namespace tesset
