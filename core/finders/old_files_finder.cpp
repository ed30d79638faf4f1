/*
 * Builds the age index behind the Old files view. A scan walks the roots that exist, past the
 * folders to skip, then asks for opening dates, adds them to the index and, when looking
 * everywhere, measures the apps. The dates come through a replaceable function, so the walk
 * doesn't depend on Spotlight; the last part of the code supplies such a function. Apps use the
 * same dates first and ask the metadata index one by one for those it didn't cover. Cancelling is
 * checked between these steps, and the index then says it was stopped.
 */
#include "core/finders/old_files_finder.h"

#include "core/finders/age_walk.h"
#include "core/finders/installer_finder.h"
#include "core/foundation/bulk_walk.h"
#include "core/foundation/cancel_flag.h"
#include "core/foundation/display_texts.h"
#include "core/foundation/file_system.h"
#include "core/foundation/paths.h"
#include "core/foundation/settings.h"
#include "core/foundation/size_cache.h"
#include "core/foundation/text.h"
#include "core/space/space_analyzer.h"
#include "core/space/space_explorer.h"
#include "platform/file_dates.h"
#include "platform/spotlight.h"

#include <sys/stat.h>

#include <cmath>

namespace tesset {

namespace {

// Reads the device of the path itself, not of a link's target. A path that can't be read has no
// device, which never equals a known one.
std::optional<dev_t> deviceOf(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return st.st_dev;
}

double secondsOf(Date date) { return static_cast<double>(IsoDate::toUnix(date)); }

}  // namespace

OldFilesFinder::OldFilesFinder(std::filesystem::path home_, OldFilesScope scope_, const ProtectionPolicy& protecting,
                               const std::filesystem::path& sharedFolder,
                               const std::optional<std::vector<std::filesystem::path>>& drives,
                               const std::optional<std::vector<std::filesystem::path>>& applicationFolders_,
                               const std::optional<std::vector<std::filesystem::path>>& places,
                               OpenedDates openedDates_, std::set<std::string> runningApps_)
    : home(std::move(home_)),
      scope(scope_),
      policy(home, {}, {}, {}, {}),
      roots(places ? *places : TessetSettings::everywhereRoots(home, sharedFolder, drives)),
      applicationFolders(applicationFolders_ ? *applicationFolders_ : protecting.applicationFolders()),
      openedDates(std::move(openedDates_)),
      runningApps(std::move(runningApps_)),
      spotlight(&platform::systemSpotlight()) {
    // The policy is built twice because roots and applicationFolders are declared after it and
    // have no value yet while it is initialized. Moving this into the initializer list would read
    // members that aren't constructed. The user's protected folders and project roots carry over
    // from the caller's policy; the cleanup roots are this finder's own.
    policy = ProtectionPolicy(home, protecting.userProtected(), protecting.projectRoots(), roots,
                              {"/system", "/library", "/usr", "/bin", "/sbin", "/private", "/cores", "/applications",
                               "/opt", "/etc", "/var", "/tmp", "/dev", "/users"},
                              applicationFolders);
}

AgeIndex::RootKind OldFilesFinder::kind(const std::filesystem::path& root, const std::filesystem::path& home) {
    const std::string rootKey = ProtectionPolicy::key(root), homeKey = ProtectionPolicy::key(home);
    if (rootKey == homeKey) return AgeIndex::RootKind::home;
    // The added slash keeps a sibling out: with home "/users/me", "/users/me/docs" is a folder
    // inside it but "/users/me2" isn't. A home of "/" already ends in one, and "//" would match
    // nothing.
    if (Text::startsWith(rootKey, homeKey == "/" ? homeKey : homeKey + "/")) return AgeIndex::RootKind::folder;
    return deviceOf(root) == deviceOf(home) ? AgeIndex::RootKind::shared : AgeIndex::RootKind::drive;
}

FolderSkip OldFilesFinder::skipping() const {
    std::vector<std::filesystem::path> exact = policy.foldersNeverEntered();
    for (const auto& relative : SpaceAnalyzer::personalDataHomeRelative()) exact.push_back(home / relative);
    for (const char* relative : {"iCloud Drive", "Library/Mobile Documents", "Library/CloudStorage"})
        exact.push_back(home / relative);
    for (const auto& shared : SpaceAnalyzer::sharedFoldersSkipped()) exact.emplace_back(shared);
    // Looking at your files alone leaves out the Library and the names in the home folder that
    // start with a dot. They are read now, so a hidden folder made later isn't in the list.
    if (scope == OldFilesScope::yourFiles) {
        exact.push_back(home / "Library");
        for (const auto& name : FileSystem::childNames(home))
            if (!name.empty() && name.front() == '.') exact.push_back(home / name);
    }
    const auto homeDevice = deviceOf(home);
    const std::string homeKey = ProtectionPolicy::key(home);
    for (const auto& root : roots) {
        const std::string rootKey = ProtectionPolicy::key(root);
        if (rootKey == homeKey || Text::startsWith(rootKey, homeKey + "/")) continue;
        // Drive system names are looked for only on other devices. A shared folder on the home
        // device may have a folder of the same name that belongs to someone's files.
        if (deviceOf(root) == homeDevice) continue;
        for (const auto& name : FileSystem::childNames(root))
            if (SpaceExplorer::driveSystemNames().count(Text::lowercased(name))) exact.push_back(root / name);
    }
    std::vector<FolderSkip::Rule> rules;
    for (const auto& parent : SpaceAnalyzer::appleFolderParents())
        rules.emplace_back(SizeCache::canonicalPath(home / parent), "com.apple.");
    return FolderSkip(exact, std::move(rules));
}

AgeIndex OldFilesFinder::scan(const CancelFlag* cancel, const std::function<void(const std::string&)>& progress) const {
    auto report = [&](const std::string& text) {
        if (progress) progress(text);
    };
    auto cancelled = [&] { return cancel && cancel->isCancelled(); };
    AgeIndex index(scope, home);
    index.scannedAt = IsoDate::now();
    std::vector<std::filesystem::path> kept;
    for (const auto& root : roots) {
        struct stat st {};
        // A missing root, such as an unplugged drive, is dropped before the walk and before
        // Spotlight is asked. lstat keeps a root that is a link, even when its target is gone.
        if (::lstat(root.c_str(), &st) == 0) kept.push_back(root);
    }
    report("Looking through your folders");
    AgeWalk walk;
    walk.skipping = skipping();
    walk.cancel = cancel;
    if (progress) walk.progress = [&](int64_t folders) { progress("Looked through " + DisplayTexts::grouped(folders) + " folders"); };
    walk.run(kept, index, home);
    // A cancelled walk returns before finish and attribute, so the caller gets an index that isn't
    // rolled up and has no opening dates.
    if (cancelled()) {
        index.stopped = true;
        return index;
    }
    report("Asking Spotlight when things were last opened");
    std::vector<std::filesystem::path> scopeFolders = kept;
    // Application folders aren't walked for old files here, but their opening dates are needed by
    // apps() below, so they join the question.
    if (scope == OldFilesScope::everywhere)
        for (const auto& folder : applicationFolders)
            if (FileSystem::isFolder(folder)) scopeFolders.push_back(folder);
    std::optional<std::map<std::string, double>> opened;
    if (openedDates) opened = openedDates(scopeFolders);
    // No answer and an answer with no dates both reach attribute as an empty map. This flag is
    // what tells them apart afterwards.
    index.spotlightAnswered = opened.has_value();
    index.finish();
    index.attribute(opened.value_or(std::map<std::string, double>{}));
    if (scope == OldFilesScope::everywhere) {
        report("Measuring your apps");
        index.applicationFolders = applicationFolders;
        index.apps = apps(opened.value_or(std::map<std::string, double>{}), cancel);
    }
    index.stopped = cancelled();
    return index;
}

std::vector<AgeIndex::App> OldFilesFinder::apps(const std::map<std::string, double>& opened,
                                                const CancelFlag* cancel) const {
    std::map<std::string, double> openedApps;
    // The dates are keyed by path text, while apps are looked up by protection key, so the keys
    // are converted first. Other paths are left out.
    for (const auto& [path, date] : opened)
        if (Text::endsWith(Text::lowercased(path), ".app")) openedApps[ProtectionPolicy::key(path)] = date;
    std::vector<std::filesystem::path> candidates;
    // Looks two levels deep: "Foo.app" and "Tools/Foo.app" are found, "Tools/More/Foo.app" isn't.
    // An app is never searched for apps inside it.
    for (const auto& folder : applicationFolders) {
        for (const auto& entry : FileSystem::children(folder)) {
            if (Text::lowercased(Paths::extension(entry.string())) == "app") {
                candidates.push_back(entry);
                continue;
            }
            if (!FileSystem::isFolder(entry)) continue;
            for (const auto& inner : FileSystem::children(entry))
                if (Text::lowercased(Paths::extension(inner.string())) == "app") candidates.push_back(inner);
        }
    }
    std::set<std::string> seen;
    std::vector<AgeIndex::App> found;
    for (const auto& candidate : candidates) {
        // Checked before each app, not while one is being measured; the apps measured so far are
        // still returned.
        if (cancel && cancel->isCancelled()) break;
        if (!FileSystem::isFolder(candidate)) continue;
        const std::string key = ProtectionPolicy::key(candidate);
        // Overlapping application folders give an app twice, and the key keeps the first. Running
        // apps are dropped here, before the costly measuring.
        if (!seen.insert(key).second || runningApps.count(key)) continue;
        if (SpaceExplorer::route(candidate, true).kind == SpaceExplorer::MoveRoute::Kind::never) continue;
        std::optional<double> added, openedAt;
        if (const auto dates = platform::fileDates(candidate); dates && dates->added) added = secondsOf(*dates->added);
        if (auto at = openedApps.find(key); at != openedApps.end()) openedAt = at->second;
        else if (spotlight)
            if (auto date = InstallerFinder::lastOpened(candidate, *spotlight)) openedAt = secondsOf(*date);
        // An app with neither date is left out, since nothing tells how long it has been idle.
        // With both, the later one counts: added at 1,700,000,000 and opened at 1,600,000,000
        // gives used 1,700,000,000.
        if (!added && !openedAt) continue;
        const double used = std::max(added.value_or(AgeIndex::noDate), openedAt.value_or(AgeIndex::noDate));
        const SizeReport measured = BulkWalk{}.run(candidate);
        AgeIndex::App app;
        app.url = SizeCache::canonicalPath(candidate);
        app.bytes = measured.allocatedBytes;
        app.files = measured.fileCount;
        app.used = used;
        app.opened = openedAt.value_or(AgeIndex::noDate);
        app.modified = measured.newestChange ? secondsOf(*measured.newestChange) : used;
        found.push_back(std::move(app));
    }
    return found;
}

namespace SpotlightOpened {

std::optional<std::map<std::string, double>> dates(const std::vector<std::filesystem::path>& folders) {
    return dates(folders, platform::systemSpotlight());
}

std::optional<std::map<std::string, double>> dates(const std::vector<std::filesystem::path>& folders,
                                                   const platform::Spotlight& spotlight) {
    // With nothing to ask about, an empty map is an answer; absent is kept for an index that gave
    // none.
    if (folders.empty()) return std::map<std::string, double>{};
    const auto records = spotlight.lastUsedUnder(folders);
    if (!records) return std::nullopt;
    std::map<std::string, double> found;
    for (const auto& record : *records) {
        if (record.path.empty()) continue;
        if (record.created) {
            const auto apart = record.lastUsed > *record.created ? record.lastUsed - *record.created
                                                                 : *record.created - record.lastUsed;
            // A use 59 seconds from creation, on either side, is dropped; one at 60 seconds stays.
            // A record without a creation date is kept. If a path comes twice, the later record
            // replaces the earlier.
            if (apart < std::chrono::seconds(60)) continue;
        }
        found[record.path] = secondsOf(record.lastUsed);
    }
    return found;
}

}  // namespace SpotlightOpened

}  // namespace tesset
