/*
 * Puts sizes on explorer rows, lists the drives and turns chosen rows into cleanup items.
 * measure() takes a row from the listing, walks the folders behind it and returns it with the
 * totals absorbed. items() then makes one item per path to move, using the sizes measure() stored
 * in the row, or walking again when asked to. Closed rows are never walked by measure(), and rows
 * that may need permission are walked with cloud downloads held off.
 */
#include "core/foundation/bulk_walk.h"
#include "core/foundation/file_facts.h"
#include "core/foundation/file_system.h"
#include "core/foundation/fingerprint.h"
#include "core/foundation/installed_apps.h"
#include "core/foundation/no_cloud_downloads.h"
#include "core/foundation/other_data_names.h"
#include "core/foundation/paths.h"
#include "core/foundation/text.h"
#include "core/space/space_analyzer.h"
#include "core/space/space_explorer.h"
#include "platform/volume_stats.h"

#include <sys/stat.h>

#include <algorithm>

namespace tesset {

namespace {

namespace fs = std::filesystem;
using Access = ExplorerEntry::Access;

// Uses lstat, so a link gives the device it lies on, not its target's. Empty when the path can't
// be looked at.
std::optional<dev_t> deviceOf(const fs::path& url) {
    struct stat st {};
    if (::lstat(url.c_str(), &st) != 0) return std::nullopt;
    return st.st_dev;
}

SizeReport walk(const fs::path& url, const FolderSkip& skip, bool clonesAware = false) {
    BulkWalk settings;
    settings.clonesAware = clonesAware;
    settings.skipping = skip;
    return settings.run(url);
}

// Returns exactly one report per path, in the same order; measure() pairs them up by index.
std::vector<SizeReport> walkAll(const std::vector<fs::path>& urls, const FolderSkip& skip) {
    std::vector<SizeReport> reports;
    for (const auto& url : urls) reports.push_back(walk(url, skip));
    return reports;
}

// Drops paths that aren't folders, so a configured place missing on this machine isn't walked.
std::vector<fs::path> realFolders(const std::vector<fs::path>& urls) {
    std::vector<fs::path> folders;
    for (const auto& url : urls)
        if (FileSystem::isFolder(url)) folders.push_back(url);
    return folders;
}

}  // namespace

std::vector<ExplorerEntry> SpaceExplorer::drives() const {
    std::vector<platform::MountedVolume> volumes;
    for (auto& volume : platform::mountedVolumes())
        if (!volume.isHidden) volumes.push_back(std::move(volume));
    return drives(volumes);
}

std::vector<ExplorerEntry> SpaceExplorer::drives(const std::vector<platform::MountedVolume>& volumes) const {
    // Looked up once; volumes on the same device are left out because the home row already stands
    // for them.
    const auto homeDevice = deviceOf(home);
    std::vector<ExplorerEntry> rows;
    for (const auto& volume : volumes) {
        // The volume's flags count only when they could be read. A volume with unreadable ones
        // isn't dropped because of them, but gets no sizes below.
        const bool known = volume.valuesReadable;
        if (known && volume.isRootFileSystem) continue;
        if (known && volume.isBrowsable == false) continue;
        if (volume.path.native().starts_with("/System/Volumes")) continue;
        // Compares optionals: a volume whose device can't be found is still listed as long as
        // home's is known.
        if (deviceOf(volume.path) == homeDevice) continue;

        std::string name = fs::path(Paths::plainPath(volume.path)).filename().string();
        // The root path has no last component, so the whole path becomes the name.
        if (name.empty()) name = volume.path.string();
        ExplorerEntry row(volume.path, name, ExplorerEntry::Kind::drive, ExplorerPlace::folder(volume.path),
                          accessForDrive(volume.path), std::nullopt,
                          "A whole drive never moves. Open it to choose what's on it.");
        if (known) {
            if (const auto stats = platform::volumeStats(volume.path.c_str())) {
                row.capacity = stats->totalBytes;
                row.available = stats->availableBytes;
                // Total minus available, never below zero: 500 and 200 give 300, while 500 and 520
                // give 0.
                row.bytes = std::max<int64_t>(0, stats->totalBytes - stats->availableBytes);
            }
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// A drive is closed when it is, or lies inside, a folder set to never touch. Otherwise it always
// asks first, and the flag says whether the drive itself is a folder chosen to tidy.
ExplorerEntry::Access SpaceExplorer::accessForDrive(const fs::path& url) const {
    const std::string k = ProtectionPolicy::key(url);
    for (const auto& folder : policy.userProtected()) {
        const std::string protectedKey = ProtectionPolicy::key(folder);
        if (k == protectedKey || ProtectionPolicy::isInsideKey(k, protectedKey))
            return Access::closed("You set it to never touch.");
    }
    const auto& roots = policy.cleanupKeys();
    return Access::askFirst(std::find(roots.begin(), roots.end(), k) != roots.end());
}

// Works on its own copy of the row and returns it. Files, links and drives come back unchanged,
// since the listing gave them their sizes, and so do closed rows.
ExplorerEntry SpaceExplorer::measure(ExplorerEntry entry) const {
    if (entry.kind != ExplorerEntry::Kind::folder && entry.kind != ExplorerEntry::Kind::package) return entry;
    if (entry.access.kind == Access::Case::closed) return entry;

    // Such a row stands for several folders, so their sum is used and `entry.url` isn't walked.
    if (!entry.alsoMeasures.empty()) {
        std::vector<fs::path> never;
        for (const auto& relative : OtherDataNames::neverWalked()) never.push_back(home / relative);
        const FolderSkip skip(never);
        const auto reports = NoCloudDownloads::during([&] { return walkAll(entry.alsoMeasures, skip); });
        entry.absorb(reports);
        if (entry.moveURLs) {
            // Sizes from an earlier measurement are dropped first. Report i belongs to path i, and
            // items() later looks the sizes up by path; if a path is listed twice, the first
            // report stays.
            entry.moveSizes.clear();
            for (size_t i = 0; i < entry.alsoMeasures.size(); ++i)
                entry.moveSizes.try_emplace(entry.alsoMeasures[i], reports[i]);
        }
        return entry;
    }
    if (entry.place && entry.place->kind == ExplorerPlace::Kind::shared) {
        // Copied into paths because that is what FolderSkip takes. The same folders are closed in
        // the listing, so they don't count towards the total either.
        const std::vector<fs::path> skipped(SpaceAnalyzer::sharedFoldersSkipped().begin(),
                                            SpaceAnalyzer::sharedFoldersSkipped().end());
        entry.absorb(walkAll(realFolders(sharedFolders), FolderSkip(skipped)));
        return entry;
    }
    if (entry.place && entry.place->kind == ExplorerPlace::Kind::apps) {
        entry.absorb(walkAll(realFolders(applicationFolders), FolderSkip()));
        return entry;
    }
    const FolderSkip skipping = skip(entry.url);
    // Only rows that ask first are walked with downloads held off; the rest are walked directly.
    if (entry.access.kind == Access::Case::askFirst)
        entry.absorb({NoCloudDownloads::during([&] { return walk(entry.url, skipping); })});
    else
        entry.absorb({walk(entry.url, skipping)});
    return entry;
}

// With `measuring` the path is walked again; without it the sizes already in the row are used, so
// the row should have been measured before.
CleanupItem SpaceExplorer::item(const ExplorerEntry& entry, bool measuring) const {
    const std::string k = ProtectionPolicy::key(entry.url);
    const auto& roots = policy.cleanupKeys();
    const bool insideRoot = std::any_of(roots.begin(), roots.end(),
                                        [&](const std::string& root) { return ProtectionPolicy::isInsideKey(k, root); });

    std::string kindWord = "A folder";
    bool isApp = false;
    if (entry.kind == ExplorerEntry::Kind::file) {
        kindWord = "A file";
    } else if (entry.kind == ExplorerEntry::Kind::link) {
        kindWord = "A link";
    } else if (entry.kind == ExplorerEntry::Kind::package) {
        const std::string extension = Paths::extension(Paths::plainPath(entry.url));
        // The comparison ignores case, so "Tool.APP" is an app too; for other packages the
        // extension is shown as written.
        if (Text::lowercased(extension) == "app") {
            kindWord = "An app";
            isApp = true;
        } else {
            kindWord = "A package (" + extension + ")";
        }
    }

    SizeReport size;
    if (measuring) {
        size = walk(entry.url, FolderSkip(), true);
    } else {
        // A row that was never measured counts as 0 bytes. The row holds a single size, so
        // everything it takes up is also given as freeable.
        size.allocatedBytes = entry.bytes.value_or(0);
        size.freeableBytes = entry.bytes.value_or(0);
        size.fileCount = entry.fileCount;
        size.complete = !entry.incomplete;
        size.newestChange = entry.changed;
    }

    CleanupItem item("explorer.chosen", entry.name, policy.display(entry.url), entry.url,
                     isApp ? Ecosystem::apps : Ecosystem::files, Tier::decision, CleanupAction::moveToTrash(),
                     kindWord + " you chose in Where the space goes." +
                         (isApp ? " Its settings and data in your Library stay." : ""),
                     std::string("Put it back from the Trash screen until the Trash is emptied.") +
                         (isApp ? " Or install it again." : ""));
    item.size = size;
    // Taken as the item is made, so it describes the path as it is now, not as it was listed.
    item.fingerprint = Fingerprint::of(entry.url);
    if (insideRoot) {
        PersonalFileCheck check;
        if (const auto facts = FileFacts::of(entry.url)) {
            check.size = facts->size;
            check.modified = facts->modified;
        }
        // Attached even when the facts can't be read; size and modification time then keep their
        // defaults.
        item.personalFile = check;
    }
    item.pickedByYou = true;
    if (isApp) {
        const auto app = InstalledApps::app(entry.url);
        // Without a known executable there is nothing to wait for, and the field stays unset.
        if (app && app->executable) item.waitsFor = std::vector<std::string>{*app->executable};
    }
    return item;
}

// A row without `moveURLs` gives one item for its own path. With them it gives one item per path,
// and an empty list gives no items.
std::vector<CleanupItem> SpaceExplorer::items(const ExplorerEntry& entry, bool measuring) const {
    if (!entry.moveURLs) return {item(entry, measuring)};
    const std::string app = entry.cacheOf.value_or("The app");
    std::vector<CleanupItem> out;
    for (const auto& url : *entry.moveURLs) {
        std::optional<SizeReport> size;
        if (measuring) {
            size = walk(url, FolderSkip(), true);
        } else if (const auto found = entry.moveSizes.find(url); found != entry.moveSizes.end()) {
            // The stored report is copied and its whole allocated size taken as freeable. A path
            // with no stored report leaves the item's size unset, which is different from 0.
            size = found->second;
            size->freeableBytes = size->allocatedBytes;
        }
        CleanupItem item("app.container-cache", entry.name, policy.display(url), url, Ecosystem::apps, Tier::decision,
                         CleanupAction::moveToTrash(),
                         "Files " + app +
                             " keeps to work faster. Apps rebuild what's in Caches, and anything downloaded there, "
                             "such as an update, is downloaded again.",
                         app + " saves them again as you use it. Until the Trash is emptied, Put back returns them.");
        item.size = size;
        item.fingerprint = Fingerprint::of(url);
        // Each path gets the same list, so every item of the row waits for the same things.
        item.waitsFor = entry.waitsFor;
        item.pickedByYou = true;
        item.comeback = Comeback::byItself;
        out.push_back(std::move(item));
    }
    return out;
}

// Compares device numbers. If either path can't be looked at, the answer is yes, so a false always
// means two devices were found and they differ.
bool SpaceExplorer::sameDrive(const fs::path& a, const fs::path& b) {
    const auto first = deviceOf(a);
    const auto second = deviceOf(b);
    if (!first || !second) return true;
    return *first == *second;
}

}  // namespace tesset
