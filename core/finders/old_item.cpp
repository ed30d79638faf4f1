/*
 * Judges whether an old file, folder, package or app may be moved, and turns one into a cleanup
 * item. The verdict is that it stays, needs a check first, or is safe, with an optional note on
 * how it would be moved. It is worked out from the path, kind and flags by rules that run from
 * strictest to mildest. The item is built from a stored verdict and doesn't judge again; it copies
 * the text of a check into its explanation and measures the size anew.
 */
#include "core/finders/old_item.h"

#include "core/foundation/bulk_walk.h"
#include "core/foundation/calendar.h"
#include "core/foundation/fingerprint.h"
#include "core/foundation/installed_apps.h"
#include "core/foundation/paths.h"
#include "core/foundation/protection_policy.h"
#include "core/foundation/text.h"
#include "core/finders/clutter_tree.h"
#include "core/scan/everyday_places.h"
#include "core/space/space_explorer.h"

#include <sys/stat.h>

#include <cmath>

namespace tesset {

namespace {

// OldItem::Kind's values index this array, so its order must follow the enum. parseOldItemKind
// reads the same array backwards, and an unknown word gives nothing.
constexpr const char* kRawKinds[] = {"file", "folder", "package", "app"};

// Both arguments must be protection keys. The slash keeps "/a/library2" from counting as below
// "/a/library".
bool isSameOrBelow(const std::string& key, const std::string& folderKey) {
    return key == folderKey || Text::startsWith(key, folderKey + "/");
}

std::string withoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

}  // namespace

// The two dates are doubles, so they count as equal when less than a second apart: 1000.0 and
// 1000.9 match, 1000.0 and 1001.0 don't. Without an opening date the answer is no.
bool OldItem::usedIsOpened() const { return lastOpened && std::abs(*lastOpened - lastUsed) < 1.0; }

std::string toString(OldItem::Kind kind) { return kRawKinds[static_cast<size_t>(kind)]; }

std::optional<OldItem::Kind> parseOldItemKind(std::string_view raw) {
    for (size_t i = 0; i < std::size(kRawKinds); ++i)
        if (raw == kRawKinds[i]) return static_cast<OldItem::Kind>(i);
    return std::nullopt;
}

namespace OldFiles {

const std::vector<int>& ages() {
    static const std::vector<int> months{3, 6, 12, 24, 36, 60};
    return months;
}

const std::vector<int64_t>& sizes() {
    static const std::vector<int64_t> bytes{1000000, 10000000, 100000000, 1000000000};
    return bytes;
}

// Entries must be lower case, because safety() lowers the extension before looking it up.
const std::set<std::string>& machineExtensions() {
    static const std::set<std::string> extensions{"utm", "pvm",  "pvmp",  "vmwarevm",     "vbox",       "vdi",
                                                  "vmdk", "qcow2", "hdd", "sparsebundle", "sparseimage"};
    return extensions;
}

// The first rule that applies decides, so order matters. Everything that makes an item stay comes
// before the checks, and "safe" is what remains at the end. A milder rule moved up would let a
// protected item be offered.
std::pair<OldItem::Safety, std::optional<std::string>> safety(const std::filesystem::path& url, OldItem::Kind kind,
                                                              uint8_t flags, const ProtectionPolicy& policy) {
    using Safety = OldItem::Safety;
    if (const auto verdict = policy.checkPicked(url); !verdict.isAllowed())
        return {Safety::stays(*verdict.blockedReason), std::nullopt};
    if (flags & 0x02)
        return {Safety::stays("It's a git repository. Mivane moves only the build folders git ignores, from Everything "
                              "found; Your work shows what's only on this Mac."),
                std::nullopt};
    if (SpaceExplorer::repositoryAbove(url))
        return {Safety::stays("It's part of a git repository. Mivane moves only the build folders git ignores, from "
                              "Everything found."),
                std::nullopt};
    // Apps are let past this flag and end in the app check below. The two git rules above still
    // hold for them.
    if ((flags & 0x80) && kind != OldItem::Kind::app)
        return {Safety::stays("It holds a git repository. Mivane moves only the build folders git ignores, from "
                              "Everything found."),
                std::nullopt};
    const std::string extension = Text::lowercased(Paths::extension(withoutTrailingSlash(url.string())));
    if (SpaceExplorer::appLibraryExtensions().count(extension))
        return {Safety::stays("A library an app manages, such as Photos or Music. Remove things from it in that app."),
                std::nullopt};
    const auto route = SpaceExplorer::route(url, kind != OldItem::Kind::file);
    if (route.kind == SpaceExplorer::MoveRoute::Kind::never) return {Safety::stays(route.reason), std::nullopt};
    std::optional<std::string> note;
    // A move that has to go through Finder isn't a reason to stay. Its explanation travels as the
    // note beside whichever verdict follows.
    if (route.kind == SpaceExplorer::MoveRoute::Kind::finder) note = route.reason;
    auto check = [&](std::string text) { return std::make_pair(Safety::checkFirst(std::move(text)), note); };

    if (kind == OldItem::Kind::app || extension == "app")
        return check("An app. Its settings stay in your Library; install it again to get it back.");
    if (const auto place = EverydayPlaces::place(url, policy.home())) return check(place->line());
    if (extension == "lrdata")
        return check("Lightroom's previews. It makes them again as you browse, which takes time. Quit Lightroom first.");
    if (extension == "lrcat")
        return check("A Lightroom catalog, which holds your edits and albums. Make sure you no longer use it.");
    if (machineExtensions().count(extension))
        return check("A disk image or virtual machine an app may use. Make sure nothing still needs it.");
    const std::string key = ProtectionPolicy::key(url);
    const std::string homeKey = ProtectionPolicy::key(policy.home());
    if (isSameOrBelow(key, ProtectionPolicy::key(policy.home() / "Library")))
        return check("In your Library, where apps keep their data. Quit the app it belongs to first, and put it back "
                     "if the app misses it.");
    if (Text::startsWith(key, homeKey + "/")) {
        // The cut keeps the leading slash, so "/.config/tool" is found by "/." while "/docs/a.txt"
        // isn't. A hidden folder at any depth counts. Library items have already returned, so they
        // keep the Library text.
        const std::string below = key.substr(homeKey.size());
        if (below.find("/.") != std::string::npos)
            return check("Hidden: a tool or app keeps it. Make sure you no longer use that tool.");
    }
    for (const char* library : {"Music/Music", "Music/iTunes", "Movies/TV"})
        if (isSameOrBelow(key, ProtectionPolicy::key(policy.home() / library)))
            return check("Part of the Music or TV app's library. Remove it in that app, or the app loses track of it.");
    if (Text::startsWith(key, "/users/shared/"))
        return check("Shared with everyone who uses this Mac. Make sure no one else needs it.");
    if (policy.isCloudSynced(url))
        return check("Synced with iCloud: moving it removes it from your other devices too.");
    return {Safety::safe(), note};
}

CleanupItem item(const OldItem& old, const ProtectionPolicy& policy) { return item(old, policy, Calendar::current()); }

CleanupItem item(const OldItem& old, const ProtectionPolicy& policy, const Calendar& calendar) {
    // floor rounds towards the past for dates before 1970 as well: -0.5 becomes -1, where a plain
    // cast would give 0.
    const std::string when = calendar.abbreviatedDate(IsoDate::fromUnix(static_cast<int64_t>(std::floor(old.lastUsed))));
    const std::string path = withoutTrailingSlash(old.url.string());
    std::string opening;
    switch (old.kind) {
    case OldItem::Kind::file: opening = "A file"; break;
    case OldItem::Kind::folder:
        opening = "A folder of " + (old.fileCount == 1 ? std::string("1 file") : std::to_string(old.fileCount) + " files");
        break;
    case OldItem::Kind::package: opening = "A package (" + Paths::extension(path) + ")"; break;
    case OldItem::Kind::app: opening = "An app"; break;
    }
    // "Last opened" is said only when the opening date is the one that set lastUsed. Otherwise the
    // date may come from a change or from being added, and the wording covers all three.
    const std::string age =
        old.usedIsOpened() ? "last opened " + when : "not opened, changed or added since " + when;
    const std::string note = old.safety.kind == OldItem::Safety::Kind::checkFirst ? " " + old.safety.text : "";
    const bool isApp = old.kind == OldItem::Kind::app;

    // The whole tree is walked each time an item is made, so this takes time for a large folder.
    BulkWalk walk;
    walk.clonesAware = true;
    CleanupItem made("files.old", Paths::lastComponent(path), policy.display(old.url), old.url,
                     isApp ? Ecosystem::apps : Ecosystem::files, Tier::decision, CleanupAction::moveToTrash(),
                     opening + ", " + age + "." + note,
                     std::string("Put it back from the Trash screen until the Trash is emptied.") +
                         (isApp ? " Or install it again." : ""),
                     {}, std::nullopt, walk.run(old.url));
    made.fingerprint = Fingerprint::of(path);
    if (isApp) {
        // The app is waited for only if its named executable really lies in the bundle. Without
        // app details, or with the file missing, waitsFor is left as it was.
        const auto app = InstalledApps::app(path);
        struct stat st {};
        if (app && app->executable &&
            ::lstat((std::filesystem::path(path) / "Contents/MacOS" / *app->executable).c_str(), &st) == 0)
            made.waitsFor = std::vector<std::string>{*app->executable};
    }
    made.pickedByYou = true;
    made.comeback = isApp ? Comeback::reinstall : Comeback::gone;
    // Records the newest change known when the item was judged, in whole seconds: 1000.7 becomes
    // 1000.
    made.unchangedSince = IsoDate::fromUnix(static_cast<int64_t>(std::floor(old.newestModified)));
    return made;
}

}  // namespace OldFiles

}  // namespace tesset
