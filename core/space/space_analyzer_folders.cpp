/*
 * Decides which folders the space walks leave out, and picks out folders that need their own
 * treatment. Fixed tables of paths, joined to the home folder where they are relative, are
 * combined with the policy's folders and turned into one FolderSkip. outermost and isInside
 * compare places by ProtectionPolicy::key rather than by raw text, so two spellings with one key
 * count as one place. The tables are function-local statics built on the first call, so the
 * references handed out stay valid afterwards.
 */
#include "core/space/space_analyzer.h"

#include "core/foundation/file_system.h"
#include "core/foundation/paths.h"
#include "core/foundation/size_cache.h"
#include "core/foundation/text.h"

#include <algorithm>

namespace tesset {

namespace fs = std::filesystem;

std::vector<fs::path> SpaceAnalyzer::homeFoldersSkipped() const {
    std::vector<fs::path> folders;
    // Entries of the table must not begin with a slash: joining an absolute path would drop home
    // and give the entry alone.
    for (const auto& relative : personalDataHomeRelative()) folders.push_back(home / relative);
    for (const auto& never : policy.foldersNeverEntered()) folders.push_back(never);
    return folders;
}

FolderSkip SpaceAnalyzer::homeSkip() const {
    std::vector<fs::path> folders = homeFoldersSkipped();
    folders.insert(folders.end(), applicationFolders.begin(), applicationFolders.end());
    std::vector<FolderSkip::Rule> rules;
    // The rule goes by name prefix, so Apple's folders directly in these parents need no entry of
    // their own in the list.
    for (const auto& parent : appleFolderParents()) rules.emplace_back(home / parent, "com.apple.");
    return FolderSkip(folders, std::move(rules));
}

const std::vector<std::string>& SpaceAnalyzer::protectedFolderNames() {
    static const std::vector<std::string> names{"Desktop", "Documents", "Downloads", "Movies",
                                                "Music",   "Pictures",  "Public",    "iCloud Drive"};
    return names;
}

std::optional<fs::path> SpaceAnalyzer::findUserTemporaryFolder() {
    // Only macOS keeps a per-user temporary folder under /private/var/folders.
    return std::nullopt;
}

std::optional<fs::path> SpaceAnalyzer::userTemporaryFolderFrom(std::string_view temporaryDirectory) {
    if (temporaryDirectory.empty()) return std::nullopt;
    // On macOS /var is a link to /private/var, and the prefix test below accepts only the /private
    // form, so the path is made canonical first.
    const std::string canonical = SizeCache::canonicalPath(fs::path(std::string(temporaryDirectory)));
    const std::string folder = Paths::parent(Paths::standardized(canonical));
    if (!folder.starts_with("/private/var/folders/")) return std::nullopt;
    // /private/var/folders/ab/cd/T has the parent /private/var/folders/ab/cd, which counts 6 with
    // the root and passes; /private/var/folders/ab counts 5 and is refused as too high up.
    size_t components = 1;  // the root
    for (const auto& piece : fs::path(folder)) {
        if (piece != "/" && !piece.empty()) ++components;
    }
    if (components <= 5) return std::nullopt;
    return fs::path(folder);
}

std::vector<std::string> SpaceAnalyzer::cloudFolderNames(const fs::path& home) {
    std::vector<std::string> names;
    for (const auto& name : FileSystem::childNames(home)) {
        // Only the comparison uses the folded name, so the prefixes must be in folded form too.
        const std::string folded = Text::foldKey(name);
        for (const auto& prefix : ProtectionPolicy::cloudFolderPrefixes()) {
            if (folded.starts_with(prefix)) {
                names.push_back(name);
                // Going on would list the name twice when two prefixes fit it.
                break;
            }
        }
    }
    return names;
}

// The first pass drops repeated keys and keeps the first spelling; the second drops what lies
// inside another entry. For /a/b, /a, /a the first leaves /a/b and /a, the second only /a. Both
// passes compare entries pairwise, which suits short lists.
std::vector<fs::path> SpaceAnalyzer::outermost(const std::vector<fs::path>& urls) {
    std::vector<fs::path> unique;
    std::vector<std::string> keys;
    for (const auto& url : urls) {
        std::string k = ProtectionPolicy::key(url);
        if (std::find(keys.begin(), keys.end(), k) != keys.end()) continue;
        keys.push_back(std::move(k));
        unique.push_back(url);
    }
    std::vector<fs::path> out;
    for (size_t i = 0; i < unique.size(); ++i) {
        bool inside = false;
        for (size_t j = 0; j < unique.size() && !inside; ++j) {
            if (i != j && ProtectionPolicy::isInsideKey(keys[i], keys[j])) inside = true;
        }
        if (!inside) out.push_back(unique[i]);
    }
    return out;
}

bool SpaceAnalyzer::isInside(const fs::path& url, const FolderSkip& skip, const fs::path& below) {
    const std::string belowKey = ProtectionPolicy::key(below);
    // An empty or relative path is taken as it stands; an empty one never enters the loop and
    // gives false.
    std::string current = url.native().empty() || url.native().front() != '/' ? url.native()
                                                                              : Paths::standardized(url.native());
    while (current.size() > 1) {
        // Tested before the skip, so the climb ends at the boundary: a rule that matches `below`
        // itself or a folder above it has no say, and a path outside `below` is false at once.
        if (!ProtectionPolicy::isInsideKey(ProtectionPolicy::key(current), belowKey)) return false;
        // The canonical path is tried as well, so a folder reached by another spelling still meets
        // a rule that names its real place.
        if (skip.skips(current) || skip.skips(SizeCache::canonicalPath(current))) return true;
        current = Paths::parent(current);
    }
    return false;
}

// Folders in Library/Caches are named one by one because the "com.apple." rule of homeSkip doesn't
// reach there. Some names that the rule does cover are listed too, since homeFoldersSkipped
// returns this list without the rule.
const std::vector<std::string>& SpaceAnalyzer::personalDataHomeRelative() {
    static const std::vector<std::string> folders{
        "Library/Containers",
        "Library/Group Containers",
        "Library/Daemon Containers",
        "Library/Calendars",
        "Library/Reminders",
        "Library/Application Support/AddressBook",
        "Library/Safari",
        "Library/Cookies",
        "Library/HomeKit",
        "Library/Suggestions",
        "Library/Biome",
        "Library/Metadata/CoreSpotlight",
        "Library/IdentityServices",
        "Library/Accounts",
        "Library/PersonalizationPortrait",
        "Library/Assistant",
        "Library/Sharing",
        "Library/Application Support/CallHistoryDB",
        "Library/Application Support/CallHistoryTransactions",
        "Library/Application Support/com.apple.TCC",
        "Library/Application Support/Knowledge",
        "Library/Application Support/FaceTime",
        "Library/Application Support/com.apple.sharedfilelist",
        "Library/Application Support/CloudDocs",
        "Library/Application Support/FileProvider",
        "Library/Autosave Information",
        "Library/Metadata",
        "Library/Shortcuts",
        "Library/Weather",
        "Library/DoNotDisturb",
        "Library/StatusKit",
        "Library/Trial",
        "Library/ContainerManager",
        "Library/AppleMediaServices",
        "Library/IntelligencePlatform",
        "Library/DuetExpertCenter",
        "Library/CoreFollowUp",
        "Library/Application Support/DifferentialPrivacy",
        "Library/Caches/com.apple.Safari",
        "Library/Caches/com.apple.Safari.SafeBrowsing",
        "Library/Caches/com.apple.HomeKit",
        "Library/Caches/com.apple.homed",
        "Library/Caches/CloudKit",
        "Library/Caches/FamilyCircle",
        "Library/Caches/familycircled",
        "Library/Caches/com.apple.ap.adprivacyd",
        "Library/Caches/com.apple.containermanagerd",
    };
    return folders;
}

// These are absolute and used without home in front: /Library here is the computer's, not the
// user's.
const std::vector<std::string>& SpaceAnalyzer::sharedFoldersSkipped() {
    static const std::vector<std::string> folders{
        "/Library/Application Support/com.apple.TCC",
        "/Library/Trial",
        "/Library/Bluetooth",
        "/Library/Keychains",
        "/Library/User Template",
        "/Library/Caches/com.apple.aned",
        "/Library/Caches/com.apple.aneuserd",
        "/Library/Caches/com.apple.amsengagementd.classicdatavault",
    };
    return folders;
}

// Both levels are listed because a rule covers only the folders directly in its parent.
const std::vector<std::string>& SpaceAnalyzer::appleFolderParents() {
    static const std::vector<std::string> folders{"Library", "Library/Application Support"};
    return folders;
}

}  // namespace tesset
