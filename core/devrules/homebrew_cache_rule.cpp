/*
 * Offers Homebrew's download cache folder as one item that moves with Tier::safe. Both askAhead()
 * and candidates() find brew first and then resolve the cache through folder(), so the question
 * put ahead of time is the same one the scan needs later. Without brew, neither does anything.
 */
#include "core/devrules/homebrew_cache_rule.h"

#include "core/devrules/folder_offers.h"
#include "core/devrules/tool_folder.h"
#include "core/foundation/executables.h"

namespace tesset {

std::optional<std::filesystem::path> defaultFindBrew() { return Executables::find("brew"); }

HomebrewCacheRule::HomebrewCacheRule(Environment environment_, FindBrew findBrew_)
    : environment(std::move(environment_)), findBrew(std::move(findBrew_)) {
    // Calling an empty std::function throws, so a caller that passes one gets the default search
    // instead.
    if (!findBrew) findBrew = defaultFindBrew;
}

std::filesystem::path HomebrewCacheRule::folder(const std::filesystem::path& brew, const ScanContext& context) const {
    return toolFolder("HOMEBREW_CACHE", environment, brew, {"--cache"}, context.home / "Library/Caches/Homebrew",
                      context);
}

void HomebrewCacheRule::askAhead(const ScanContext& context) const {
    // The path is dropped on purpose: the call is made only to put the question to brew.
    if (const auto brew = findBrew()) (void)folder(*brew, startingToolQuestions(context));
}

RuleOutput HomebrewCacheRule::candidates(const ScanContext& context) const {
    RuleOutput output;
    const auto brew = findBrew();
    if (!brew) return output;
    FolderOffers(context).offer(
        output, folder(*brew, context),
        {ruleID, "Homebrew downloads", Ecosystem::homebrew, Tier::safe,
         "Bottles and source files Homebrew downloaded, and its API cache.",
         "Homebrew downloads them again when it installs or upgrades something (needs network)."});
    return output;
}

}  // namespace tesset
