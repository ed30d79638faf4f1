/*
 * Turns a place in the explorer into the rows shown for it, each with what may be opened, what may
 * be moved and why not. entries() picks the place; for a folder it opens a ListedFolder, reads and
 * sorts the names, and listedRows() looks at them one by one, on several threads when there are
 * many. rowFor() sorts an entry into link, file, package or folder, takes its access from
 * accessByKey() and its move from decideMove(). AccessKeys is built once per listing and only read
 * after that, while a ListedFolder changes with the entry at hand, so the look must be filled
 * before rowFor() runs and no two threads may share one.
 */
#include "core/foundation/data_volume.h"
#include "core/foundation/file_system.h"
#include "core/foundation/installed_apps.h"
#include "core/foundation/parallel_work.h"
#include "core/foundation/paths.h"
#include "core/foundation/text.h"
#include "core/space/other_data.h"
#include "core/space/space_analyzer.h"
#include "core/space/space_explorer.h"
#include "platform/file_descriptor.h"
#include "platform/file_flags.h"
#include "platform/package_folder.h"
#include "platform/processors.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <iterator>
#include <memory>

namespace tesset {

namespace {

namespace fs = std::filesystem;
using Access = ExplorerEntry::Access;

const char* const kLink = "A link to somewhere else; its size is counted there.";
// This one is the reason a row can't be opened; the longer text below is the reason it can't be
// moved.
const char* const kDriveData = "macOS's own data for this drive.";
const char* const kDriveDataStays = "macOS's own data for this drive. Mivane never moves it.";
const char* const kAppLibrary = "A library an app manages, such as Photos or Music. Remove things from it in that app.";
const char* const kInRepository =
    "It's part of a git repository. Mivane moves only the build folders git ignores, from Everything found.";
const char* const kOwnApps = "Your own apps. They're listed under Apps.";
const char* const kTrash = "The Trash. What's in it is on the Trash screen.";
const char* const kHard =
    "Mivane doesn't go through this: keys, mail, messages, backups, virtual machines, AI tools' memory or what a "
    "cloud drive is still uploading. Apart from keys, it can add up a total when you ask, on the first level.";
const char* const kNeverTouch = "You set it to never touch.";
const char* const kPersonal =
    "Personal data or other apps' data. macOS asks before an app looks here, so Mivane only adds up a total, when "
    "you ask, on the first level.";
const char* const kCloud = "Synced with a cloud service. Tidy it in Finder, so your other devices stay in step.";
const char* const kSystemData = "macOS's own data, or data only an administrator can read.";

// Plain text comparison, so both sides must already be keys made by ProtectionPolicy; a raw path
// could miss its match.
bool atOrInside(std::string_view key, std::string_view folder) {
    return key == folder || ProtectionPolicy::isInsideKey(key, folder);
}

bool atOrInsideAny(std::string_view key, const std::vector<std::string>& folders) {
    return std::any_of(folders.begin(), folders.end(), [&](const std::string& f) { return atOrInside(key, f); });
}

// Keeps whole seconds and drops the nanoseconds. It always holds a value; the optional matches the
// field it fills.
std::optional<Date> secondsOf(const struct stat& st) { return Date(std::chrono::seconds(st.st_mtim.tv_sec)); }

// `folder / name` for a plain name, made as one string.
fs::path entryURL(const std::string& folder, std::string_view name) {
    std::string path;
    path.reserve(folder.size() + 1 + name.size());
    path = folder;
    // A folder that already ends in a slash gets no second one: "/" and "tmp" give "/tmp", not
    // "//tmp".
    if (!path.empty() && path.back() != '/') path += '/';
    path += name;
    return fs::path(std::move(path));
}

// Text without a slash comes back whole, and text ending in a slash gives an empty name.
std::string lastComponent(const fs::path& url) {
    const std::string path = Paths::plainPath(url);
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// The keys access(for:) compares with, made once for a whole listing.
struct SpaceExplorer::AccessKeys {
    // All of these are keys, not paths, so they can be compared directly with the key of an entry.
    std::string home, applications, trash, library, applicationSupport;
    std::vector<std::string> hard, user, personal, cloud, cleanup, defaults, shared;

    explicit AccessKeys(const SpaceExplorer& explorer) {
        // Resolves a home-relative name to a key. Most lists below go through it; the user's areas
        // and the cleanup folders arrive as keys, and the shared folders are absolute paths.
        const auto under = [&](const std::string& relative) { return ProtectionPolicy::key(explorer.home / relative); };
        home = ProtectionPolicy::key(explorer.home);
        applications = under("Applications");
        trash = under(".Trash");
        library = under("Library");
        applicationSupport = under("Library/Application Support");
        for (const auto& r : ProtectionPolicy::hardProtectedHomeRelative()) hard.push_back(under(r));
        for (const auto& area : explorer.policy.userAreas()) user.push_back(area.key);
        for (const auto& r : SpaceAnalyzer::personalDataHomeRelative()) personal.push_back(under(r));
        for (const auto& r : cloudFoldersHomeRelative()) cloud.push_back(under(r));
        cleanup = explorer.policy.cleanupKeys();
        for (const auto& r : ProtectionPolicy::defaultProtectedHomeRelative()) defaults.push_back(under(r));
        for (const auto& p : SpaceAnalyzer::sharedFoldersSkipped()) shared.push_back(ProtectionPolicy::key(p));
    }
};

// What stays the same for a folder's entries, plus two scratch fields, `look` and `location`, that
// are overwritten for each entry. Those two are why each thread needs its own copy.
struct SpaceExplorer::ListedFolder {
    std::string path;  // standardized
    std::string key;
    std::string real;  // links resolved, case kept
    RouteFolder route;
    ProtectionPolicy policy;  // judges this folder's entries only
    platform::FileDescriptor fd;
    platform::EntryLook look;  // of the entry at hand
    std::string location;      // `real`, "/" and the name of the entry at hand
    // Length of the fixed part of `location`, including its closing slash; whatever follows
    // belongs to the current entry.
    size_t locationStem = 0;

    // The same folder for another thread: its own descriptor of the one opened, its own entry at hand.
    ListedFolder(const ListedFolder& other)
        : path(other.path),
          key(other.key),
          real(other.real),
          route(other.route),
          policy(other.policy),
          fd(other.fd.ok() ? ::fcntl(other.fd.get(), F_DUPFD_CLOEXEC, 0) : -1),
          location(other.location),
          locationStem(other.locationStem) {}

    // Members are initialized in the order they are declared, and `route`, `policy` and `location`
    // are built from `path`, `key` and `real`, so those three must stay declared first. Opening
    // can fail without throwing; the caller has to check `fd.ok()`.
    ListedFolder(const fs::path& folder, const ProtectionPolicy& all)
        : path(Paths::standardized(folder.native())),
          key(ProtectionPolicy::key(folder)),
          real(Paths::resolvingLinks(folder.native())),
          route(RouteFolder::of(path)),
          policy(all.forEntriesOf(key)),
          fd(platform::openRetrying(AT_FDCWD, folder.c_str(), O_RDONLY | O_DIRECTORY)),
          location(Paths::join(real, "")),
          locationStem(location.size()) {}

    // The real place of the entry `name`, without a new string per entry.
    std::string_view locationOf(std::string_view name) {
        // Cuts off the previous name and appends the new one. With "/data/docs/" the stem is 11,
        // so after "a.txt" the name "b" gives "/data/docs/b". The returned view is good only until
        // the next call.
        location.resize(locationStem);
        location += name;
        return location;
    }
};

// Builds the full set of keys for a single answer; for many entries, make AccessKeys once and call
// accessByKey().
ExplorerEntry::Access SpaceExplorer::access(const fs::path& url) const {
    return accessByKey(ProtectionPolicy::key(url), AccessKeys(*this));
}

// The first match wins, so the order is the rule. Protected, personal and cloud places are tested
// before the cleanup folders, so choosing a folder to tidy never opens them. The cleanup folders
// come before the default-protected ones, so a choice does override those. A key that matches
// nothing is open.
ExplorerEntry::Access SpaceExplorer::accessByKey(const std::string& k, const AccessKeys& keys) const {
    if (atOrInside(k, keys.applications)) return Access::closed(kOwnApps);
    if (atOrInside(k, keys.trash)) return Access::closed(kTrash);
    if (atOrInsideAny(k, keys.hard)) return Access::closed(kHard);
    if (atOrInsideAny(k, keys.user)) return Access::closed(kNeverTouch);
    if (atOrInsideAny(k, keys.personal)) return Access::closed(kPersonal);
    if (isAppleKey(k, keys)) return Access::closed(kPersonal);
    if (atOrInsideAny(k, keys.cloud)) return Access::closed(kCloud);
    if (isCloudFolder(k, keys.home)) return Access::closed(kCloud);
    if (atOrInsideAny(k, keys.cleanup)) {
        // Only the chosen folder itself asks first; what lies inside it is open. With "/u/me/dl"
        // chosen, "/u/me/dl" asks and "/u/me/dl/x" doesn't.
        const bool chosen = std::find(keys.cleanup.begin(), keys.cleanup.end(), k) != keys.cleanup.end();
        return chosen ? Access::askFirst(true) : Access::open();
    }
    if (atOrInsideAny(k, keys.defaults)) return Access::askFirst(false);
    if (atOrInsideAny(k, keys.shared)) return Access::closed(kSystemData);
    return Access::open();
}

// Matches direct children of Library and Application Support only. For "com.apple.x/y" in Library
// the parent is "com.apple.x", so the deeper entry doesn't match here. The prefix is in lower case
// because keys are folded.
bool SpaceExplorer::isAppleKey(const std::string& k, const AccessKeys& keys) {
    const size_t slash = k.rfind('/');
    if (slash == std::string::npos) return false;
    // For an entry directly under the root the slash is at 0, and the parent must be "/" rather
    // than an empty string.
    const std::string_view parent = std::string_view(k).substr(0, slash == 0 ? 1 : slash);
    const std::string_view name = std::string_view(k).substr(slash + 1);
    return name.starts_with("com.apple.") && (parent == keys.library || parent == keys.applicationSupport);
}

// The same rule as isAppleKey(), starting from a path. The name isn't folded yet, so it is
// lowercased here, and this cheap test runs before any key is made.
bool SpaceExplorer::isAppleFolder(const fs::path& url) const {
    if (!Text::lowercased(lastComponent(url)).starts_with("com.apple.")) return false;
    const std::string parent = ProtectionPolicy::key(fs::path(Paths::parent(url.native())));
    return parent == ProtectionPolicy::key(home / "Library") ||
           parent == ProtectionPolicy::key(home / "Library/Application Support");
}

// Looks at the first component below home, so everything deeper in such a folder matches too. With
// home "/u/me", the key "/u/me/drive-1/a" is cut at 6 to "drive-1/a", and "drive-1" is tested
// against the prefixes.
bool SpaceExplorer::isCloudFolder(std::string_view key, std::string_view homeKey) const {
    if (!ProtectionPolicy::isInsideKey(key, homeKey)) return false;
    // The root key already ends in its slash, so only other homes need one more character skipped.
    std::string_view rest = key.substr(homeKey.size() + (homeKey == "/" ? 0 : 1));
    while (rest.starts_with('/')) rest.remove_prefix(1);
    const std::string_view first = rest.substr(0, rest.find('/'));
    for (const auto& prefix : ProtectionPolicy::cloudFolderPrefixes())
        if (first.starts_with(prefix)) return true;
    return false;
}

// Compares keys rather than paths, so a different spelling that gives the same key still gets the
// friendlier name.
std::string SpaceExplorer::sharedName(const fs::path& url) {
    const std::string k = ProtectionPolicy::key(url);
    if (k == ProtectionPolicy::key("/private")) return "private: macOS's working files";
    if (k == ProtectionPolicy::key(DataVolume::root() / "System")) return "System: what macOS downloaded";
    return lastComponent(url);
}

std::optional<ExplorerEntry> SpaceExplorer::entry(const fs::path& url) const {
    return entryWith(url, AccessKeys(*this));
}

std::optional<ExplorerEntry> SpaceExplorer::entryWith(const fs::path& url, const AccessKeys& keys) const {
    struct stat st {};
    // lstat describes a link itself, not its target, and rowFor() relies on that to recognize
    // links. If the path can't be looked at there is no row.
    if (::lstat(url.c_str(), &st) != 0) return std::nullopt;
    return rowFor(url, lastComponent(url), st, keys, nullptr);
}

// Decides whether the row can move, in one of two ways. Without a listing the row works it out
// from the full policy. Within a listing the folder's narrowed policy and open descriptor are
// used, and `listed->look` must still describe this very entry.
void SpaceExplorer::decideMove(ExplorerEntry& row, const struct stat& st, const std::string& key,
                               ListedFolder* listed) const {
    if (!listed) {
        row.decideMove(policy);
        return;
    }
    const auto verdict = listed->policy.checkPicked(row.url, {listed->key, key, listed->locationOf(row.name)});
    // A blocked entry keeps the policy's reason, and no route is looked for.
    if (!verdict.isAllowed()) {
        row.stays = verdict.blockedReason;
        return;
    }
    const bool isDirectory = row.kind == ExplorerEntry::Kind::folder || row.kind == ExplorerEntry::Kind::package;
    const int fd = listed->fd.get();
    // Points into the row's own string, so the row's name must not change until route() has
    // returned.
    const char* name = row.name.c_str();
    const platform::EntryLook& look = listed->look;
    const RouteFolder& folder = listed->route;
    const RouteItem item{row.name, st,
                         [&]() -> std::optional<platform::FileFlags> {
                             // When the look already found the entry not immutable, the flags
                             // aren't read again; otherwise they are fetched through the folder's
                             // descriptor.
                             if (look.immutable == false) return std::nullopt;
                             return platform::fileFlagsIn(fd, name, st);
                         },
                         [&] {
                             // For its owner the owner's bits decide, on the folder's own mount and
                             // with nothing locking it; anyone else asks the system.
                             const bool ownerWrites = look.immutable == false && look.mountRoot == false &&
                                                      st.st_uid == folder.me && (st.st_mode & S_IWUSR) != 0;
                             // The system is asked only when the owner test didn't already say
                             // yes.
                             return ownerWrites || ::faccessat(fd, name, W_OK, 0) == 0;
                         }};
    settleRoute(row, route(item, isDirectory, folder));
}

// Expects `st` from a call that doesn't follow links. `listed` is null for a single path; the key
// is then left empty and made from the path where it is needed. `url` and `name` are moved into
// the row, so nothing may read them after that.
ExplorerEntry SpaceExplorer::rowFor(fs::path url, std::string name, const struct stat& st, const AccessKeys& keys,
                                    ListedFolder* listed) const {
    const std::string key = listed ? ProtectionPolicy::childKey(listed->key, name) : std::string();

    // A link gets no place to open and a size of 0, so its target isn't counted twice.
    if (S_ISLNK(st.st_mode)) {
        ExplorerEntry row(std::move(url), std::move(name), ExplorerEntry::Kind::link, std::nullopt,
                          Access::closed(kLink), 0, std::nullopt);
        decideMove(row, st, key, listed);
        return row;
    }
    // Whatever isn't a directory is treated as a file, sockets and devices included. The size is
    // what the file takes up on disk, in 512-byte blocks: 8 blocks make 4096 bytes, whatever
    // length the file reports.
    if (!S_ISDIR(st.st_mode)) {
        ExplorerEntry row(std::move(url), std::move(name), ExplorerEntry::Kind::file, std::nullopt, Access::open(),
                          static_cast<int64_t>(st.st_blocks) * 512, std::nullopt);
        row.fileCount = 1;
        row.changed = secondsOf(st);
        decideMove(row, st, key, listed);
        return row;
    }
    // Matched by name alone, before access is worked out, so such a folder is closed and stays
    // wherever it is found.
    if (driveSystemNames().contains(Text::lowercased(name))) {
        return ExplorerEntry(std::move(url), std::move(name), ExplorerEntry::Kind::folder, std::nullopt,
                             Access::closed(kDriveData), std::nullopt, kDriveDataStays);
    }
    // A listed entry is known by its name; a single path as it was given.
    const bool package = listed ? platform::isPackageNamed(name, st) : platform::isPackage(url, st);
    const bool appLibrary =
        package && appLibraryExtensions().contains(Text::lowercased(Paths::extension(listed ? name : url.native())));
    const Access access = accessByKey(listed ? key : ProtectionPolicy::key(url), keys);
    // Made before `url` is moved away below. A package gets no place, so it is shown as one thing
    // and can't be opened as a folder.
    std::optional<ExplorerPlace> place;
    if (!package) place = ExplorerPlace::folder(url);
    ExplorerEntry row(std::move(url), std::move(name), package ? ExplorerEntry::Kind::package : ExplorerEntry::Kind::folder,
                      std::move(place), access, std::nullopt, std::nullopt);
    row.changed = secondsOf(st);
    // A closed row stays for the same reason it is closed, so the move rules are asked only about
    // folders and packages that can be opened or asked about. The size is still unset here;
    // measure() fills it in later.
    if (access.kind == Access::Case::closed) {
        row.stays = access.reason;
    } else if (appLibrary) {
        row.stays = kAppLibrary;
    } else {
        decideMove(row, st, key, listed);
    }
    return row;
}

// Rows come back unmeasured, apart from files, links and drives, which get their sizes as they are
// listed.
std::vector<ExplorerEntry> SpaceExplorer::entries(const ExplorerPlace& place) const {
    std::vector<ExplorerEntry> rows;
    switch (place.kind) {
        case ExplorerPlace::Kind::top: {
            // With no application folder configured, the row still needs a path, so it falls back
            // to the standard one; the shared row below does the same.
            rows.emplace_back(applicationFolders.empty() ? fs::path("/Applications") : applicationFolders.front(),
                              "Apps", ExplorerEntry::Kind::folder, ExplorerPlace::apps(), Access::open(), std::nullopt,
                              "The Applications folder itself never moves. Open it to choose an app, or use the Apps "
                              "screen.");
            rows.emplace_back(home, "Your home folder", ExplorerEntry::Kind::folder, ExplorerPlace::folder(home),
                              Access::open(), std::nullopt, "Your home folder itself never moves.");
            rows.emplace_back(sharedFolders.empty() ? fs::path("/Library") : sharedFolders.front(),
                              "Shared and system folders", ExplorerEntry::Kind::folder, ExplorerPlace::shared(),
                              Access::open(), std::nullopt,
                              "Mivane moves only things in your home folder and in folders you chose to tidy.");
            for (auto& drive : drives()) rows.push_back(std::move(drive));
            break;
        }
        case ExplorerPlace::Kind::apps: {
            for (const auto& folder : applicationFolders) {
                for (const auto& child : FileSystem::children(folder)) {
                    const auto status = FileSystem::status(child);
                    if (!status || !S_ISDIR(status->st_mode)) continue;
                    // Anything but a definite yes makes it a folder that can be opened.
                    const bool package = platform::isPackage(child) == true;
                    // The stem drops the extension, so "Editor.app" is shown as "Editor". Access
                    // is open here, although accessByKey() closes the Applications folder in home:
                    // this place is where apps are meant to be chosen.
                    ExplorerEntry row(child, child.stem().string(),
                                      package ? ExplorerEntry::Kind::package : ExplorerEntry::Kind::folder,
                                      package ? std::nullopt : std::optional<ExplorerPlace>(ExplorerPlace::folder(child)),
                                      Access::open(), std::nullopt, std::nullopt);
                    row.changed = secondsOf(*status);
                    row.decideMove(policy);
                    rows.push_back(std::move(row));
                }
            }
            break;
        }
        case ExplorerPlace::Kind::shared: {
            const AccessKeys keys(*this);
            for (const auto& folder : sharedFolders) {
                const auto status = FileSystem::status(folder);
                if (!status || !S_ISDIR(status->st_mode)) continue;
                auto row = entryWith(folder, keys);
                if (!row) continue;
                // The name is replaced only after the row is built, because rowFor() judges the
                // folder by its real name.
                row->name = sharedName(folder);
                rows.push_back(std::move(*row));
            }
            break;
        }
        case ExplorerPlace::Kind::otherData:
            return OtherData::entries(home, policy, InstalledApps::list({"/Applications", home / "Applications"}));
        // This place lists no rows.
        case ExplorerPlace::Kind::adminOnly: break;
        case ExplorerPlace::Kind::folder: {
            const fs::path& folder = place.url;
            // `.git` counts whether it is a folder or a file. The answer holds for every child, so
            // it is worked out once, before the listing.
            const bool inRepository = FileSystem::status(folder / ".git").has_value() || repositoryAbove(folder);
            const AccessKeys keys(*this);
            // The folder's key, real path and what a move route reads of it hold for every child: a
            // child's key is the folder's key and its folded name, a link's too (it is judged where it lies).
            // Each child is looked at once, relative to the opened folder.
            ListedFolder listed(folder, policy);
            std::vector<std::string> names;
            // If the folder can't be opened, or reading its names fails partway, the listing is
            // empty rather than partial.
            if (!listed.fd.ok() || !platform::entryNames(listed.fd.get(), names)) names.clear();
            // Directory order is arbitrary; sorting gives the rows a steady order, and the parts
            // in listedRows() rely on it when they are joined.
            std::sort(names.begin(), names.end());
            rows = listedRows(folder, names, inRepository, keys, listed);
            break;
        }
    }
    return rows;
}

// Returns the rows in the order of `names`. The names are moved out as they are used, so the
// vector is spent afterwards.
std::vector<ExplorerEntry> SpaceExplorer::listedRows(const fs::path& folder, std::vector<std::string>& names,
                                                     bool inRepository, const AccessKeys& keys,
                                                     ListedFolder& listed) const {
    // Handles the names from `begin` up to, not including, `end`. It changes only `at`, `rows` and
    // its own stretch of `names`, so ranges that don't overlap can run at the same time.
    const auto listRange = [&](ListedFolder& at, size_t begin, size_t end, std::vector<ExplorerEntry>& rows) {
        rows.reserve(end - begin);
        std::string gitEntry;
        for (size_t i = begin; i < end; ++i) {
            std::string& name = names[i];
            // An entry that can't be looked at, for example because it was deleted after the names
            // were read, is left out.
            if (!platform::lookIn(at.fd.get(), name.c_str(), at.look)) continue;
            fs::path child = entryURL(folder.native(), name);
            ExplorerEntry row = rowFor(std::move(child), std::move(name), at.look.status, keys, &at);
            // A reason already given is kept; the repository only holds back rows that could
            // otherwise move.
            if (!row.stays) {
                bool ownRepository = false;
                if (!inRepository && row.kind == ExplorerEntry::Kind::folder) {
                    // The row's name is used because `name` was moved from above. The string is
                    // reused to save an allocation per folder.
                    gitEntry.assign(row.name).append("/.git");
                    struct stat git {};
                    ownRepository = ::fstatat(at.fd.get(), gitEntry.c_str(), &git, AT_SYMLINK_NOFOLLOW) == 0;
                }
                if (inRepository || ownRepository) row.stays = kInRepository;
            }
            rows.push_back(std::move(row));
        }
    };
    // A big folder's entries are looked at by a few threads, each a run of names in order: a look
    // waits on the kernel, and the looks don't wait on each other.
    constexpr size_t namesForAThread = 2048;
    const auto processors = static_cast<size_t>(platform::activeProcessorCount());
    // Whole runs only: 5000 names give 2 parts and 10000 give 4, while anything under 4096 gives 0
    // or 1 and is listed on the calling thread.
    size_t parts = std::min({names.size() / namesForAThread, processors, size_t{4}});
    // Each thread its own copy of the folder's state; without one (no descriptor left) one thread lists all.
    std::vector<std::unique_ptr<ListedFolder>> copies;
    for (size_t p = 1; p < parts; ++p) {
        copies.push_back(std::make_unique<ListedFolder>(listed));
        // Setting `parts` to 1 also ends this loop.
        if (!copies.back()->fd.ok()) parts = 1;
    }
    std::vector<ExplorerEntry> rows;
    if (parts < 2) {
        listRange(listed, 0, names.size(), rows);
        return rows;
    }
    std::vector<std::vector<ExplorerEntry>> partRows(parts);
    // One slot per part, here and for the rows, so the threads need no lock.
    std::vector<std::exception_ptr> failures(parts);
    ParallelWork::run(static_cast<int>(parts), static_cast<int>(parts), [&](int part) {
        const size_t p = static_cast<size_t>(part);
        try {
            // Part 0 works with the original and part p with copy p - 1, which is why there is one
            // copy fewer than there are parts.
            ListedFolder& own = p == 0 ? listed : *copies[p - 1];
            // Each range ends where the next begins, so no name is skipped or taken twice: 5001
            // names in 2 parts give 0 to 2500 and 2500 to 5001.
            listRange(own, names.size() * p / parts, names.size() * (p + 1) / parts, partRows[p]);
        } catch (...) {
            // Kept until the parts are done, then thrown again on the calling thread; with several
            // failures, the one from the lowest part is thrown.
            failures[p] = std::current_exception();
        }
    });
    for (const auto& failure : failures)
        if (failure) std::rethrow_exception(failure);
    size_t total = 0;
    for (const auto& part : partRows) total += part.size();
    rows.reserve(total);
    // Joining in part order keeps the sorted order of the names.
    for (auto& part : partRows) std::move(part.begin(), part.end(), std::back_inserter(rows));
    return rows;
}

}  // namespace tesset
