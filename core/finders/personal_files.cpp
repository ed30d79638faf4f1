#include "core/finders/personal_files.h"

#include "core/foundation/cancel_flag.h"
#include "core/foundation/credential_names.h"
#include "core/foundation/protection_policy.h"
#include "core/foundation/paths.h"
#include "core/foundation/space_explorer_names.h"
#include "core/foundation/text.h"
#include "platform/package_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace tesset::PersonalFiles {

namespace {

enum class Kind { folder, file, link, other, unreadable };

struct Listed {
    std::string name;
    Kind kind;
};

// The entries of an open folder but "." and "..", in byte order; `fd` stays open.
std::vector<Listed> list(int fd) {
    std::vector<Listed> entries;
    const int own = ::dup(fd);
    if (own < 0) return entries;
    DIR* dir = ::fdopendir(own);
    if (!dir) {
        ::close(own);
        return entries;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        Kind kind = Kind::other;
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN) {
            struct stat st {};
            if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                entries.push_back({std::string(name), Kind::unreadable});
                continue;
            }
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : S_ISLNK(st.st_mode) ? DT_LNK : DT_FIFO;
        }
        if (type == DT_DIR) kind = Kind::folder;
        else if (type == DT_REG) kind = Kind::file;
        else if (type == DT_LNK) kind = Kind::link;
        entries.push_back({std::string(name), kind});
    }
    ::closedir(dir);
    std::sort(entries.begin(), entries.end(), [](const Listed& a, const Listed& b) { return a.name < b.name; });
    return entries;
}

struct Walk {
    const ProtectionPolicy& policy;
    const CancelFlag* cancel;
    bool packages;  // the installer variant
    std::string startKey;
    std::vector<std::string> found;
    Listing* listing = nullptr;  // set: files go here, with their folders, instead of `found`
    int64_t unreadable = 0;
    int64_t keyNamed = 0;
    bool stopped = false;

    bool cancelled() {
        if (!stopped && cancel && cancel->isCancelled()) stopped = true;
        return stopped;
    }

    // ProtectionPolicy::isAppLibraryFolder on the key the walk already has (no link is followed
    // below the start), without resolving the folder's path again.
    std::vector<std::string> appLibraryKeys;
    bool isAppLibrary(const std::string& name, const std::string& key) const {
        if (SpaceExplorerNames::appLibraryExtensions().count(Text::lowercased(Paths::extension(name)))) return true;
        return std::find(appLibraryKeys.begin(), appLibraryKeys.end(), key) != appLibraryKeys.end();
    }

    // Whether a folder below the start folder is left out; `fd` is the folder, open.
    bool skipsFolder(const std::string& name, const std::string& key, int fd) const {
        if (skippedFolders().count(name)) return true;
        if (isAppLibrary(name, key)) return true;
        struct stat git {};
        if (::fstatat(fd, ".git", &git, AT_SYMLINK_NOFOLLOW) == 0) return true;
        if (policy.hardOrUserBlock(key, true, false)) return true;
        if (auto area = policy.defaultArea(key)) {
            const bool inside = startKey == area->key || ProtectionPolicy::isInsideKey(startKey, area->key);
            if (!inside) return true;
        }
        return false;
    }

    // Walks the open folder `fd`, which is closed here.
    void folder(int fd, const std::string& path, const std::string& key) {
        walkEntries(fd, path, key);
        ::close(fd);
    }

