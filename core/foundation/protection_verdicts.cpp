/*
 * Judges paths against the policy's areas: whether an item may be moved, a folder taken as a
 * project or cleanup root, or a folder skipped in a search. `check` judges the place a path leads
 * to, while the `checkPicked` overloads gather an item's name, keys and real place for
 * `judgePicked`, which judges a link where it lies. Both refuse through `hardOrUserBlock` before
 * they look for an allowance, apart from one early exception for app bundles. Keys are
 * lower-cased, so an allowance inside the home folder or a chosen root must also hold for the
 * real, case-kept path. The methods change no policy state, but many read the disk, so an answer
 * describes the moment it was made.
 */
#include "core/foundation/credential_names.h"
#include "core/foundation/paths.h"
#include "core/foundation/protection_policy.h"
#include "core/foundation/text.h"
#include "core/foundation/device_backups.h"
#include "core/foundation/space_explorer_names.h"
#include "platform/processor_kind.h"

#include <sys/stat.h>

namespace tesset {

namespace {

using Verdict = ProtectionPolicy::Verdict;
using Area = ProtectionPolicy::Area;

// Stops at one character, so "/users/ann//" becomes "/users/ann" while the root stays "/".
std::string stripTrailingSlashes(std::string text) {
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

// The "/" that `isInsideKey` asks for keeps neighbours apart: "/a/foobar" is not inside "/a/foo".
bool sameOrInside(std::string_view k, std::string_view folder) {
    return k == folder || ProtectionPolicy::isInsideKey(k, folder);
}

// Strict: a folder that is itself in the list does not count as inside it.
bool insideAny(std::string_view k, const std::vector<std::string>& folders) {
    for (const auto& folder : folders)
        if (ProtectionPolicy::isInsideKey(k, folder)) return true;
    return false;
}

// The first area whose key lies inside `k`.
const Area* areaInside(std::string_view k, const std::vector<Area>& areas) {
    // The pointer refers into `areas` and is valid only as long as that vector. With several
    // matches, list order decides which one a message names.
    for (const auto& area : areas)
        if (ProtectionPolicy::isInsideKey(area.key, k)) return &area;
    return nullptr;
}

const char* const kCredential = "Its name looks like a key or credential file.";
const char* const kAppData = "An app keeps data here that it can't make again, however much it looks like a cache.";

}  // namespace

// Key rules.

bool ProtectionPolicy::isArchivedDeviceBackup(std::string_view k) const {
    // The rest after the prefix must be one component with an archive's name. A file deeper in an
    // archive still contains a "/" and fails, so an archive passes only as a whole.
    if (!k.starts_with(backupsPrefix_)) return false;
    const std::string_view rest = k.substr(backupsPrefix_.size());
    return !rest.empty() && rest.find('/') == std::string_view::npos && DeviceBackups::archivedDate(rest).has_value();
}

// A whole archived backup passes the device-backups protection only while its device keeps a complete,
// newer current backup; `location` gives the item's real path (keys are lower-cased, the disk may not be).
bool ProtectionPolicy::archivedBackupMayGo(std::string_view k,
                                           const std::function<std::string_view()>& location) const {
    // The name test comes first, so the real path is worked out and the backups are read only for
    // a key that names an archive.
    return isArchivedDeviceBackup(k) &&
           !DeviceBackups::currentBackupProblem(std::filesystem::path(location())).has_value();
}

std::optional<std::string> ProtectionPolicy::hardOrUserBlock(std::string_view k, bool includingContainers,
                                                             bool allowingArchivedBackup) const {
    // Both are needed: the caller's word that the current backup is good, and a key that has an
    // archive's shape.
    const bool archived = allowingArchivedBackup && isArchivedDeviceBackup(k);
    for (const auto& area : hardAreas_) {
        if (!sameOrInside(k, area.key)) continue;
        // Only the device-backups area is waived. The loop goes on, so another hard area around
        // the archive, or a user area below, still blocks it.
        if (archived && area.key == mobileSyncKey_) continue;
        return "It is inside " + area.display + ", which Mivane never touches.";
    }
    for (const auto& area : userAreas_)
        if (sameOrInside(k, area.key)) return "It is inside " + area.display + ", which you set to never touch.";
    // Moving a folder takes its contents along, so a folder above a protected area is refused too.
    // Callers that only want to use a folder as a root pass false.
    if (includingContainers) {
        for (const auto* areas : {&hardAreas_, &userAreas_})
            if (const Area* area = areaInside(k, *areas))
                return "It contains " + area->display + ", which Mivane never touches.";
    }
    // Below the Library, one component with a listed name blocks the item, at whatever depth it
    // stands. The whole key is split: "/users/ann/library/x/y" gives "", "users", "ann",
    // "library", "x" and "y", and the empty piece before the first "/" is passed over. After the
    // last piece `start` is one past the key's size, which ends the loop.
    if (k.starts_with(libraryPrefix_)) {
        const auto& names = appDataFolderNames();
        size_t start = 0;
        while (start <= k.size()) {
            size_t slash = k.find('/', start);
            if (slash == std::string_view::npos) slash = k.size();
            const std::string_view piece = k.substr(start, slash - start);
            if (!piece.empty() && names.find(piece) != names.end()) return kAppData;
            start = slash + 1;
        }
    }
    return std::nullopt;
}

std::optional<ProtectionPolicy::Area> ProtectionPolicy::defaultArea(std::string_view k) const {
    // Returns a copy of the first match, so the result does not depend on the policy's lifetime.
    for (const auto& area : defaultAreas_)
        if (sameOrInside(k, area.key)) return area;
    return std::nullopt;
}

// Verdicts.

bool ProtectionPolicy::reallyInsideHome(std::string_view location) const {
    return Paths::isInside(location, homePath_);
}

bool ProtectionPolicy::reallyInsideAny(std::string_view k, std::string_view location,
                                       const std::vector<std::string>& keys,
                                       const std::vector<std::string>& paths) const {
    // Key and real path must match at the same index, so the two lists must keep the same order.
    // On a case-sensitive disk "/data/Work/x" and "/data/work/x" share a key, and only the real
    // path shows which one lies in the chosen root. The root itself is not inside and gets no
    // allowance.
    for (size_t i = 0; i < keys.size() && i < paths.size(); ++i)
        if (isInsideKey(k, keys[i]) && Paths::isInside(location, paths[i])) return true;
    return false;
}

// The order of the steps is the rule: refusals that no role can lift come first, then the
// allowances of the role, then the rules for the home folder. With neither flag set the item is
// judged as a cache.
Verdict ProtectionPolicy::check(const std::filesystem::path& url, bool asProjectItem, bool asPersonalFile) const {
    if (auto problem = pathProblem(url)) return Verdict::blocked(*problem);
    // The real path, case kept: a lower-cased key can't tell "…/Ann" from "…/ann" on a case-sensitive disk.
    // The key is made from it: the path was found absolute and free of NULs above.
    const std::string real = Paths::resolvingLinks(url.native());
    const std::string k = keyOfResolved(real);
    auto location = [&]() -> std::string_view { return real; };
    // Takes the path as given, not the resolved one, so a link with a key file's name is refused
    // under its own name.
    if (CredentialNames::matchesFileAt(url)) return Verdict::blocked(kCredential);
    if (auto reason = hardOrUserBlock(k, true, archivedBackupMayGo(k, location))) return Verdict::blocked(*reason);
    if (k == homeKey_ || structuralKeys_.count(k)) return Verdict::blocked("It is a folder that holds other data.");
    // A personal file is decided here and never reaches the home rules: it must lie in a cleanup
    // folder, and default areas are not consulted.
    if (asPersonalFile) {
        if (reallyInsideAny(k, location(), cleanupKeys_, cleanupPaths_)) return Verdict::allowed();
        return Verdict::blocked("It isn't in a folder you chose to declutter.");
    }
    // A project folder outranks the default areas, so a project kept in one of them still works.
    // Outside the project folders the item falls through and is judged like a cache.
    if (asProjectItem && reallyInsideAny(k, location(), projectKeys_, projectPaths_)) return Verdict::allowed();
    if (isInsideKey(k, homeKey_) && reallyInsideHome(location())) {
        const std::string_view rest = std::string_view(k).substr(homeKey_.size() + 1);
        // Counts the non-empty components below the home folder: "library/caches/foo" gives 3 and
        // goes on, "downloads" gives 1 and is refused.
        int pieces = 0;
        size_t start = 0;
        while (start <= rest.size()) {
            size_t slash = rest.find('/', start);
            if (slash == std::string_view::npos) slash = rest.size();
            if (slash > start) ++pieces;
            start = slash + 1;
        }
        if (pieces <= 1) return Verdict::blocked("Folders directly inside your home folder are never moved.");
        if (auto area = defaultArea(k))
            return Verdict::blocked("It is inside " + area->display +
                                    ", which is protected unless you add a project folder there.");
        if (const Area* area = areaInside(k, defaultAreas_))
            return Verdict::blocked("It contains a protected folder (" + area->display + ").");
        return Verdict::allowed();
    }
    return Verdict::blocked("It is outside your home folder and not in one of your project folders.");
}

Verdict ProtectionPolicy::checkPicked(const std::filesystem::path& url) const {
    return checkPicked(url, platform::hasArm64Processor);
}

// Works out from the disk what the `KnownPlace` overloads are handed by their caller.
Verdict ProtectionPolicy::checkPicked(const std::filesystem::path& url,
                                      const std::function<bool()>& isAppleSilicon) const {
    if (auto problem = pathProblem(url)) return Verdict::blocked(*problem);
    const std::string path = Paths::standardized(url.native());
    const std::string parentPath = Paths::parent(path);
    const std::string name = Paths::lastComponent(path);
    const std::string parentKey = key(parentPath);
    // A picked link is judged where it lies, not where it points.
    struct stat st {};
    const bool isLink = ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    // `key` follows links, so for a link it would give the target's key. The parent's links are
    // still resolved, through `parentKey`.
    const std::string k = isLink ? childKey(parentKey, name) : key(url);
    // Filled on the first call of the lambda and kept, as `judgePicked` may ask more than once and
    // resolving links reads the disk. The returned view points into this string, which outlives
    // the call.
    std::optional<std::string> real;
    return judgePicked(name, CredentialNames::matchesFileAt(url), parentKey, k, [&]() -> std::string_view {
        if (!real) real = isLink ? Paths::join(Paths::resolvingLinks(parentPath), name) : Paths::resolvingLinks(path);
        return *real;
    }, isAppleSilicon);
}

Verdict ProtectionPolicy::checkPicked(const std::filesystem::path& url, const KnownPlace& known) const {
    return checkPicked(url, known, platform::hasArm64Processor);
}

Verdict ProtectionPolicy::checkPicked(const std::filesystem::path& url, const KnownPlace& known,
                                      const std::function<bool()>& isAppleSilicon) const {
    if (auto problem = pathProblem(url)) return Verdict::blocked(*problem);
    // Without a "/" in it, `rfind` gives `npos`, which plus 1 wraps to 0, so the whole location is
    // the name.
    const std::string_view name = known.location.substr(known.location.rfind('/') + 1);
    // Only a name that looks like a key file's needs the item's size.
    const bool credentialNamed = CredentialNames::matches(name) &&
                                 (!CredentialNames::onlyItsExtensionSaysKey(name) || CredentialNames::matchesFileAt(url));
    return judgePicked(name, credentialNamed, known.parentKey, known.key, [&] { return known.location; },
                       isAppleSilicon);
}

// `location` is a function so that items refused by key alone need no real path. `parentKey`, `k`
// and the location must describe the same item, as nothing here compares them with each other.
Verdict ProtectionPolicy::judgePicked(std::string_view name, bool credentialNamed, std::string_view parentKey,
                                      std::string_view k, const std::function<std::string_view()>& location,
                                      const std::function<bool()>& isAppleSilicon) const {
    if (credentialNamed) return Verdict::blocked(kCredential);

    // Recognises an outermost app bundle. With the parent key "/applications/foo.app/contents", a
    // nested "bar.app" fails the test and is judged by the ordinary rules. The parent key is
    // already lower-cased, the name is not.
    if (Text::lowercased(Paths::extension(name)) == "app" && !Text::contains(parentKey, ".app/") &&
        !parentKey.ends_with(".app")) {
        // Subfolders count, so an app in "/applications/utilities" matches "/applications". This
        // runs before `hardOrUserBlock`, so for such an app only the user's own never-touch
        // folders are asked; a hard area around the application folder does not stop it.
        for (const auto& folderKey : applicationKeys_) {
            if (!sameOrInside(parentKey, folderKey)) continue;
            for (const auto& area : userAreas_)
                if (sameOrInside(k, area.key))
                    return Verdict::blocked("It is inside " + area.display + ", which you set to never touch.");
            return Verdict::allowed();
        }
    }

    if (auto reason = hardOrUserBlock(k, true, archivedBackupMayGo(k, location))) return Verdict::blocked(*reason);
    if (k == homeKey_ || structuralKeys_.count(k))
        return Verdict::blocked("It is a folder that holds other data. Open it to choose what's inside.");
    // Refuses the area's own folder even when it lies in a cleanup folder, since the cleanup
    // allowance comes later. What is inside it is judged further down.
    for (const auto& area : defaultAreas_)
        if (k == area.key) return Verdict::blocked("It is one of your protected folders. Open it to choose what's inside.");
    const std::string_view real = location();
    // Must stay ahead of the default areas: choosing a cleanup folder inside one is what opens its
    // contents.
    if (reallyInsideAny(k, real, cleanupKeys_, cleanupPaths_)) return Verdict::allowed();
    // Unlike `check`, this has no rule against items directly inside the home folder, so the user
    // may pick one.
    if (isInsideKey(k, homeKey_) && reallyInsideHome(real)) {
        if (auto area = defaultArea(k))
            return Verdict::blocked("It is inside " + area->display +
                                    ", which is protected. Look inside it first to choose what's in it.");
        if (const Area* area = areaInside(k, defaultAreas_))
            return Verdict::blocked("It contains a protected folder (" + area->display + ").");
        return Verdict::allowed();
    }
    // The final "/" leaves out the shared folder itself, which ends in the refusal below; only its
    // contents pass.
    if (k.starts_with("/users/shared/")) return Verdict::allowed();
    // Only this exact folder passes, not its contents. `isAppleSilicon` stands last so that the
    // processor is asked only for this key.
    if (k == "/library/application support/bootcamp" && isAppleSilicon()) return Verdict::allowed();
    return Verdict::blocked(
        "It is a system folder or outside your home folder. Mivane moves what's in your home folder, "
        "/Users/Shared, apps, and folders and drives you chose to tidy.");
}

bool ProtectionPolicy::leadsOutOfItsFolder(const std::filesystem::path& url) const {
    std::string path = url.native();
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // The path may spell the home folder as configured or with its links resolved, so both are
    // tried.
    for (const std::string& home : {stripTrailingSlashes(home_.native()), homePath_}) {
        if (!Paths::isInside(path, home)) continue;
        // Rebuilds the path on the real home and compares. With the home "/home/ann" really at
        // "/data/ann", "/home/ann/x/y" should resolve to "/data/ann/x/y"; if x links to "/mnt/z"
        // it gives "/mnt/z/y" and the answer is true. A link in the home's own path therefore does
        // not count.
        return Paths::resolvingLinks(path) != Paths::standardized(homePath_ + path.substr(home.size()));
    }
    return false;
}

PathExplanation ProtectionPolicy::explain(const std::filesystem::path& url) const {
    return {url, check(url, false, false), check(url, true, false), check(url, false, true)};
}

// Shared by project and cleanup folders. A root may contain protected areas, as items below it get
// their own verdicts, but it may not lie in a hard or user area.
std::optional<std::string> ProtectionPolicy::folderProblem(const std::filesystem::path& url) const {
    if (auto problem = pathProblem(url)) return problem;
    const std::string k = key(url);
    struct stat st {};
    const std::string resolved = Paths::resolvingLinks(url.native());
    // `lstat` runs on the resolved path, so a link to a folder is accepted, while a missing path
    // or a file is refused.
    if (::lstat(resolved.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return "It isn't a folder.";
    if (k == "/") return "The whole disk can't be a project folder.";
    // The home folder and what is in it skip the system tests, so a home that lies below a system
    // prefix can still supply roots.
    if (k != homeKey_ && !isInsideKey(k, homeKey_)) {
        const char* const kSystemFolder = "System folders can't be project folders.";
        for (const auto* prefixes : {&systemPrefixes_, &hostSystemPrefixes()})
            for (const auto& prefix : *prefixes)
                if (sameOrInside(k, prefix)) return kSystemFolder;
        // The folders that hold every account's home or the mounted drives, and another account's home.
        for (const auto& folder : hostSystemFolders())
            if (k == folder) return kSystemFolder;
        // Matches one level only: "/home/bob" is refused here, "/home/bob/src" is not.
        if (Paths::parent(k) == "/home") return kSystemFolder;
    }
    if (auto reason = hardOrUserBlock(k, false, false)) return reason;
    if (CredentialNames::matches(Paths::lastComponent(url.native()))) return "Its name looks like a key or credential file.";
    return std::nullopt;
}

std::optional<std::string> ProtectionPolicy::projectFolderProblem(const std::filesystem::path& url) const {
    return folderProblem(url);
}

std::optional<std::string> ProtectionPolicy::cleanupFolderProblem(const std::filesystem::path& url) const {
    return folderProblem(url);
}

// Gives the display name of the private area a path lies in, or nothing.
std::optional<std::string> ProtectionPolicy::privateFolder(const std::filesystem::path& url) const {
    const std::string ownApps = key(homeFolder("Applications"));
    std::string lexical = Text::foldKey(Paths::standardized(url.native()));
    while (lexical.size() > 1 && lexical.back() == '/') lexical.pop_back();
    // Tests the path as written and then with links resolved, so a link inside a private area that
    // points out and a link outside that points in are both found. The written form is folded like
    // a key, or it could not be compared with the areas.
    for (const std::string& c : {lexical, key(url)}) {
        for (const auto* areas : {&hardAreas_, &userAreas_})
            for (const auto& area : *areas)
                if (area.key != ownApps && sameOrInside(c, area.key)) return area.display;
        // Being strictly inside a project folder lifts only the default areas, because the hard
        // and user areas were tested just before. `continue` goes on to the other spelling, which
        // is judged separately.
        if (insideAny(c, projectKeys_)) continue;
        if (auto area = defaultArea(c)) return area->display;
    }
    return std::nullopt;
}

// True for the home folder, a structural folder, a cleanup root or a default area itself, and for
// a folder with an area of the three kinds inside it.
bool ProtectionPolicy::holdsOtherData(const std::filesystem::path& url) const {
    const std::string k = key(url);
    if (k == homeKey_ || structuralKeys_.count(k)) return true;
    for (const auto& cleanup : cleanupKeys_)
        if (k == cleanup) return true;
    for (const auto& area : defaultAreas_)
        if (k == area.key) return true;
    for (const auto* areas : {&hardAreas_, &defaultAreas_, &userAreas_})
        if (areaInside(k, *areas)) return true;
    return false;
}

bool ProtectionPolicy::shouldSkipWhileSearching(const std::filesystem::path& url,
                                                const std::filesystem::path& root) const {
    return shouldSkipKeyWhileSearching(key(url), key(root));
}

bool ProtectionPolicy::shouldSkipKeyWhileSearching(std::string_view k, std::string_view rootKey) const {
    // With containers included, a folder that merely holds a hard or user area is skipped as a
    // whole, along with its unprotected contents.
    if (hardOrUserBlock(k, true, false)) return true;
    const auto area = defaultArea(k);
    if (!area) return false;
    // A default area is searched only if the search began in it. With "~/Documents" as such an
    // area, a search from "~/Documents/code" enters its subfolders, while one from "~" skips them.
    return !sameOrInside(rootKey, area->key);
}

bool ProtectionPolicy::isCloudSynced(const std::filesystem::path& url) const { return cloudSyncedKey(key(url)); }

bool ProtectionPolicy::isCloudSyncedResolved(const std::string& real) const {
    return cloudSyncedKey(keyOfResolved(real));
}

bool ProtectionPolicy::cloudSyncedKey(std::string_view k) const {
    static const std::set<std::string> ownFolders{"~/Desktop", "~/Documents", "~/Downloads", "~/Movies",
                                                  "~/Music",   "~/Pictures",  "~/Public"};
    // Each default area outside the set above counts as cloud storage, so an ordinary folder added
    // to the default areas must be added to that set too. The comparison uses the display text,
    // with its "~" and capitals.
    for (const auto& area : defaultAreas_)
        if (!ownFolders.count(area.display) && sameOrInside(k, area.key)) return true;
    // This system keeps no per-item iCloud value, so the cloud areas alone decide.
    return false;
}

bool ProtectionPolicy::isAppLibraryFolder(const std::filesystem::path& url) const {
    // The extension is tried first because it needs no key. The listed folders match only
    // themselves, not what lies inside them.
    if (SpaceExplorerNames::appLibraryExtensions().count(Text::lowercased(Paths::extension(url.native())))) return true;
    const std::string k = key(url);
    for (const auto& relative : appLibraryFoldersHomeRelative())
        if (k == key(homeFolder(relative))) return true;
    return false;
}

// Explanations.

bool PathExplanation::neverMoved() const {
    return !asCache.isAllowed() && !asProjectItem.isAllowed() && !asPersonalFile.isAllowed();
}

// Gives the first refusal in the order cache, project item, personal file. It can be present
// although another role is allowed, so `neverMoved` is the test for a full refusal.
std::optional<std::string> PathExplanation::reason() const {
    for (const auto* verdict : {&asCache, &asProjectItem, &asPersonalFile})
        if (verdict->blockedReason) return verdict->blockedReason;
    return std::nullopt;
}

std::vector<std::string> PathExplanation::allowedAs() const {
    std::vector<std::string> out;
    // What passes as a cache also passes as a project item, because `check` falls through to the
    // same home rules, so only the first is named.
    if (asCache.isAllowed())
        out.emplace_back("a cache or build folder that a cleanup rule recognises");
    else if (asProjectItem.isAllowed())
        out.emplace_back("a git-ignored folder in a repository in your project folders");
    if (asPersonalFile.isAllowed()) out.emplace_back("a duplicate or installer you select");
    return out;
}

std::string PathExplanation::allowedSummary() const {
    const auto parts = allowedAs();
    // An empty list must return here, since `parts.back()` needs an element. One part is returned
    // as it is, and two are joined as "a or b".
    if (parts.empty()) return "";
    std::string out;
    for (size_t i = 0; i + 1 < parts.size(); ++i) out += (i ? ", " : "") + parts[i];
    return parts.size() == 1 ? parts.front() : out + " or " + parts.back();
}

}  // namespace tesset
