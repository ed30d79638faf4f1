/*
 * Walks a folder tree through open descriptors instead of full paths. `folders` opens the root,
 * and `walk` wraps each subfolder in a `Folder` that answers questions about its contents lazily.
 * If the visitor says to go inside, the folder's descriptor and listing pass to the next level,
 * which reuses them rather than reading the folder again.
 */
#include "core/devrules/folder_walk.h"

#include "platform/bulk_listing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace tesset::FolderWalk {

namespace {

// O_NOFOLLOW makes the open fail if the name has become a link, and O_DIRECTORY if it is anything
// else but a folder.
constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

Listing::Type typeOf(mode_t mode) {
    if (S_ISDIR(mode)) return Listing::Type::folder;
    if (S_ISREG(mode)) return Listing::Type::file;
    if (S_ISLNK(mode)) return Listing::Type::link;
    return Listing::Type::other;
}

// `fd` must stay open throughout, because children are opened and looked up relative to it.
// `Folder` keeps references to `child` and `listing`, so both have to outlive it. One descriptor
// stays open per level of the current path.
void walk(int fd, const std::filesystem::path& path, const Listing& listing, int depth,
          const std::function<bool(Folder&)>& visit) {
    for (const Listing::Entry& entry : listing.entries()) {
        if (entry.type != Listing::Type::folder) continue;
        const std::filesystem::path child = path / entry.name;
        Folder folder(child, depth, listing, fd);
        if (!visit(folder)) continue;
        Listing inside;
        const int childFd = folder.takeDescriptor(inside);
        if (childFd < 0) continue;
        walk(childFd, child, inside, depth + 1, visit);
        ::close(childFd);
    }
}

}  // namespace

Listing Listing::read(int fd) {
    Listing listing;
    alignas(8) char buffer[8192];
    for (;;) {
        const ssize_t used = platform::readFolderBatch(fd, buffer, sizeof buffer);
        // A failure midway drops what was already read, so a listing is never partial.
        if (used < 0) return {};
        if (used == 0) break;
        for (ssize_t at = 0; at < used;) {
            const platform::FolderRecord record = platform::folderRecordAt(buffer + at);
            // The position moves on before any `continue`, so a skipped record is not read again.
            at += static_cast<ssize_t>(record.length);
            if (platform::isDotEntry(record.name)) continue;
            Type type = Type::other;
            switch (record.type) {
                case platform::VDIR: type = Type::folder; break;
                case platform::VREG: type = Type::file; break;
                case platform::VLNK: type = Type::link; break;
                case platform::VNON: {
                    // The listing's type is the type; only a file system that doesn't give one is asked.
                    struct stat info {};
                    if (::fstatat(fd, std::string(record.name).c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
                    type = typeOf(info.st_mode);
                    break;
                }
                default: break;
            }
            listing.entries_.push_back({std::string(record.name), type});
        }
    }
    // Both the binary search in `find` and the visiting order rely on this sort.
    std::sort(listing.entries_.begin(), listing.entries_.end(),
              [](const Entry& a, const Entry& b) { return a.name < b.name; });
    return listing;
}

const Listing::Entry* Listing::find(std::string_view name) const {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), name,
                               [](const Entry& entry, std::string_view wanted) { return entry.name < wanted; });
    return it != entries_.end() && it->name == name ? &*it : nullptr;
}

Folder::~Folder() {
    if (fd_ >= 0) ::close(fd_);
}

const Listing& Folder::own() const {
    if (!opened_) {
        // Set before the attempt, so a folder that fails to open is not tried again and counts as
        // empty.
        opened_ = true;
        fd_ = ::openat(parentFd_, path_.filename().c_str(), folderFlags);
        own_ = fd_ >= 0 ? Listing::read(fd_) : Listing();
    }
    return *own_;
}

// Uses the cheapest source first: the listing if made, then earlier answers, then one lookup.
// Asking folder "app" for "go.mod" looks up "app/go.mod" from the parent's descriptor. Absent
// names are remembered too.
std::optional<Listing::Type> Folder::typeHeld(std::string_view name) const {
    if (own_) {
        const Listing::Entry* entry = own_->find(name);
        if (!entry) return std::nullopt;
        return entry->type;
    }
    for (const auto& [looked, type] : looked_)
        if (looked == name) return type;
    const std::string relative = path_.filename().string() + "/" + std::string(name);
    struct stat info {};
    std::optional<Listing::Type> type;
    if (::fstatat(parentFd_, relative.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) type = typeOf(info.st_mode);
    looked_.emplace_back(std::string(name), type);
    return type;
}

// The caller now owns the descriptor and must close it; -1 keeps the destructor from closing it as
// well. The emptied listing stays in place, so later `holds` calls on this folder answer false.
int Folder::takeDescriptor(Listing& listing) {
    own();
    listing = std::move(*own_);
    own_ = Listing();
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

// The root itself is not passed to `visit`, and a root that can't be opened yields no visits.
void folders(const std::filesystem::path& root, const std::function<bool(Folder&)>& visit) {
    const int fd = ::open(root.c_str(), folderFlags);
    if (fd < 0) return;
    const Listing listing = Listing::read(fd);
    walk(fd, root, listing, 1, visit);
    ::close(fd);
}

}  // namespace tesset::FolderWalk