    void walkEntries(int fd, const std::string& path, const std::string& key) {
        uint32_t listedFolder = 0;
        if (listing) {
            struct stat st {};
            if (::fstat(fd, &st) != 0) return;
            listedFolder = static_cast<uint32_t>(listing->folders.size());
            listing->folders.push_back({path, key, static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)});
        }
        for (const Listed& entry : list(fd)) {
            if (cancelled()) return;
            // Hidden entries are neither listed nor entered.
            if (entry.name.front() == '.') continue;
            if (listing && entry.kind == Kind::file) {
                if (leftOut(path, entry.name)) continue;
                listing->files.push_back({listedFolder, entry.name});
                continue;
            }
            const std::string childPath = path + "/" + entry.name;
            switch (entry.kind) {
            case Kind::unreadable:
                if (!packages) unreadable += 1;
                continue;
            case Kind::link:
                continue;
            case Kind::folder: {
                // O_NOFOLLOW: a folder swapped for a link since it was listed is not entered.
                const int child = ::openat(fd, entry.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (child < 0) continue;
                if (platform::isPackage(childPath).value_or(false)) {
                    ::close(child);
                    if (packages && isInstallerPackage(entry.name)) found.push_back(childPath);
                    continue;
                }
                const std::string childKey = key + "/" + Text::foldKey(entry.name);
                if (skipsFolder(entry.name, childKey, child)) {
                    ::close(child);
                    continue;
                }
                folder(child, childPath, childKey);
                if (packages && stopped) return;
                continue;
            }
            case Kind::file:
            case Kind::other:
                if (entry.kind == Kind::other && !packages) continue;
                if (leftOut(path, entry.name)) continue;
                found.push_back(childPath);
                continue;
            }
        }
    }

    bool leftOut(const std::string& folder, const std::string& name) {
        // Named like a key, unless only a ".key" extension says so and the file is over 64 KiB. Most
        // names match nothing: their path isn't built for the size check.
        if (!CredentialNames::matches(name) || !CredentialNames::matchesFileAt(folder + "/" + name)) return false;
        keyNamed += 1;
        return true;
    }

    static bool isInstallerPackage(const std::string& name) {
        const std::string extension = Text::lowercased(Paths::extension(name));
        return extension == "pkg" || extension == "mpkg" || extension == "download";
    }
};

std::vector<std::filesystem::path> run(const std::filesystem::path& root, const ProtectionPolicy& policy,
                                       const CancelFlag* cancel, DuplicateReport& report, bool packages,
                                       Listing* listing = nullptr) {
    const std::string start = Paths::resolvingLinks(root.string());
    Walk walk{policy, cancel, packages, ProtectionPolicy::key(start), {}, listing, 0, 0, false, {}};
    for (const auto& relative : ProtectionPolicy::appLibraryFoldersHomeRelative())
        walk.appLibraryKeys.push_back(ProtectionPolicy::key(Paths::join(policy.home().native(), relative)));
    const int fd = ::open(start.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return {};
    walk.folder(fd, start == "/" ? std::string() : start, walk.startKey == "/" ? std::string() : walk.startKey);
    report.unreadable += walk.unreadable;
    report.skippedKeyNamed += walk.keyNamed;
    std::vector<std::filesystem::path> out;
    out.reserve(walk.found.size());
    for (auto& path : walk.found) out.emplace_back(std::move(path));
    return out;
}

}  // namespace

const std::set<std::string>& skippedFolders() {
    static const std::set<std::string> names{"node_modules", ".git", ".Trash", "Library", "System Volume Information",
                                             "$RECYCLE.BIN", "Backups.backupdb"};
    return names;
}

std::vector<std::filesystem::path> walk(const std::filesystem::path& root, const ProtectionPolicy& policy,
                                        const CancelFlag* cancel, DuplicateReport& report) {
    return run(root, policy, cancel, report, false);
}

std::vector<std::filesystem::path> walkIncludingPackages(const std::filesystem::path& root,
                                                         const ProtectionPolicy& policy, const CancelFlag* cancel,
                                                         DuplicateReport& report) {
    return run(root, policy, cancel, report, true);
}

std::string Listing::key(const ListedFile& file) const {
    return folders[file.folder].key + "/" + Text::foldKey(file.name);
}

Listing list(const std::filesystem::path& root, const ProtectionPolicy& policy, const CancelFlag* cancel,
             DuplicateReport& report) {
    Listing listing;
    run(root, policy, cancel, report, false, &listing);
    return listing;
}

int reopen(const ListedFolder& folder) {
    const int fd = ::open(folder.path.empty() ? "/" : folder.path.c_str(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || static_cast<uint64_t>(st.st_dev) != folder.device ||
        static_cast<uint64_t>(st.st_ino) != folder.inode) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace tesset::PersonalFiles
