/*
 * Looks in a home folder's Library for what apps leave there, from two directions. find() starts
 * from one app and tries places named after its bundle identifier or its name; orphans() starts
 * from entries on disk and keeps those whose dotted names match no installed app. Both test the
 * name, the kind of entry and the protection policy before measuring a candidate, since measuring
 * walks its whole tree. item() turns one result into a cleanup item, and the band decides its
 * wording and whether it is said to come back by itself.
 */
#include "core/finders/app_leftovers.h"

#include "core/finders/declutter.h"
#include "core/foundation/bulk_walk.h"
#include "core/foundation/display_texts.h"
#include "core/foundation/file_system.h"
#include "core/foundation/paths.h"
#include "core/foundation/protection_policy.h"
#include "core/foundation/text.h"
#include "platform/app_registry.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <map>
#include <sys/stat.h>

namespace tesset {

namespace AppLeftoverBands {

const std::vector<AppLeftover::Band>& all() {
    static const std::vector<AppLeftover::Band> bands{AppLeftover::Band::rebuilds, AppLeftover::Band::settings,
                                                      AppLeftover::Band::data};
    return bands;
}

// The range is checked first because the cast itself accepts any number: -1 and 3 give nothing.
std::optional<AppLeftover::Band> fromRawValue(int raw) {
    if (raw < 0 || raw > 2) return std::nullopt;
    return static_cast<AppLeftover::Band>(raw);
}

std::string title(AppLeftover::Band band) {
    switch (band) {
        case AppLeftover::Band::rebuilds: return "It makes these again";
        case AppLeftover::Band::settings: return "Your settings and sign-ins";
        case AppLeftover::Band::data: break;
    }
    // Reached for the data band, and also for a value outside the enum, which so gets the most
    // cautious wording.
    return "May hold your own work";
}

}  // namespace AppLeftoverBands

namespace AppLeftovers {

namespace {

using Band = AppLeftover::Band;

// A place relative to the Library: the folder it must lie directly in, and its name there.
struct Place {
    std::string folder;
    std::string name;
    std::string title;
    Band band;
};

bool isIdentifierByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// The pieces are views into `text`, which must outlive them; orphans() also relies on this to
// rebuild prefixes. Empty pieces are kept, so "a..b" gives "a", "" and "b", and an empty text
// gives one empty piece.
std::vector<std::string_view> piecesOf(std::string_view text) {
    std::vector<std::string_view> pieces;
    size_t start = 0;
    while (true) {
        const size_t dot = text.find('.', start);
        pieces.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) return pieces;
        start = dot + 1;
    }
}

// Letters and digits of any script, "-" and "_".
bool isOrphanPiece(std::string_view piece) {
    const auto keep = [](char32_t c) {
        const auto u = static_cast<UChar32>(c);
        return c == '-' || c == '_' || u_isalpha(u) || u_isdigit(u);
    };
    return !piece.empty() && Text::leadingRun(piece, keep) == piece.size();
}

const std::set<std::string>& topLevelNames() {
    static const std::set<std::string> names{"com", "org", "net", "io", "app", "co", "de", "uk", "me", "ai",
                                             "dev", "tv", "us", "fr", "jp", "ca", "ch", "se", "nl"};
    return names;
}

int64_t freeableBytes(const std::filesystem::path& url) {
    BulkWalk walk;
    walk.clonesAware = true;
    return walk.run(url).freeableBytes;
}

}  // namespace

// Names too general to tie a folder to one app. Entries must be lower case, as find() lowers the
// app's name before the lookup.
const std::set<std::string>& sharedNames() {
    static const std::set<std::string> names{"adobe", "apple", "google", "microsoft", "mozilla",
                                             "steam", "oracle", "java", "app",       "application",
                                             "support", "data", "cache", "caches",   "logs"};
    return names;
}

// "com.example.tool" passes. "tool" has too few pieces, and "../x" fails on its empty first piece.
// Since empty pieces are refused in the loop, front().front() below has a character to read.
bool isSafeIdentifier(std::string_view identifier) {
    const auto pieces = piecesOf(identifier);
    if (pieces.size() < 2) return false;
    for (auto piece : pieces) {
        if (piece.empty() || !std::all_of(piece.begin(), piece.end(), isIdentifierByte)) return false;
    }
    const char first = pieces.front().front();
    return first != '_' && first != '-';
}

// Returns an empty list when the app has another copy, which could still be using the same files,
// and for Apple's own apps. Names are tried as exact paths, so a place that doesn't exist simply
// drops out at the status check.
std::vector<AppLeftover> find(const AppUsage& usage, const std::filesystem::path& home,
                              const ProtectionPolicy& policy, bool canLookInContainers) {
    std::vector<AppLeftover> found;
    const auto& identifier = usage.app.bundleIdentifier;
    // The identifier comes from the app's own Info.plist: one that isn't plain dotted pieces could
    // name a place outside the Library folder it is appended to.
    if (usage.hasAnotherCopy || usage.source == AppUsage::Source::apple || !identifier ||
        !isSafeIdentifier(*identifier) || Text::startsWith(Text::lowercased(*identifier), "com.apple."))
        return found;
    const std::string& id = *identifier;
    const std::string& name = usage.app.name;
    const std::filesystem::path library = home / "Library";

    std::vector<Place> places{
        {"Caches", id, "Cache", Band::rebuilds},
        {"Logs", id, "Logs", Band::rebuilds},
        {"Saved Application State", id + ".savedState", "Window positions", Band::rebuilds},
        {"Preferences", id + ".plist", "Settings", Band::settings},
        {"HTTPStorages", id, "Sign-ins and cookies", Band::settings},
        {"WebKit", id, "Web pages it saved", Band::settings},
        {"Application Support", id, "Its data", Band::data},
    };
    // The added dot matters: for "com.example.tool" it takes in "com.example.tool.helper" but not
    // "com.example.toolbox".
    for (const auto& entry : FileSystem::childNames(library / "Caches"))
        if (Text::startsWith(entry, id + ".")) places.push_back({"Caches", entry, "Cache", Band::rebuilds});
    // A folder named after the app is weaker evidence than one named after its identifier, so
    // shared names and names under three characters are left out.
    if (!sharedNames().contains(Text::lowercased(name)) && Text::characterCount(name) >= 3) {
        places.push_back({"Logs", name, "Logs", Band::rebuilds});
        places.push_back({"Application Support", name, "Its data", Band::data});
    }
    if (canLookInContainers) places.push_back({"Containers", id, "Its private folder", Band::data});

    std::set<std::string> seen;
    for (const auto& place : places) {
        // A name that isn't one component (an app called "..", say) would leave the intended folder.
        if (!InstalledApps::isPlainFileName(place.name)) continue;
        const std::filesystem::path folder = library / place.folder;
        const std::filesystem::path url = folder / place.name;
        if (Paths::parent(Paths::standardized(url.string())) != Paths::standardized(folder.string())) continue;
        // Two places can share a key, as when an app's name equals its identifier. The first one
        // listed wins, so it isn't reported or counted twice.
        if (!seen.insert(ProtectionPolicy::key(url)).second) continue;
        const auto info = FileSystem::status(url);
        if (!info || S_ISLNK(info->st_mode)) continue;
        if (!policy.checkPicked(url).isAllowed()) continue;
        found.push_back({url, place.title, place.band, freeableBytes(url)});
    }
    // Bands come in enum order, the largest first within each; equal sizes keep the order of
    // `places`.
    std::stable_sort(found.begin(), found.end(), [](const AppLeftover& a, const AppLeftover& b) {
        if (a.band != b.band) return a.band < b.band;
        return a.bytes > b.bytes;
    });
    return found;
}

// Covers just two folders, both in the rebuilds band, because ownership is judged by name alone.
// Entries that don't look like an identifier of three or more pieces are passed over, not
// reported.
std::vector<AppLeftover> orphans(const std::filesystem::path& home, const std::vector<InstalledApp>& installed,
                                 int64_t minimumBytes, const ProtectionPolicy& policy,
                                 const std::function<bool(const std::string&)>& knownToMacOS) {
    std::set<std::string> installedIdentifiers;
    for (const auto& app : installed)
        if (app.bundleIdentifier) installedIdentifiers.insert(Text::lowercased(*app.bundleIdentifier));

    struct Folder {
        const char* name;
        std::string_view ending;
        const char* word;
    };
    static const Folder folders[] = {{"Caches", "", "cache"},
                                     {"Saved Application State", ".savedState", "window positions"}};

    std::vector<AppLeftover> found;
    for (const auto& folder : folders) {
        const std::filesystem::path parent = home / "Library" / folder.name;
        for (const auto& entry : FileSystem::childNames(parent)) {
            if (!Text::endsWith(entry, folder.ending)) continue;
            // "org.example.tool.savedState" becomes "org.example.tool"; for Caches the ending is
            // empty and the name stays whole.
            const std::string base = entry.substr(0, entry.size() - folder.ending.size());
            const auto pieces = piecesOf(base);
            if (pieces.size() < 3) continue;
            if (!topLevelNames().contains(Text::lowercased(pieces.front()))) continue;
            if (Text::startsWith(Text::lowercased(base), "com.apple.")) continue;
            if (!std::all_of(pieces.begin(), pieces.end(), isOrphanPiece)) continue;
            bool owned = false;
            // Tries shorter and shorter prefixes, so a helper's folder counts as owned by its app:
            // "com.example.tool.helper" is tried whole, then as "com.example.tool". It stops at
            // three pieces, as "com.example" would name a vendor and not an app.
            for (size_t k = pieces.size(); k >= 3 && !owned; --k) {
                const std::string_view prefix(base.data(), pieces[k - 1].data() + pieces[k - 1].size() - base.data());
                owned = installedIdentifiers.contains(Text::lowercased(prefix));
            }
            // The system is asked last, and only about names that no installed identifier covers.
            if (owned || knownToMacOS(base)) continue;
            const std::filesystem::path url = parent / entry;
            const auto info = FileSystem::status(url);
            if (!info || !S_ISDIR(info->st_mode)) continue;
            if (!policy.checkPicked(url).isAllowed()) continue;
            const int64_t bytes = freeableBytes(url);
            if (bytes >= minimumBytes)
                found.push_back({url, base + ": " + folder.word, Band::rebuilds, bytes});
        }
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const AppLeftover& a, const AppLeftover& b) { return a.bytes > b.bytes; });
    return found;
}

