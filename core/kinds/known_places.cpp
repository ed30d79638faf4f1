/*
 * Gives a path a kind, a strength and a rule name by comparing its lower-cased components with
 * tables of places, folder names and extensions. match() gathers four opinions, on enclosing
 * packages, place, file type and build folders, and settles conflicts by kind and strength. A
 * place is looked up in one of three tables, for home, attached drives or the system, and the
 * longest pattern wins. Most tables are local statics filled on first use, and two locked caches
 * remember what extensions resolved to, including that they gave no kind.
 */
#include "core/kinds/known_places.h"

#include "core/finders/installer_finder.h"
#include "core/finders/old_item.h"
#include "core/foundation/locked_box.h"
#include "core/foundation/protection_policy.h"
#include "core/foundation/space_explorer_names.h"
#include "core/foundation/text.h"
#include "core/foundation/text_characters.h"
#include "core/scan/browser_cache_rule.h"
#include "core/scan/device_updates_rule.h"
#include "core/scan/editor_extensions_rule.h"
#include "core/scan/everyday_places.h"
#include "core/space/space_analyzer.h"
#include "platform/uniform_types.h"

namespace tesset {

// The range has to follow the Strength enum, whose values run from 0 to 2: a raw 2 gives specific,
// while 3 or -1 gives nothing instead of an enum value without a name.
std::optional<RuleMatch::Strength> parseStrength(int64_t raw) {
    if (raw < 0 || raw > 2) return std::nullopt;
    return static_cast<RuleMatch::Strength>(raw);
}

namespace KnownPlaces {

namespace {

using S = RuleMatch::Strength;
using K = PathKind;

// Keeps the text as written for patterns() and a folded, split copy for matching.
// "Library/Caches/pip" becomes the three elements "library", "caches" and "pip", which compare
// directly with PathParts::lower.
PlaceRule rule(const std::string& written, PathKind kind, const std::string& id, S strength) {
    return {written, Text::pieces(Text::foldKey(written), '/'), kind, id, strength};
}

using KindCache = LockedBox<std::map<std::string, std::optional<PathKind>>>;

// Keyed by extension. A stored nullopt means the lookup was done and gave no kind, so it is not
// repeated.
KindCache& typeKinds() {
    static KindCache cache;
    return cache;
}

// Keyed by both extensions of a name joined with a dot, because fileTypeMatch() looks at the pair.
// It must stay apart from typeKinds(), whose keys are single extensions.
KindCache& fileKinds() {
    static KindCache cache;
    return cache;
}

// The outer optional tells whether the key was stored, the inner one is the stored answer. Callers
// must test the outer one first, since a remembered "no kind" is also an empty inner value. The
// answer is copied out, so nothing refers into the map after the lock is released.
std::optional<std::optional<PathKind>> cached(KindCache& cache, const std::string& key) {
    return cache.withLock([&](auto& map) -> std::optional<std::optional<PathKind>> {
        const auto found = map.find(key);
        if (found == map.end()) return std::nullopt;
        return found->second;
    });
}

// "win.old.pvm" gives "pvm". A leading dot marks a hidden name, not an extension, so ".build"
// gives an empty string, as does a name without a dot or one ending in a dot.
std::string afterLastDot(const std::string& element) {
    const size_t dot = element.rfind('.');
    if (dot == std::string::npos || dot == 0) return {};
    return element.substr(dot + 1);
}

}  // namespace

// Kinds that a file's own type can establish against its place. match() uses this set to let a log
// or an installer keep its kind inside, say, an app data folder.
const std::set<PathKind>& placeIndependentKinds() {
    static const std::set<PathKind> kinds{K::installer, K::log, K::backup, K::archive};
    return kinds;
}

// A nullopt marks an area that is known but has no single kind, such as the Trash; homeRules()
// makes no rule from it.
const std::map<std::string, std::optional<PathKind>>& protectedAreaKinds() {
    static const std::map<std::string, std::optional<PathKind>> map = [] {
        std::map<std::string, std::optional<PathKind>> m{
            {".ssh", K::appData},
            {".gnupg", K::appData},
            {".aws", K::appData},
            {".config", K::appData},
            {".kube", K::appData},
            {".docker", K::appData},
            {".Trash", std::nullopt},
            {"Applications", std::nullopt},
            {"Parallels", K::appData},
            {"VirtualBox VMs", K::appData},
            {"Library/Mail", K::appData},
            {"Library/Messages", K::appData},
            {"Library/Keychains", K::appData},
            {"Library/Photos", K::appData},
            {"Library/Application Support/MobileSync", K::backup},
            {"Library/Containers/com.apple.mail", K::appData},
            {"Library/Containers/com.apple.MobileSMS", K::appData},
            {"Library/Containers/com.docker.docker", K::developerTool},
            {"Library/Containers/com.utmapp.UTM", K::appData},
            {"Library/Group Containers/group.com.apple.mail", K::appData},
            {"Library/Application Support/Google/DriveFS", K::appData},
        };
        // try_emplace leaves existing keys alone, so a kind given in the list above wins over the
        // general app data entry if both name the same path.
        for (const auto& path : ProtectionPolicy::aiToolStateHomeRelative()) m.try_emplace(path, K::appData);
        return m;
    }();
    return map;
}

// The strength decides what match() does with a build folder inside. An area such as
// "Library/Application Support" gives way to it, while a specific place such as "Library/Caches"
// keeps its own kind.
const std::map<std::string, std::optional<std::pair<PathKind, RuleMatch::Strength>>>& structuralKinds() {
    static const std::map<std::string, std::optional<std::pair<PathKind, S>>> map{
        {"Library", std::pair{K::appData, S::area}},
        {"Library/Caches", std::pair{K::cache, S::specific}},
        {"Library/Developer", std::pair{K::developerTool, S::area}},
        {"Library/Developer/Xcode", std::pair{K::developerTool, S::area}},
        {"Library/Developer/CoreSimulator", std::pair{K::developerTool, S::specific}},
        {"Library/Application Support", std::pair{K::appData, S::area}},
        {"Library/Containers", std::pair{K::appData, S::area}},
        {"Library/Group Containers", std::pair{K::appData, S::area}},
        {"Library/Preferences", std::pair{K::appData, S::specific}},
        {"Library/LaunchAgents", std::pair{K::appData, S::specific}},
        {"Library/Logs", std::pair{K::log, S::specific}},
        {"Library/Android", std::pair{K::developerTool, S::specific}},
        {"Library/Android/sdk", std::pair{K::developerTool, S::specific}},
    };
    return map;
}

// The order of the blocks matters only for patterns of equal length, where placeMatch() keeps the
// first match. Protected areas therefore come first: a later block that names the same path cannot
// change their kind. Patterns of different length can stand in any order.
const std::vector<PlaceRule>& homeRules() {
    static const std::vector<PlaceRule> rules = [] {
        std::vector<PlaceRule> t;
        // std::map orders its keys by code point, as the table must.
        for (const auto& [key, kind] : protectedAreaKinds())
            if (kind) t.push_back(rule(key, *kind, "protected area", S::specific));
        for (const auto& [key, pair] : structuralKinds())
            if (pair) t.push_back(rule(key, pair->first, "Library folder", pair->second));
        // These paths come from another list without a kind, so the prefix supplies it: what lies
        // below "Library/Caches/" is cache, and anything else counts as app data.
        for (const auto& path : SpaceAnalyzer::personalDataHomeRelative())
            t.push_back(rule(path, Text::startsWith(path, "Library/Caches/") ? K::cache : K::appData, "apps' data",
                             S::specific));
        t.push_back(rule("Library/Saved Application State", K::appData, "apps' data", S::specific));
        for (const char* library : {"Music/Music", "Music/iTunes", "Movies/TV"})
            t.push_back(rule(library, K::appData, "app library", S::specific));
        // Places whose contents come back by download are listed as app data, and the others as
        // cache.
        for (const auto& place : EverydayPlaces::all())
            t.push_back(rule(place.relative, place.comeback == Comeback::download ? K::appData : K::cache,
                             "app.everyday", S::specific));
        for (const auto& browser : BrowserCacheRule::table())
            t.push_back(rule("Library/Caches/" + browser.cache, K::cache, "browser.cache", S::specific));
        // Many tools have a broad row for their folder and longer rows for parts of it.
        // "Library/Caches/pypoetry" is cache, yet a path below its "virtualenvs" is a developer
        // tool, because four matching elements beat three.
        const std::vector<PlaceRule> tools{
            rule("Library/Caches/Homebrew", K::cache, "homebrew.cache", S::specific),
            rule("Library/Caches/CocoaPods", K::cache, "cocoapods.cache", S::specific),
            rule("Library/Caches/pip", K::cache, "python.pip", S::specific),
            rule("Library/Caches/pypoetry", K::cache, "python.poetry", S::specific),
            rule("Library/Caches/pypoetry/virtualenvs", K::developerTool, "python.poetry-envs", S::specific),
            rule("Library/Caches/pipenv", K::cache, "python.pipenv", S::specific),
            rule("Library/Caches/Yarn", K::cache, "node.caches", S::specific),
            rule("Library/Caches/pnpm", K::cache, "node.caches", S::specific),
            rule("Library/Caches/go-build", K::cache, "go.caches", S::specific),
            rule("Library/Caches/Google/AndroidStudio*", K::cache, "android.studio-cache", S::specific),
            rule("Library/Developer/Xcode/DerivedData", K::buildOutput, "xcode.derived-data", S::specific),
            rule("Library/Developer/Xcode/Archives", K::buildOutput, "xcode.archives", S::specific),
            rule("Library/Developer/Xcode/*DeviceSupport", K::developerTool, "xcode.device-support", S::specific),
            rule("Library/Developer/DeveloperDiskImages", K::developerTool, "xcode.device-support", S::specific),
            rule(".npm", K::cache, "node.caches", S::area),
            rule(".npm/_cacache", K::cache, "node.caches", S::specific),
            rule(".npm/_npx", K::cache, "node.caches", S::specific),
            rule("Library/pnpm/store", K::cache, "node.caches", S::specific),
            rule(".yarn/berry/cache", K::cache, "node.caches", S::specific),
            rule(".bun/install/cache", K::cache, "node.caches", S::specific),
            rule(".nvm", K::developerTool, "node.versions", S::specific),
            rule(".nvm/versions", K::developerTool, "node.versions", S::specific),
            rule("Library/Application Support/fnm", K::developerTool, "node.versions", S::specific),
            rule(".local/share/fnm", K::developerTool, "node.versions", S::specific),
            rule(".fnm", K::developerTool, "node.versions", S::specific),
            rule(".gradle", K::developerTool, "gradle", S::area),
            rule(".gradle/caches", K::cache, "gradle.caches", S::specific),
            rule(".gradle/wrapper/dists", K::developerTool, "gradle.dist", S::specific),
            rule(".gradle/daemon", K::log, "gradle.daemon", S::specific),
            rule(".gradle/jdks", K::developerTool, "gradle.jdks", S::specific),
            rule(".android", K::developerTool, "android", S::area),
            rule(".android/avd", K::developerTool, "android.emulator", S::specific),
            rule(".android/build-cache", K::cache, "android.build-cache", S::specific),
            rule(".cocoapods", K::developerTool, "cocoapods", S::area),
            rule(".cocoapods/repos", K::developerTool, "cocoapods.specs", S::specific),
            rule(".cache", K::cache, "python.uv", S::area),
            rule(".cache/uv", K::cache, "python.uv", S::specific),
            rule(".cargo", K::developerTool, "rust.cargo", S::area),
            rule(".cargo/registry", K::cache, "rust.cargo", S::specific),
            rule(".cargo/git", K::cache, "rust.cargo", S::specific),
            rule("go/pkg/mod", K::cache, "go.caches", S::specific),
            rule(".m2", K::developerTool, "java.maven", S::area),
            rule(".m2/repository", K::cache, "java.maven", S::specific),
            rule(".m2/wrapper", K::cache, "java.maven", S::specific),
            rule(".pub-cache", K::cache, "flutter.pub", S::specific),
            rule("Library/Unity/cache", K::cache, "unity.caches", S::specific),
            rule("Library/Unity/Asset Store*", K::cache, "unity.caches", S::specific),
        };
        t.insert(t.end(), tools.begin(), tools.end());
        for (const char* conda : {"miniconda3", "anaconda3", "miniforge3", "mambaforge", "opt/miniconda3", "opt/anaconda3"}) {
            // The root is only an area, so a node_modules folder inside an environment is still
            // reported as build output. The pkgs row is specific and stays cache whatever build
            // folders it contains.
            t.push_back(rule(conda, K::developerTool, "python.conda", S::area));
            t.push_back(rule(std::string(conda) + "/pkgs", K::cache, "python.conda", S::specific));
        }
        for (const auto& editor : EditorExtensionsRule::table())
            t.push_back(rule(editor.extensions, K::developerTool, "editor.extensions", S::specific));
        for (const auto& folder : DeviceUpdatesRule::folders())
            t.push_back(rule("Library/iTunes/" + folder.folder, K::installer, "devices.updates", S::specific));
        return t;
    }();
    return rules;
}

const std::vector<PlaceRule>& driveRules() {
    static const std::vector<PlaceRule> rules = [] {
        std::vector<PlaceRule> t;
        for (const auto& name : SpaceExplorerNames::driveSystemNames()) {  // a std::set: code-point order
            // Trash folders get no rule, in line with the home Trash, which has no kind either.
            if (name == ".trashes" || name == "$recycle.bin") continue;
            // The names are compared in lower case here, as the source set supplies them; backup
            // folders are told apart from the other system folders, which count as app data.
            const bool backup = name == "backups.backupdb" || name == ".backups.backupdb" || name == ".mobilebackups";
            t.push_back(rule(name, backup ? K::backup : K::appData, "drive system folder", S::specific));
        }
        return t;
    }();
    return rules;
}

// Written from the root without a leading slash. In the temporary folder rows each "*" covers
// exactly one component, so "private/var/folders/ab/xyz/T" matches at six elements and everything
// below it follows, while a path with one level less does not.
const std::vector<PlaceRule>& systemRules() {
    static const std::vector<PlaceRule> rules = [] {
        std::vector<PlaceRule> t{
            rule("Library/Caches", K::cache, "Library folder", S::specific),
            rule("Library/Logs", K::log, "Library folder", S::specific),
            rule("Library/Application Support", K::appData, "Library folder", S::area),
            rule("Library/Preferences", K::appData, "Library folder", S::specific),
            rule("Library/Developer", K::developerTool, "Library folder", S::specific),
            rule("opt/homebrew/Cellar", K::developerTool, "homebrew.cleanup", S::specific),
            rule("opt/homebrew/Caskroom", K::developerTool, "homebrew.cleanup", S::specific),
            rule("usr/local/Cellar", K::developerTool, "homebrew.cleanup", S::specific),
            rule("usr/local/Caskroom", K::developerTool, "homebrew.cleanup", S::specific),
            rule("private/var/folders/*/*/C", K::cache, "temporary folder", S::specific),
            rule("private/var/folders/*/*/T", K::cache, "temporary folder", S::specific),
        };
        // The shared paths are absolute, so the prefix is tested with its leading slash and only
        // then is the slash cut off. Left in place, it would add an empty first element and the
        // rule would not match. Entries must not be empty, because substr(1) throws on an empty
        // string.
        for (const auto& path : SpaceAnalyzer::sharedFoldersSkipped())
            t.push_back(rule(path.substr(1), Text::startsWith(path, "/Library/Caches/") ? K::cache : K::appData,
                             "shared data", S::specific));
        return t;
    }();
    return rules;
}

// Builds a new list on each call and copies the written form, not the folded elements, so capitals
// survive in what the caller gets.
std::vector<Pattern> patterns() {
    std::vector<Pattern> out;
    const auto add = [&](const std::vector<PlaceRule>& table, Pattern::Base base) {
        for (const auto& r : table) out.push_back({base, r.written, r.kind, r.rule, r.strength});
    };
    add(homeRules(), Pattern::Base::home);
    add(driveRules(), Pattern::Base::drive);
    add(systemRules(), Pattern::Base::system);
    return out;
}

// Names must be lower case, since artifactMatch() compares them with folded components. ".gradle"
// is not among them because its meaning depends on where it stands, which artifactMatch() checks
// itself.
const std::set<std::string>& buildFolderNames() {
    static const std::set<std::string> names{"node_modules", "deriveddata", ".build", ".tox",
                                             ".dart_tool",   ".cxx",        ".externalnativebuild"};
    return names;
}

// Asked before typeKind(), so an entry here overrides whatever the platform's type table says
// about the same extension.
const std::map<std::string, PathKind>& extensionKinds() {
    static const std::map<std::string, PathKind> map{
        {"bak", K::backup}, {"backup", K::backup}, {"old", K::backup},  {"crash", K::log},  {"ips", K::log},
        {"spin", K::log},   {"hang", K::log},      {"diag", K::log},    {"7z", K::archive}, {"rar", K::archive},
        {"tgz", K::archive}, {"xz", K::archive},   {"bz2", K::archive}, {"zst", K::archive},
    };
    return map;
}

// Works on a copy, leaving the set owned by OldFiles as it is. Without the two sparse image
// extensions, such an image is not claimed as a virtual machine and the later checks can judge it.
const std::set<std::string>& machineExtensions() {
    static const std::set<std::string> set = [] {
        std::set<std::string> s = OldFiles::machineExtensions();
        s.erase("sparsebundle");
        s.erase("sparseimage");
        return s;
    }();
    return set;
}

// Those three count as virtual machines only as folders. A plain file with such an extension goes
// on to the installer, extension and type checks.
const std::set<std::string>& machineFileExtensions() {
    static const std::set<std::string> set = [] {
        std::set<std::string> s = machineExtensions();
        for (const char* folderOnly : {"utm", "pvm", "vmwarevm"}) s.erase(folderOnly);
        return s;
    }();
    return set;
}

// Only typeKind() refuses these, so a rule for the place or an enclosing package can still give
// such a file a kind.
const std::set<std::string>& vagueExtensions() {
    static const std::set<std::string> set{"bin", "img", "dat", "db", "tmp", "temp", "data", "out"};
    return set;
}

// Returned by value and rebuilt on each call. The added "ipsw" gives device firmware files the
// same kind as the update folders in homeRules().
std::set<std::string> installerExtensions() {
    std::set<std::string> s;
    for (const auto& [ext, kind] : InstallerFinder::extensions()) s.insert(ext);
    s.insert("ipsw");
    return s;
}

// Expects the lower-case name from buildFolderNames(); a name without its own rule, such as
// ".tox", falls under the general project rule.
std::string ruleID(std::string_view forBuildFolder) {
    if (forBuildFolder == "node_modules") return "node.modules";
    if (forBuildFolder == "deriveddata") return "xcode.derived-data";
    return "projects.builds";
}

// The text before the first star must begin the name, the text after the last must end it, and
// pieces in between must occur in order. Pattern "*devicesupport" splits into an empty piece and
// "devicesupport", so "ios devicesupport" matches. Without a star the two must be equal.
bool glob(std::string_view pattern, std::string_view name) {
    if (pattern.find('*') == std::string_view::npos) return pattern == name;
    std::vector<std::string_view> pieces;
    size_t start = 0;
    while (true) {
        const size_t star = pattern.find('*', start);
        if (star == std::string_view::npos) {
            pieces.push_back(pattern.substr(start));
            break;
        }
        pieces.push_back(pattern.substr(start, star - start));
        start = star + 1;
    }
    std::string_view rest = name;
    if (!Text::startsWith(rest, pieces.front())) return false;
    // Matched text is removed so that pieces cannot overlap: "ab*ba" against "aba" leaves "a",
    // which does not end in "ba", and the match fails.
    rest.remove_prefix(pieces.front().size());
    for (size_t i = 1; i + 1 < pieces.size(); ++i) {
        // Taking the first occurrence is enough, because it leaves the most text for the pieces
        // that follow.
        const size_t found = rest.find(pieces[i]);
        if (found == std::string_view::npos) return false;
        rest.remove_prefix(found + pieces[i].size());
    }
    return pieces.back().empty() || Text::endsWith(rest, pieces.back());
}

std::optional<RuleMatch> placeMatch(const PathParts& parts) {
    // A copy, because the volume prefix may be cut off below while the caller's parts stay
    // unchanged.
    std::vector<std::string> comps = parts.lower;
    const std::vector<PlaceRule>* table = &systemRules();
    if (parts.inHome) {
        // Cloud-synced folders hold the user's own files, whatever their place.
        if (comps.size() >= 2 && comps[0] == "library" && (comps[1] == "mobile documents" || comps[1] == "cloudstorage"))
            return std::nullopt;
        table = &homeRules();
    } else if (comps.size() >= 3 && comps[0] == "volumes") {
        table = &driveRules();
        // Drops "volumes" and the drive's name, so "volumes/disk/backups.backupdb/x" is compared
        // from "backups.backupdb" on. At least three components are required, so the top of a
        // drive itself is looked up in the system table instead.
        comps.erase(comps.begin(), comps.begin() + 2);
    }
    const PlaceRule* best = nullptr;
    for (const auto& r : *table) {
        const size_t length = r.pattern.size();
        // A rule covers its folder and everything below, so its pattern may be shorter than the
        // path but not longer, which also keeps comps[i] in range. Only a strictly longer pattern
        // replaces the best one: for "library/caches/pip/http" the row with three elements beats
        // "Library/Caches" with two, and among equals the earlier row stays.
        if (length == 0 || length > comps.size() || (best && length <= best->pattern.size())) continue;
        bool matches = true;
        for (size_t i = 0; i < length && matches; ++i) matches = glob(r.pattern[i], comps[i]);
        if (matches) best = &r;
    }
    if (best) return RuleMatch{best->kind, best->strength, best->rule};
    // Reached only when no home rule fits, so it never overrides a table row. It also applies to a
    // hidden file directly in the home folder. The length test leaves out a bare ".".
    if (parts.inHome && !comps.empty() && Text::startsWith(comps[0], ".") && Text::characterCount(comps[0]) >= 2) {
        if (comps[0] == ".trash") return std::nullopt;
        return RuleMatch{K::appData, S::area, "hidden folder"};
    }
    return std::nullopt;
}

// Looks from the outermost component inwards, so the outer of two nested packages decides. For the
// file "app.xcarchive/info.plist" the first component gives build output, whatever the file itself
// is.
std::optional<RuleMatch> packageMatch(const PathParts& parts) {
    // A file's own name is left out, because only folders can be packages; its extension is judged
    // by fileTypeMatch(). The empty test keeps size() - 1 from wrapping round to a huge count.
    const size_t count = parts.isFolder || parts.lower.empty() ? parts.lower.size() : parts.lower.size() - 1;
    for (size_t i = 0; i < count; ++i) {
        const std::string ext = afterLastDot(parts.lower[i]);
        if (ext.empty()) continue;
        if (SpaceExplorerNames::appLibraryExtensions().contains(ext)) return RuleMatch{K::appData, S::specific, "app library"};
        if (machineExtensions().contains(ext)) return RuleMatch{K::appData, S::specific, "virtual machine"};
        if (ext == "xcarchive") return RuleMatch{K::buildOutput, S::specific, "xcode.archives"};
    }
    return std::nullopt;
}

std::optional<RuleMatch> fileTypeMatch(const PathParts& parts) {
    if (parts.isFolder) {
        // The only folder judged by type is an app whose name starts with "install "; other
        // folders depend on place, package or build folder.
        if (parts.ext == "app" && Text::startsWith(parts.name(), "install "))
            return RuleMatch{K::installer, S::fileType, "installer app"};
        return std::nullopt;
    }
    if (parts.ext.empty()) return std::nullopt;
    // Specific strength, unlike the results below, so RuleMatch::source() reports the rules and
    // not the file type.
    if (machineFileExtensions().contains(parts.ext)) return RuleMatch{K::appData, S::specific, "virtual machine"};
    if (installerExtensions().contains(parts.ext)) return RuleMatch{K::installer, S::fileType, "installer file"};
    // Needs both extensions, as in "tool.app.zip". It must come before the type lookup, which
    // receives only "zip" and cannot tell a packed app from another archive.
    if (parts.ext == "zip" && parts.doubleExtension == "app") return RuleMatch{K::installer, S::fileType, "installer file"};
    if (const auto found = extensionKinds().find(parts.ext); found != extensionKinds().end())
        return RuleMatch{found->second, S::fileType, "file extension"};
    if (const auto kind = typeKind(parts.ext)) return RuleMatch{*kind, S::fileType, "file type"};
    return std::nullopt;
}

std::optional<PathKind> typeKind(const std::string& ext) {
    if (vagueExtensions().contains(ext)) return std::nullopt;
    if (const auto stored = cached(typeKinds(), ext)) return *stored;
    using F = platform::UniformTypes::Family;
    std::optional<PathKind> kind;
    // An extension unknown to the platform leaves the kind empty, and that answer is cached as
    // well.
    if (const auto families = platform::UniformTypes::conformances(ext)) {
        const auto is = [&](F f) { return families->contains(f); };
        // An extension may belong to several families and the first branch that fits wins: one
        // that is both log and text becomes a log, and one that is both image and text becomes
        // media.
        if (is(F::log)) kind = K::log;
        else if (is(F::diskImage)) kind = K::installer;
        else if (is(F::archive)) kind = K::archive;
        else if (is(F::movie) || is(F::audio) || is(F::image)) kind = K::media;
        else if (is(F::pdf) || is(F::presentation) || is(F::spreadsheet) || is(F::compositeContent) || is(F::text) ||
                 is(F::rtf) || is(F::epub))
            kind = K::document;
    }
    // The lock is not held during the platform lookup, so two threads may both resolve a new
    // extension; the later one just stores its answer over the first.
    typeKinds().withLock([&](auto& map) { map[ext] = kind; });
    return kind;
}

// The outermost build folder names the rule: "app/node_modules/x/.build" is reported as
// node.modules, not as projects.builds. The last component is tested too, so the build folder
// itself matches along with its contents.
std::optional<RuleMatch> artifactMatch(const PathParts& parts) {
    for (size_t i = 0; i < parts.lower.size(); ++i) {
        const std::string& element = parts.lower[i];
        if (buildFolderNames().contains(element)) return RuleMatch{K::buildOutput, S::specific, ruleID(element)};
        // The user's own ~/.gradle is the tool's home, not a project's build folder.
        if (element == ".gradle" && !(i == 0 && parts.inHome))
            return RuleMatch{K::buildOutput, S::specific, "projects.builds"};
    }
    return std::nullopt;
}

std::optional<RuleMatch> match(const PathParts& parts) {
    // Comes first so that the inside of a package keeps the package's kind: a log within an
    // .xcarchive stays build output.
    if (auto package = packageMatch(parts)) return package;
    const auto place = placeMatch(parts);
    const auto file = fileTypeMatch(parts);
    // A log, backup, installer or archive normally keeps its own kind, even inside a build folder:
    // "node_modules/x/old.bak" outside any known place is a backup.
    if (file && placeIndependentKinds().contains(file->kind)) {
        if (!place) return file;
        // In a specific cache, installers and archives are just cached downloads:
        // "Library/Caches/pip/x.7z" stays cache. Logs and backups there still keep their own kind,
        // so "x.bak" in the same folder is a backup.
        const bool specificCache = place->kind == K::cache && place->strength == S::specific;
        if (!specificCache) return file;
        if (file->kind == K::log || file->kind == K::backup) return file;
        return place;
    }
    if (place) {
        // A specific place is final, so a node_modules folder in "Library/Caches/pip" is still
        // cache. An area gives way to a build folder, which makes ".m2/x/node_modules" build
        // output, and otherwise supplies the kind itself.
        if (place->strength == S::specific) return place;
        if (auto artifact = artifactMatch(parts)) return artifact;
        return place;
    }
    // The build folder goes ahead of the file type, so a picture inside node_modules is build
    // output and not media.
    if (auto artifact = artifactMatch(parts)) return artifact;
    return file;
}

std::optional<RuleMatch> match(const PathSample& sample, std::string_view home) { return match(PathParts(sample, home)); }

std::optional<PathKind> kind(std::string_view ofFileNamed) {
    // Treats the name as a file and asks only about its type, so neither places nor packages
    // influence the result.
    const PathParts parts(PathSample(std::string(ofFileNamed), false), "/");
    if (parts.ext.empty()) return std::nullopt;
    // Both extensions belong in the key: "tool.app.zip" and "tool.tar.zip" end alike but can have
    // different kinds, and a key of "zip" alone would return whichever was stored first.
    const std::string key = parts.doubleExtension + "." + parts.ext;
    if (const auto stored = cached(fileKinds(), key)) return *stored;
    std::optional<PathKind> kind;
    if (const auto m = fileTypeMatch(parts)) kind = m->kind;
    fileKinds().withLock([&](auto& map) { map[key] = kind; });
    return kind;
}

}  // namespace KnownPlaces

}  // namespace tesset
