/*
 * Suggests large entries from the cache folders of sandbox containers. After canLook agrees,
 * candidates looks up each container's lower-cased name in an index of installed apps. A match
 * must then pass a size test for its whole Caches folder and a second one for each entry in it. An
 * entry that passes becomes one item for the Trash, worded either for the photo-analysis container
 * or for the app that owns the container.
 */
#include "core/scan/container_cache_rule.h"

#include "core/foundation/file_system.h"
#include "core/foundation/folder_access.h"
#include "core/foundation/text.h"

#include <sys/stat.h>

namespace tesset {

namespace {

bool isFolderOrFile(const std::filesystem::path& url) {
    const auto info = FileSystem::status(url);
    return info && (S_ISDIR(info->st_mode) || S_ISREG(info->st_mode));
}

// Data/Library/Caches of a container, when every step is a real folder.
std::optional<std::filesystem::path> cacheFolder(const std::filesystem::path& container) {
    // The walk stops at the first step that isn't a folder, so a container with Data but no
    // Library gives nothing.
    if (!FileSystem::isFolder(container)) return std::nullopt;
    std::filesystem::path folder = container;
    for (const char* step : {"Data", "Library", "Caches"}) {
        folder /= step;
        if (!FileSystem::isFolder(folder)) return std::nullopt;
    }
    return folder;
}

}  // namespace

ContainerCacheRule::ContainerCacheRule(int64_t minimumBytes_, int64_t photoAnalysisBytes_, LookCheck canLook_,
                                       AppCacheRule::AppSource installedApps_)
    : minimumBytes(minimumBytes_),
      photoAnalysisBytes(photoAnalysisBytes_),
      canLook(canLook_ ? std::move(canLook_)
                       : LookCheck([](const std::filesystem::path& home) {
                             // An empty optional doesn't equal true, so an unknown answer counts
                             // as a refusal.
                             return FullDiskAccess::isGranted(home) == true;
                         })),
      installedApps(installedApps_ ? std::move(installedApps_) : AppCacheRule::defaultInstalledApps()) {}

RuleOutput ContainerCacheRule::candidates(const ScanContext& context) const {
    RuleOutput output;
    if (!canLook(context.home)) return output;
    const auto containers = context.home / "Library" / "Containers";
    if (!FileSystem::isFolder(containers)) return output;
    const auto apps = AppCacheRule::index(installedApps(context.home), true);

    for (const auto& name : FileSystem::childNames(containers)) {
        const std::string lower = Text::lowercased(name);
        const bool photoAnalysis = lower == photoAnalysisContainer;
        const auto app = apps.find(lower);
        // The photo-analysis name itself starts with "com.apple.", so it has to be let through
        // before the prefix test. It also gets through without being in the index, so app may be
        // end() from here on and is only safe to dereference in the other branch.
        if (!photoAnalysis && (app == apps.end() || lower.starts_with("com.apple."))) continue;
        const auto caches = cacheFolder(containers / name);
        if (!caches) continue;
        // With the default limits, an app's folder with 40,000,000 freeable bytes is skipped and
        // one with exactly 50,000,000 is opened.
        if (AppCacheRule::measure(*caches).freeableBytes < (photoAnalysis ? photoAnalysisBytes : minimumBytes))
            continue;

        for (const auto& entryName : FileSystem::childNames(*caches)) {
            const auto entry = *caches / entryName;
            if (!isFolderOrFile(entry)) continue;
            const SizeReport size = AppCacheRule::measure(entry);
            // Small entries count towards the folder's total but aren't offered: sixty entries of
            // 1,000,000 bytes pass the folder test and still yield no item.
            if (size.freeableBytes < minimumEntryBytes) continue;

            const std::string location = context.policy.display(entry);
            CleanupItem item;
            if (photoAnalysis) {
                item = CleanupItem(ruleID, "Photo analysis cache (" + entryName + ")", location, entry,
                                   Ecosystem::apps, Tier::decision, CleanupAction::moveToTrash(),
                                   "What macOS worked out about your photos, such as who and what is in them, kept "
                                   "to search them. Not your photos.",
                                   "macOS works it out again in the background, which takes a while. It may grow "
                                   "back.",
                                   {}, std::nullopt, size);
                item.waitsFor = std::vector<std::string>{};
            } else {
                const InstalledApp& owner = app->second;
                const std::string& n = owner.name;
                item = CleanupItem(ruleID, n + " cache (" + entryName + ")", location, entry, Ecosystem::apps,
                                   Tier::decision, CleanupAction::moveToTrash(),
                                   "Files " + n + " keeps to work faster, in its own container. Apps rebuild what's "
                                   "in Caches.",
                                   n + " saves them again as you use it.", {}, std::nullopt, size);
                // Without a known executable there is no process name to wait for, so the item
                // gets no wait list from here and isn't recommended.
                if (owner.executable) {
                    std::vector<std::string> waits{*owner.executable};
                    // An entry that may hold an update also waits for the updaters, listed after
                    // the app's own executable.
                    if (AppCacheRule::mayHoldUpdate(entry, entryName))
                        waits.insert(waits.end(), AppCacheRule::updaters().begin(), AppCacheRule::updaters().end());
                    item.waitsFor = std::move(waits);
                    item.recommended = true;
                }
            }
            item.comeback = Comeback::byItself;
            output.items.push_back(std::move(item));
        }
    }
    return output;
}

}  // namespace tesset
