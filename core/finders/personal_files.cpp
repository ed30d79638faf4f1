#include "core/finders/personal_files.h"

#include "core/foundation/cancel_flag.h"
#include "core/foundation/credential_names.h"
#include "core/foundation/protection_policy.h"
#include "core/foundation/paths.h"
#include "core/foundation/space_explorer_names.h"
#include "core/foundation/text.h"
#include "core/foundation/parallel_work.h"
#include "platform/file_descriptor.h"
#include "platform/package_folder.h"
#include "platform/processors.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>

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

// A folder of the walk: what it holds, in walk order, once a worker has listed it.
struct Node {
    std::string path;  // as the walk's paths begin ("" for "/")
    std::string key;
    uint64_t device = 0;  // the folder that was found, for opening it again
    uint64_t inode = 0;
    bool listed = false;  // with a listing: its status was read, so it and what it holds count
    // Whether it is entered is asked on the worker that lists it, not on the one that found it, so
    // that a folder of many folders isn't judged one by one on a single thread; until then `key`
    // is its parent's.
    bool judged = false;
    // A file (or, with packages, anything offered) when `child` is null, else a folder to enter.
    struct Item {
        std::string name;
        std::unique_ptr<Node> child;
    };
    std::vector<Item> items;
    int64_t unreadable = 0;
    int64_t keyNamed = 0;
};

// A folder waiting to be listed: its node, and the folder itself when it was kept open.
struct Task {
    Node* node = nullptr;
    platform::FileDescriptor fd;
};

// Folders listed at once; a walk holds at most this many open while they wait.
int walkWidth() { return std::clamp(platform::activeProcessorCount(), 1, 8); }
constexpr int foldersKeptOpen = 256;

struct Walk {
    const ProtectionPolicy& policy;
    const CancelFlag* cancel;
    bool packages;  // the installer variant
    bool listing;   // files go to a listing, with their folders
    std::string startKey;
    std::vector<std::string> appLibraryKeys;
    std::atomic<bool> stopped{false};
    std::atomic<int> keptOpen{0};

    bool cancelled() {
        if (!stopped.load(std::memory_order_relaxed) && cancel && cancel->isCancelled()) stopped = true;
        return stopped.load(std::memory_order_relaxed);
    }

    // ProtectionPolicy::isAppLibraryFolder on the key the walk already has (no link is followed
    // below the start), without resolving the folder's path again.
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

    // Lists one folder on a worker: its files go into its node, the folders to enter into `more`.
    void visit(Task& task, std::vector<Task>& more) {
        Node& node = *task.node;
        if (task.fd.ok()) keptOpen.fetch_sub(1, std::memory_order_relaxed);
        if (cancelled()) return;
        if (!task.fd.ok()) {
            // Put aside while many waited: only the very folder that was found is listed.
            task.fd = platform::FileDescriptor(reopen(ListedFolder{node.path, node.key, node.device, node.inode}));
            if (!task.fd.ok()) return;
        }
        const int fd = task.fd.get();
        if (!node.judged) {
            const std::string name = node.path.substr(node.path.rfind('/') + 1);
            node.key += "/" + Text::foldKey(name);
            if (skipsFolder(name, node.key, fd)) return;
            node.judged = true;
        }
        if (listing) {
            struct stat st {};
            if (::fstat(fd, &st) != 0) return;
            node.listed = true;
            node.device = static_cast<uint64_t>(st.st_dev);
            node.inode = static_cast<uint64_t>(st.st_ino);
        }
        for (Listed& entry : list(fd)) {
            if (cancelled()) return;
            // Hidden entries are neither listed nor entered.
            if (entry.name.front() == '.') continue;
            switch (entry.kind) {
            case Kind::unreadable:
                if (!packages) node.unreadable += 1;
                continue;
            case Kind::link:
                continue;
            case Kind::folder:
                enter(node, std::move(entry.name), fd, more);
                continue;
            case Kind::file:
            case Kind::other:
                if (entry.kind == Kind::other && !packages) continue;
                if (leftOut(node, entry.name)) continue;
                node.items.push_back({std::move(entry.name), nullptr});
                continue;
            }
        }
    }

