/*
 * Reads Trash folders one level deep and turns each top-level item into a measured entry. The
 * list() function takes its folders from the caller or from TrashReview, reads the names of each
 * with folderNames(), adds date, identity, size and whether the path is among the waiting items,
 * and sorts the entries of all folders together at the end. A folder that can't be read is passed
 * over; only the home Trash reports how its reading went, through yourTrash.
 */
#include "core/emptying/trash_lister.h"

#include "core/foundation/bulk_walk.h"
#include "core/foundation/paths.h"
#include "core/foundation/protection_policy.h"
#include "core/emptying/trash_review.h"
#include "platform/file_dates.h"
#include "platform/file_descriptor.h"
#include "platform/file_operations.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>

namespace tesset {

int64_t TrashListing::totalBytes() const {
    int64_t total = 0;
    for (const auto& entry : entries) total += entry.size.freeableBytes;
    return total;
}

namespace TrashLister {

// ENOTDIR counts as missing too: opening with O_DIRECTORY gives it when something other than a
// folder lies at the path.
bool FolderNames::missing() const { return error == ENOENT || error == ENOTDIR; }

FolderNames folderNames(const std::filesystem::path& folder) {
    FolderNames out;
    const platform::FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.ok() || !platform::entryNames(fd.get(), out.names)) {
        // Names gathered before a read broke off are dropped, so a caller gets a full list or an
        // error, not half a folder.
        out.error = errno;
        out.names.clear();
    }
    return out;
}

std::optional<Date> addedDate(const std::filesystem::path& path) {
    const auto dates = platform::fileDates(path);
    if (!dates) return std::nullopt;
    return dates->added;
}

std::string volumeName(const std::filesystem::path& folder) {
    const std::string standard = Paths::standardized(folder.native());
    return Paths::lastComponent(Paths::parent(Paths::parent(standard)));
}

TrashListing list(const std::filesystem::path& home, const std::vector<WaitingItem>& waiting,
                  const std::optional<std::vector<std::filesystem::path>>& folders, int entryLimit) {
    const auto waitingPaths = TrashReview::paths(waiting);
    const std::string yourKey = ProtectionPolicy::key(home / ".Trash");
    const auto reading = folders ? *folders : TrashReview::trashFolders(home);

    TrashListing listing;
    for (const auto& folder : reading) {
        const bool yours = ProtectionPolicy::key(folder) == yourKey;
        const FolderNames read = folderNames(folder);
        if (read.error != 0) {
            if (yours)
                listing.yourTrash =
                    read.missing() ? TrashListing::Access::missing : TrashListing::Access::needsFullDiskAccess;
            continue;
        }
        if (yours) listing.yourTrash = TrashListing::Access::listed;
        const std::string place = yours ? "Your Trash" : "Trash on " + volumeName(folder);
        const std::string base = folder.native();
        for (const auto& name : read.names) {
            // What a removal stopped part-way left under its private name is not an item (it is finished later).
            if (name == ".DS_Store" || name.starts_with(platform::FileOperations::removingPrefix)) continue;
            // The limit spans all folders together. It is tested only when a further item turns
            // up, so with a limit of 2 and exactly two items, truncated stays false.
            if (static_cast<int64_t>(listing.entries.size()) >= entryLimit) {
                listing.truncated = true;
                break;
            }
            TrashEntry entry;
            entry.path = base.ends_with('/') ? base + name : base + "/" + name;
            entry.name = name;
            entry.place = place;
            entry.addedAt = addedDate(entry.path);
            entry.identity = platform::itemIdentity(entry.path);
            BulkWalk walk;
            walk.clonesAware = true;
            entry.size = walk.run(entry.path);
            entry.movedByTesset = waitingPaths.contains(Paths::resolvingLinks(entry.path));
            listing.entries.push_back(std::move(entry));
        }
    }
    std::stable_sort(listing.entries.begin(), listing.entries.end(), [](const TrashEntry& a, const TrashEntry& b) {
        // When b has no date, a goes first only if it has one. Two undated entries therefore
        // compare as equal, as the sort requires, and keep their reading order.
        if (!b.addedAt) return a.addedAt.has_value();
        return a.addedAt && *a.addedAt > *b.addedAt;
    });
    return listing;
}

}  // namespace TrashLister

}  // namespace tesset
