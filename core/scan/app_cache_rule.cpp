/*
 * Offers the cache folders of installed apps as cleanup items. The installed apps are indexed by
 * lower-cased bundle identifier, and each folder name in the home's Library/Caches is matched
 * against that index, with Apple's own and the browsers' folders passed over. A matched folder is
 * measured and, if large enough, becomes an item whose wording and list of processes to wait for
 * depend on whether it may hold a downloaded update.
 */
#include "core/scan/app_cache_rule.h"

#include "core/foundation/bulk_walk.h"
#include "core/foundation/file_system.h"
#include "core/foundation/text.h"
#include "core/scan/browser_cache_rule.h"

#include <chrono>
#include <set>
#include <sys/stat.h>

namespace tesset {

namespace {

// Written in lower case because it is compared only with names already lower-cased.
const std::string vendorPrefix = "com.apple.";

// The lower-cased first folder of every browser's cache path: those folders are the browser rule's.
const std::set<std::string>& browserCacheNames() {
    // Built once, on the first call. A cache path "/Vendor/Browser" gives start 1 and end 7, so
    // "vendor" goes in; a path without a second slash is taken to its end, and an empty one is
    // skipped.
    static const std::set<std::string> names = [] {
        std::set<std::string> out;
        for (const auto& browser : BrowserCacheRule::table()) {
            const std::string_view cache = browser.cache;
            const size_t start = cache.find_first_not_of('/');
            if (start == std::string_view::npos) continue;
            const size_t end = cache.find('/', start);
            out.insert(Text::lowercased(cache.substr(start, end == std::string_view::npos ? end : end - start)));
        }
        return out;
    }();
    return names;
}

}  // namespace

// An empty source falls back to the default one. The source is called on each run of candidates,
// not here.
AppCacheRule::AppCacheRule(AppSource installedApps_, int64_t minimumBytes_)
    : installedApps(installedApps_ ? std::move(installedApps_) : defaultInstalledApps()), minimumBytes(minimumBytes_) {}

AppCacheRule::AppSource AppCacheRule::defaultInstalledApps() {
    return [](const std::filesystem::path& home) { return InstalledApps::list(InstalledApps::defaultFolders(home)); };
}

const std::vector<std::string>& AppCacheRule::updaters() {
    static const std::vector<std::string> names{"ShipIt", "Autoupdate"};
    return names;
}

// Where two apps share an identifier, the first in the list wins, since try_emplace leaves an
// existing entry alone.
AppCacheRule::AppIndex AppCacheRule::index(const std::vector<InstalledApp>& apps, bool withVendorApps) {
    AppIndex out;
    for (const auto& app : apps) {
        if (!app.bundleIdentifier) continue;
        std::string key = Text::lowercased(*app.bundleIdentifier);
        if (!withVendorApps && key.starts_with(vendorPrefix)) continue;
        out.try_emplace(std::move(key), app);
    }
    return out;
}

// Tries the whole name first, then drops one dotted piece at a time, so the longest matching
// identifier wins: "com.foo.bar.ShipIt" is looked up whole, then as "com.foo.bar". It stops at
// three pieces, so "com.foo" alone can't claim the folder, and a shorter name has no owner.
std::optional<InstalledApp> AppCacheRule::owner(std::string_view name, const AppIndex& index) {
    // Piece ends: a dot closes each piece, empty pieces included.
    std::vector<size_t> ends;
    for (size_t i = 0; i < name.size(); ++i)
        if (name[i] == '.') ends.push_back(i);
    ends.push_back(name.size());
    for (size_t pieces = ends.size(); pieces >= 3; --pieces) {
        const auto found = index.find(Text::lowercased(name.substr(0, ends[pieces - 1])));
        if (found != index.end()) return found->second;
    }
    return std::nullopt;
}

// The name given by candidates is what follows the owner's identifier, so "sparkle" within the
// identifier itself doesn't count.
bool AppCacheRule::mayHoldUpdate(const std::filesystem::path& folder, std::string_view name) {
    return name == "ShipIt" || name.ends_with(".ShipIt") ||
           FileSystem::status(folder / "org.sparkle-project.Sparkle").has_value() ||
           Text::contains(Text::lowercased(name), "sparkle");
}

// Drops the identifier and the dot after it: "com.foo.bar.ShipIt" owned by "com.foo.bar" loses 12
// characters and leaves "ShipIt". An exact match leaves nothing.
std::string AppCacheRule::rest(std::string_view name, const InstalledApp& owner) {
    const size_t identifierLength = owner.bundleIdentifier ? Text::characterCount(*owner.bundleIdentifier) : 0;
    if (Text::characterCount(name) <= identifierLength) return {};
    return Text::droppingFirst(name, identifierLength + 1);
}

SizeReport AppCacheRule::measure(const std::filesystem::path& url) {
    BulkWalk walk;
    walk.clonesAware = true;
    // The 30 seconds start anew for each folder.
    walk.deadline = std::chrono::system_clock::now() + std::chrono::seconds(30);
    return walk.run(url);
}

RuleOutput AppCacheRule::candidates(const ScanContext& context) const {
    RuleOutput output;
    const auto caches = context.home / "Library" / "Caches";
    const AppIndex apps = index(installedApps(context.home), false);
    for (const auto& name : FileSystem::childNames(caches)) {
        const std::string lower = Text::lowercased(name);
        if (lower.starts_with(vendorPrefix) || browserCacheNames().contains(lower)) continue;
        const auto app = owner(name, apps);
        if (!app) continue;
        const auto folder = caches / name;
        if (!FileSystem::isFolder(folder)) continue;
        // Measured only after the cheaper checks have passed, as walking a folder can be slow.
        const SizeReport size = measure(folder);
        if (size.freeableBytes < minimumBytes) continue;

        const std::string suffix = rest(name, *app);
        const bool update = mayHoldUpdate(folder, suffix);
        const std::string& n = app->name;
        std::vector<std::string> notes;
        if (update)
            notes.push_back("It may hold an update " + n + " downloaded and hasn't installed yet; " + n +
                            " downloads it again if so.");
        CleanupItem item(ruleID, n + " cache" + (suffix.empty() ? "" : " (" + suffix + ")"),
                         context.policy.display(folder), folder, Ecosystem::apps, Tier::decision,
                         CleanupAction::moveToTrash(),
                         "Files " + n + " keeps to work faster. Apps rebuild what's in Caches, and anything " + n +
                             " downloaded there, such as an update, it downloads again.",
                         n + " saves them again as you use it.", std::move(notes), std::nullopt, size);
        if (app->executable) {
            std::vector<std::string> waits{*app->executable};
            // The updater names are added only when an update may be there, next to the app's own
            // executable.
            if (update) waits.insert(waits.end(), updaters().begin(), updaters().end());
            item.waitsFor = std::move(waits);
        }
        item.comeback = Comebacks::usual(ruleID);
        item.recommended = true;
        output.items.push_back(std::move(item));
    }
    return output;
}

}  // namespace tesset
