/*
 * Builds the rows for big data stores that are shown as totals, plus movable cache rows for apps.
 * The entries function goes in a fixed order: the store table, then app containers grouped by
 * owner, then one row for what belongs to macOS. The store pass records its folders as claimed,
 * and the container pass skips those, so a container isn't counted under a store and again under
 * an app. Folders the user protected are kept out of the total rows, and a cache item has to pass
 * the policy's own check and a search for app data before it is offered.
 */
#include "core/space/other_data.h"

#include "core/foundation/file_system.h"
#include "core/foundation/other_data_names.h"
#include "core/foundation/text.h"
#include "core/moving/tree_probe.h"
#include "core/scan/app_cache_rule.h"
#include "core/space/space_analyzer.h"

#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <map>
#include <set>

namespace tesset::OtherData {

namespace {

namespace fs = std::filesystem;

const char* const kTotalOnly = "Only its total is shown. Mivane doesn't list what's inside.";

// Not at or inside a folder the user set to never touch.
struct Allowance {
    // Stored as ProtectionPolicy keys. A folder must be turned into a key the same way before it
    // is compared with these, which the path overload does.
    std::vector<std::string> protectedKeys;
    explicit Allowance(const ProtectionPolicy& policy) {
        for (const auto& folder : policy.userProtected()) protectedKeys.push_back(ProtectionPolicy::key(folder));
    }
    bool allows(const fs::path& url) const { return allows(ProtectionPolicy::key(url)); }
    // With no protected folders none_of is true, so everything is allowed.
    bool allows(const std::string& key) const {
        return std::none_of(protectedKeys.begin(), protectedKeys.end(), [&](const std::string& folder) {
            return key == folder || ProtectionPolicy::isInsideKey(key, folder);
        });
    }
};

// The list must not be empty, as its first folder becomes the row's own location. That folder is
// read before the list is moved into alsoMeasures, which holds the whole list, the first one
// included.
ExplorerEntry totalOnlyRow(std::string fixedID, std::vector<fs::path> urls, std::string name) {
    ExplorerEntry row(urls.front(), std::move(name), ExplorerEntry::Kind::package, std::nullopt,
                      ExplorerEntry::Access::open(), std::nullopt, kTotalOnly);
    row.fixedID = std::move(fixedID);
    row.alsoMeasures = std::move(urls);
    return row;
}

// Containers whose titles match when lower-cased, to be shown as one row. The app stays empty when
// no installed app owns the name, and such a group gets no cache row.
struct Group {
    std::string title;
    std::vector<fs::path> urls;
    std::optional<InstalledApp> app;
};

// The caches folder of a container: its data's, else its own; absent when neither is a folder.
std::optional<fs::path> cachesFolder(const fs::path& container) {
    if (FileSystem::isFolder(container / "Data/Library/Caches")) return container / "Data/Library/Caches";
    if (FileSystem::isFolder(container / "Library/Caches")) return container / "Library/Caches";
    return std::nullopt;
}

// Whether an entry of a caches folder may be offered for moving. The checks on the entry itself
// come first and the walk through its whole tree last, so most of the cost is avoided for entries
// already refused.
bool isCacheItem(const fs::path& item, const ProtectionPolicy& policy) {
    const auto status = FileSystem::status(item);
    if (!status || S_ISLNK(status->st_mode)) return false;
    if (ProtectionPolicy::appDataFolderNames().contains(Text::lowercased(item.filename().native()))) return false;
    if (!policy.checkPicked(item).isAllowed()) return false;
    // The answer has three states, and an absent value doesn't equal false. An entry whose walk
    // can't start or takes longer than two seconds is therefore refused, just like one where app
    // data was found.
    return holdsAppData(item, std::chrono::system_clock::now() + std::chrono::seconds(2)) == false;
}

// Accepts exactly ten characters, counted as code points and not bytes, where each is uppercase or
// has a numeric type: "AB12CD34EF" passes, "Ab12CD34EF" doesn't.
bool isTeamIdentifier(std::string_view piece) {
    int32_t i = 0;
    int count = 0;
    const auto length = static_cast<int32_t>(piece.size());
    while (i < length) {
        UChar32 c = 0;
        // Moves i past one character, so the loop always advances, and gives a negative value for
        // malformed UTF-8, which fails the whole name.
        U8_NEXT(reinterpret_cast<const uint8_t*>(piece.data()), i, length, c);
        if (c < 0) return false;
        const bool upper = u_hasBinaryProperty(c, UCHAR_UPPERCASE);
        const bool numeric = u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
        if (!upper && !numeric) return false;
        ++count;
    }
    return count == 10;
}

}  // namespace

// Table order is row order. The id goes into the row's fixedID, so renaming one changes the row's
// identity, and "cloud" is also matched by name in entries.
const std::vector<Store>& stores() {
    static const std::vector<Store> all{
        {"mail", "Mail", {"Library/Mail", "Library/Containers/com.apple.mail", "Library/Group Containers/group.com.apple.mail"}},
        {"messages", "Messages", {"Library/Messages", "Library/Containers/com.apple.MobileSMS"}},
        {"photos", "Photos' own data", {"Library/Photos"}},
        {"backups", "iPhone and iPad backups", {"Library/Application Support/MobileSync"}},
        {"icloud", "iCloud Drive on this Mac",
         {"Library/Mobile Documents", "iCloud Drive", "Library/Application Support/CloudDocs"}},
        {"cloud", "Other cloud drives on this Mac",
         {"Library/CloudStorage", "Library/Application Support/FileProvider", "Library/Application Support/Google/DriveFS"}},
        {"vms", "Virtual machines", {"Parallels", "VirtualBox VMs", "Library/Containers/com.utmapp.UTM"}},
        {"docker", "Docker's data", {"Library/Containers/com.docker.docker"}},
        {"trash", "Your Trash", {".Trash"}},
        {"ai", "AI tools' memory",
         {".claude", ".claude.json", ".codex", ".gemini", ".continue", ".codeium", ".kiro", ".aider", ".copilot",
          ".cline", ".cursor/rules", ".cursor/projects", ".cursor/chats", ".cursor/commands", ".cursor/mcp.json",
          "Library/Application Support/Claude", "Library/Application Support/Cursor",
          "Library/Application Support/Windsurf"}},
    };
    return all;
}

const std::vector<std::string>& neverWalked() { return OtherDataNames::neverWalked(); }

// Splits at the dots, drops the leading parts and joins the rest: "group.AB12CD34EF.example.notes"
// becomes "example.notes". A name that is just "group" comes back empty.
std::string bareName(std::string_view name) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        const size_t dot = name.find('.', start);
        parts.emplace_back(name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    if (!parts.empty() && Text::lowercased(parts.front()) == "group") parts.erase(parts.begin());
    // Runs after "group" is gone, since the identifier follows it in such names. A "group" behind
    // an identifier stays: "AB12CD34EF.group.x" gives "group.x". The size test keeps a name that
    // consists of nothing but an identifier.
    if (parts.size() > 1 && isTeamIdentifier(parts.front())) parts.erase(parts.begin());
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += '.';
        out += parts[i];
    }
    return out;
}

