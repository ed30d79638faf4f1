/*
 * Builds the cleanup items for everyday applications in two passes over the disk. The first takes
 * the places `EverydayPlaces` marks for cleaning, measures each folder that exists and drops those
 * under the byte threshold. The second looks through the application folders for macOS installers,
 * which have no threshold, and compares each one's release with the running system to decide
 * whether to recommend it. Both kinds move to the Trash and name the processes they wait for.
 */
#include "core/scan/everyday_app_rule.h"

#include "core/foundation/file_system.h"
#include "core/foundation/installed_apps.h"
#include "core/foundation/text.h"
#include "core/scan/app_cache_rule.h"
#include "core/scan/everyday_places.h"
#include "core/scan/macos_installer.h"
#include "platform/system_version.h"

#include <sys/stat.h>

namespace tesset {

namespace {

// "Install macOS Sonoma.app" gives "macOS Sonoma".
std::string releaseName(const std::string& appName) {
    // "Install " is eight characters and ".app" four bytes. The caller has already tested the
    // name's start and end, so the shortest name, "Install macOS.app", gives "macOS".
    std::string rest = Text::droppingFirst(appName, 8);
    if (Text::characterCount(rest) >= 4) rest.resize(rest.size() - 4);
    return rest;
}

}  // namespace

// A null folder source is replaced here, so `candidates` can call it without a check.
EverydayAppRule::EverydayAppRule(int64_t minimumBytes_, Folders applicationFolders_)
    : minimumBytes(minimumBytes_),
      applicationFolders(applicationFolders_ ? std::move(applicationFolders_) : Folders(InstalledApps::defaultFolders)),
      runningMajor(platform::macOSMajorVersion()) {}

RuleOutput EverydayAppRule::candidates(const ScanContext& context) const {
    RuleOutput output;
    for (const EverydayPlace& place : EverydayPlaces::all()) {
        if (!place.inClean) continue;
        const std::filesystem::path folder = context.home / place.relative / "";
        if (!FileSystem::isFolder(context.home / place.relative)) continue;
        SizeReport size = AppCacheRule::measure(context.home / place.relative);
        // A folder of exactly `minimumBytes` is still offered. The measured size then moves into
        // the item, which saves a second walk.
        if (size.freeableBytes < minimumBytes) continue;
        CleanupItem item(ruleID, place.app + " " + place.what, context.policy.display(folder), folder,
                         Ecosystem::apps, Tier::decision, CleanupAction::moveToTrash(),
                         place.app + "'s " + place.what + ".", place.back, {}, std::nullopt, std::move(size));
        item.waitsFor = place.processes;
        item.comeback = place.comeback;
        if (place.recommended) item.recommended = true;
        output.items.push_back(std::move(item));
    }

    for (const std::filesystem::path& apps : applicationFolders(context.home)) {
        for (const std::string& name : FileSystem::childNames(apps)) {
            if (!name.starts_with("Install macOS") || !name.ends_with(".app")) continue;
            if (!FileSystem::isFolder(apps / name)) continue;
            const std::filesystem::path app = apps / name / "";
            const std::string v = releaseName(name);
            CleanupItem item(ruleID, v + " installer", context.policy.display(app), app, Ecosystem::apps,
                             Tier::decision, CleanupAction::moveToTrash(),
                             "The installer for " + v +
                                 ", which your Mac doesn't need to run. Automatic updates may download one again.",
                             "Download it from Apple again if you want it.", {}, std::nullopt,
                             AppCacheRule::measure(apps / name));
            item.waitsFor = MacOSInstaller::processes();
            item.pickedByYou = true;
            item.comeback = Comeback::download;
            // On a Mac running 15, a Sonoma installer (14) is recommended and a Tahoe one (26)
            // isn't. A release missing from the table gives no number and stays unrecommended.
            if (const auto major = MacOSInstaller::major(v); major && *major <= runningMajor) item.recommended = true;
            output.items.push_back(std::move(item));
        }
    }
    return output;
}

}  // namespace tesset
