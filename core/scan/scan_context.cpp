/*
 * Gathers what a scan runs with into one context and adds up what a scan's result could free.
 * scanContext draws the policy, the project roots and the current time from the settings and the
 * system, then hands them to ScanContext::make, which fills in a policy or roots that weren't
 * given. The total is computed afresh from the items on each call.
 */
#include "core/scan/scan_context.h"

namespace tesset {

ScanContext ScanContext::make(std::filesystem::path home, std::optional<ProtectionPolicy> policy,
                              std::shared_ptr<const CommandRunning> runner, std::optional<GitClient> git,
                              std::optional<std::filesystem::path> xcrun,
                              std::optional<std::vector<std::filesystem::path>> projectRoots, Date now,
                              int activeProjectDays, double commandTimeout) {
    // The roots are settled first because the default policy is built from them, so it covers the
    // same folders the context lists.
    std::vector<std::filesystem::path> roots = projectRoots ? std::move(*projectRoots) : defaultProjectRoots(home);
    // home and roots are passed here without being moved, since the context below still needs
    // both.
    ProtectionPolicy chosen = policy ? std::move(*policy)
                                     : ProtectionPolicy(home, {}, roots, {}, ProtectionPolicy::defaultSystemPrefixes(),
                                                        std::nullopt);
    // The values are matched to the fields by position, so a field added or moved in the struct
    // needs the same change here.
    return ScanContext{std::move(home), std::nullopt,      std::move(chosen),       std::move(runner),
                       std::move(git),  std::move(xcrun), std::move(roots),        {},
                       now,             activeProjectDays, commandTimeout,       std::make_shared<ToolQuery::Answers>(), false,
                       {},              nullptr,           {}};
}

int64_t ScanResult::total(Tier tier, bool movableOnly) const {
    int64_t sum = 0;
    for (const auto& item : items) {
        if (item.tier != tier) continue;
        if (movableOnly && !item.canMoveToTrash()) continue;
        // An item without a size adds nothing, so the sum covers measured items only.
        if (item.size) sum += item.size->freeableBytes;
    }
    return sum;
}

}  // namespace tesset

#include "core/foundation/executables.h"
#include "core/foundation/settings.h"
#include "core/foundation/default_project_roots.h"

namespace tesset {

const std::vector<std::string>& ScanContext::defaultProjectFolderNames() {
    return DefaultProjectRoots::defaultProjectFolderNames();
}

std::vector<std::filesystem::path> ScanContext::defaultProjectRoots(const std::filesystem::path& home) {
    return DefaultProjectRoots::defaultProjectRoots(home);
}

ScanContext scanContext(const TessetSettings& settings, const std::filesystem::path& home,
                        std::shared_ptr<const CommandRunning> runner, std::optional<GitClient> git) {
    // The last two numbers are make's activeProjectDays, 14, and commandTimeout, 30.
    return ScanContext::make(home, settings.policy(home), std::move(runner), std::move(git),
                             Executables::find("xcrun", {}, std::nullopt), settings.projectRoots(home),
                             IsoDate::now(), 14, 30);
}

}  // namespace tesset
