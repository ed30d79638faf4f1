/*
 * Offers CocoaPods' download cache as safe to clear and git clones of its old spec repository as
 * the user's decision. The cache is looked for under the home folder's Library, while the clones
 * are looked for under CP_HOME_DIR or, without it, ~/.cocoapods.
 */
#include "core/devrules/cocoapods_rule.h"

#include "core/devrules/folder_offers.h"
#include "core/devrules/tool_folder.h"
#include "core/foundation/file_system.h"

namespace tesset {

RuleOutput CocoaPodsRule::candidates(const ScanContext& context) const {
    RuleOutput output;
    FolderOffers offers(context);
    offers.offer(output, context.home / "Library/Caches/CocoaPods",
                 {"cocoapods.cache", "CocoaPods cache", Ecosystem::cocoapods, Tier::safe,
                  "Pods CocoaPods downloaded before.", "pod install downloads them again (needs network)."});
    const auto home = absoluteFolder(environment, "CP_HOME_DIR").value_or(context.home / ".cocoapods");
    for (const char* name : {"master", "cocoapods"}) {
        const std::filesystem::path folder = home / "repos" / name;
        // Only a folder with a ".git" entry counts as a full clone. Anything else under these two
        // names is passed over, since the text below would be wrong for it.
        if (!FileSystem::status(folder / ".git")) continue;
        offers.offer(output, folder,
                     {"cocoapods.specs", "CocoaPods spec repository (" + std::string(name) + ")",
                      Ecosystem::cocoapods, Tier::decision,
                      "A full copy of CocoaPods' old spec repository. CocoaPods has used its CDN instead since "
                      "version 1.8.",
                      "Only a Podfile with source '" + specsAddress +
                          "' needs it; pod install clones it again then (needs network)."});
    }
    return output;
}

}  // namespace tesset