// Has the shape orphans() expects for `knownToMacOS`, so it can be passed straight in.
bool macOSKnowsApp(const std::string& bundleIdentifier) { return platform::registryKnowsApp(bundleIdentifier); }

// With an app name the title reads like "Tool: window positions"; without one it stands alone,
// which suits orphans(), whose titles already carry the identifier.
CleanupItem item(const AppLeftover& leftover, const std::optional<std::string>& appName,
                 const ProtectionPolicy& policy) {
    // Both names come from disk; the sentence is built from the shown name alone.
    const std::string title =
        DisplayTexts::shownName(appName ? *appName + ": " + Text::lowercased(leftover.title) : leftover.title);
    CleanupItem made = Declutter::frame(
        "apps.leftover", leftover.url, policy, title + ". " + AppLeftoverBands::title(leftover.band) + ".",
        "Put it back from the Trash screen until the Trash is emptied.", {},
        leftover.band == AppLeftover::Band::rebuilds ? Comeback::byItself : Comeback::gone);
    // These follow frame() so that they replace whatever it put in the same fields.
    made.title = title;
    made.ecosystem = Ecosystem::apps;
    made.personalFile.reset();
    made.pickedByYou = true;
    return made;
}

}  // namespace AppLeftovers

}  // namespace tesset