bool isApple(std::string_view name) {
    // The search for ".com.apple." catches names with something in front, such as
    // "AB12CD34EF.com.apple.notes". Its leading dot keeps "xcom.apple.notes" from matching.
    const std::string lower = Text::lowercased(name);
    return lower.starts_with("com.apple.") || lower.starts_with("group.com.apple.") ||
           lower.find(".com.apple.") != std::string::npos;
}

std::optional<bool> holdsAppData(const fs::path& url, std::chrono::system_clock::time_point deadline) {
    return TreeProbe::anyEntry(url, deadline, [](std::string_view path) {
        while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
        // Trailing slashes are gone by now; with one left, the part after the last slash would be
        // empty and match no folder name.
        const size_t slash = path.rfind('/');
        const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
        return ProtectionPolicy::appDataFolderNames().contains(Text::lowercased(last));
    });
}

std::vector<ExplorerEntry> entries(const fs::path& home, const ProtectionPolicy& policy,
                                   const std::vector<InstalledApp>& apps) {
    const Allowance allowance(policy);
    std::vector<ExplorerEntry> rows;

    // A store claims its folders whether they exist or not, so they land in no app group.
    std::set<std::string> claimed;
    for (const auto& store : stores()) {
        std::vector<fs::path> found;
        for (const auto& relative : store.folders) {
            const fs::path url = home / relative;
            claimed.insert(ProtectionPolicy::key(url));
            if (FileSystem::isFolder(url) && allowance.allows(url)) found.push_back(url);
        }
        // These names are looked up in the home folder at run time, so the row can appear even
        // when none of the table's cloud folders exist.
        if (store.id == "cloud") {
            for (const auto& name : SpaceAnalyzer::cloudFolderNames(home))
                if (allowance.allows(home / name)) found.push_back(home / name);
        }
        if (!found.empty()) rows.push_back(totalOnlyRow("store:" + store.id, std::move(found), store.title));
    }

    const AppCacheRule::AppIndex owners = AppCacheRule::index(apps, false);
    std::vector<fs::path> appleFolders;
    std::map<std::string, Group> groups;  // by lower-cased title: a stable order
    for (const char* parent : {"Library/Containers", "Library/Group Containers"}) {
        for (const auto& name : FileSystem::childNames(home / parent)) {
            const fs::path child = home / parent / name;
            if (!FileSystem::isFolder(child)) continue;
            const std::string k = ProtectionPolicy::key(child);
            if (claimed.contains(k) || !allowance.allows(k)) continue;
            // Apple's containers are set aside before any grouping and end up in the macOS row at
            // the end, not in a row per app.
            if (isApple(name)) {
                appleFolders.push_back(child);
                continue;
            }
            const std::string bare = bareName(name);
            auto app = AppCacheRule::owner(bare, owners);
            std::string title = app ? app->name : bare;
            // The first container with a given title fixes the group's spelling and owner; later
            // ones just add their folder. With "Notes" and then "notes", one row titled "Notes"
            // covers both. The title has to be taken from the app before the app is moved into the
            // group.
            auto [group, added] = groups.try_emplace(Text::lowercased(title), Group{title, {}, std::move(app)});
            group->second.urls.push_back(child);
        }
    }

    for (const auto& [key, group] : groups) {
        if (group.urls.empty()) continue;
        ExplorerEntry data = totalOnlyRow("app:" + key, group.urls, group.title);
        data.isAppData = group.app.has_value();
        rows.push_back(std::move(data));
        if (!group.app) continue;

        std::vector<fs::path> items;
        std::optional<fs::path> firstCaches;
        for (const auto& container : group.urls) {
            const auto caches = cachesFolder(container);
            if (!caches) continue;
            for (const auto& item : FileSystem::children(*caches)) {
                if (!isCacheItem(item, policy)) continue;
                // Set when the first item passes, not when the first caches folder is found, so it
                // has a value whenever items isn't empty. The row below relies on that.
                if (!firstCaches) firstCaches = caches;
                items.push_back(item);
            }
        }
        if (items.empty()) continue;
        ExplorerEntry cache(*firstCaches, group.title + " cache", ExplorerEntry::Kind::package, std::nullopt,
                            ExplorerEntry::Access::open(), std::nullopt, std::nullopt);
        cache.fixedID = "cache:" + key;
        cache.alsoMeasures = items;
        cache.moveURLs = items;
        // These items lie inside the containers of the app row pushed just before, so adding both
        // rows' sizes would count the same bytes twice.
        cache.countedElsewhere = true;
        if (group.app->executable) cache.waitsFor = std::vector<std::string>{*group.app->executable};
        cache.cacheOf = group.title;
        rows.push_back(std::move(cache));
    }

    // What macOS keeps: Apple's containers, the personal-data folders and Apple's own Library folders.
    static const std::set<std::string> elsewhere{"Library/Containers", "Library/Group Containers",
                                                 "Library/Application Support/CloudDocs",
                                                 "Library/Application Support/FileProvider"};
    std::vector<fs::path> personal;
    for (const auto& relative : SpaceAnalyzer::personalDataHomeRelative()) {
        // Already dealt with: the two container parents were gone through above, and the other two
        // folders belong to the iCloud and cloud stores.
        if (elsewhere.contains(relative)) continue;
        const fs::path url = home / relative;
        if (FileSystem::isFolder(url) && allowance.allows(url)) personal.push_back(url);
    }
    std::vector<fs::path> ownFolders;
    for (const auto& parent : SpaceAnalyzer::appleFolderParents()) {
        for (const auto& name : FileSystem::childNames(home / parent)) {
            if (!Text::lowercased(name).starts_with("com.apple.")) continue;
            const fs::path url = home / parent / name;
            // A folder can be both a personal-data folder and named com.apple.*, and it must not
            // be listed a second time.
            if (!FileSystem::isFolder(url) || std::find(personal.begin(), personal.end(), url) != personal.end()) continue;
            if (allowance.allows(url)) ownFolders.push_back(url);
        }
    }
    std::vector<fs::path> macos = appleFolders;
    macos.insert(macos.end(), personal.begin(), personal.end());
    macos.insert(macos.end(), ownFolders.begin(), ownFolders.end());
    // The three lists can hold a folder and another one inside it. Keeping just the outer one
    // stops the inner bytes from being measured twice.
    macos = SpaceAnalyzer::outermost(macos);
    if (!macos.empty())
        rows.push_back(totalOnlyRow("store:macos", std::move(macos), "macOS's own apps and what it keeps about you"));
    return rows;
}

}  // namespace tesset::OtherData