    void enter(Node& node, std::string name, int fd, std::vector<Task>& more) {
        // O_NOFOLLOW: a folder swapped for a link since it was listed is not entered.
        platform::FileDescriptor child(::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!child.ok()) return;
        const std::string childPath = node.path + "/" + name;
        struct stat st {};
        if (::fstat(child.get(), &st) != 0) return;
        if (platform::isPackage(childPath, st)) {
            if (packages && isInstallerPackage(name)) node.items.push_back({std::move(name), nullptr});
            return;
        }
        auto inner = std::make_unique<Node>();
        inner->path = childPath;
        inner->key = node.key;
        inner->device = static_cast<uint64_t>(st.st_dev);
        inner->inode = static_cast<uint64_t>(st.st_ino);
        Task task{inner.get(), platform::FileDescriptor()};
        if (keptOpen.fetch_add(1, std::memory_order_relaxed) < foldersKeptOpen) task.fd = std::move(child);
        else keptOpen.fetch_sub(1, std::memory_order_relaxed);
        node.items.push_back({std::move(name), std::move(inner)});
        more.push_back(std::move(task));
    }

    static bool leftOut(Node& node, const std::string& name) {
        // Named like a key, unless only a ".key" extension says so and the file is over 64 KiB. Most
        // names match nothing: their path isn't built for the size check.
        if (!CredentialNames::matches(name) || !CredentialNames::matchesFileAt(node.path + "/" + name)) return false;
        node.keyNamed += 1;
        return true;
    }

    static bool isInstallerPackage(const std::string& name) {
        const std::string extension = Text::lowercased(Paths::extension(name));
        return extension == "pkg" || extension == "mpkg" || extension == "download";
    }
};

// What the walk found, in walk order: depth first, names in byte order.
struct Gathered {
    Listing* listing;
    std::vector<std::string> found;
    int64_t unreadable = 0;
    int64_t keyNamed = 0;

    void add(Node& node) {
        unreadable += node.unreadable;
        keyNamed += node.keyNamed;
        uint32_t folder = 0;
        if (listing) {
            if (!node.listed) return;
            folder = static_cast<uint32_t>(listing->folders.size());
            listing->folders.push_back({node.path, node.key, node.device, node.inode});
        }
        for (Node::Item& item : node.items) {
            if (item.child) add(*item.child);
            else if (listing) listing->files.push_back({folder, std::move(item.name)});
            else found.push_back(node.path + "/" + item.name);
        }
    }
};

std::vector<std::filesystem::path> run(const std::filesystem::path& root, const ProtectionPolicy& policy,
                                       const CancelFlag* cancel, DuplicateReport& report, bool packages,
                                       Listing* listing = nullptr) {
    const std::string start = Paths::resolvingLinks(root.string());
    Walk walk{policy, cancel, packages, listing != nullptr, ProtectionPolicy::key(start), {}};
    for (const auto& relative : ProtectionPolicy::appLibraryFoldersHomeRelative())
        walk.appLibraryKeys.push_back(ProtectionPolicy::key(Paths::join(policy.home().native(), relative)));
    platform::FileDescriptor fd(::open(start.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.ok()) return {};
    Node top;
    top.path = start == "/" ? std::string() : start;
    top.key = walk.startKey == "/" ? std::string() : walk.startKey;
    top.judged = true;
    walk.keptOpen = 1;
    std::vector<Task> first;
    first.push_back(Task{&top, std::move(fd)});
    ParallelWork::spread<Task>(std::move(first), walkWidth(),
                               [&](Task& task, std::vector<Task>& more) { walk.visit(task, more); });
    Gathered gathered{listing, {}};
    gathered.add(top);
    report.unreadable += gathered.unreadable;
    report.skippedKeyNamed += gathered.keyNamed;
    std::vector<std::filesystem::path> out;
    out.reserve(gathered.found.size());
    for (auto& path : gathered.found) out.emplace_back(std::move(path));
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
