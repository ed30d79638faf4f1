#pragma once
#include "core/foundation/iso_date.h"
#include "core/foundation/size_report.h"
#include "core/records/waiting_item.h"
#include "platform/item_identity.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tesset {

// One top-level item found in a Trash folder.
struct TrashEntry {
    std::string path;   // the Trash folder as given, "/" and the name
    std::string name;
    std::string place;  // "Your Trash" or "Trash on <volume>"
    std::optional<Date> addedAt;
    SizeReport size;
    bool movedByTesset = false;
    // Which object was listed: an added date has whole seconds only, so an item swapped within the
    // same second would otherwise pass for the one the user saw.
    std::optional<platform::ItemIdentity> identity;

    const std::string& id() const { return path; }
    bool operator==(const TrashEntry&) const = default;
};

struct TrashListing {
    enum class Access { listed, needsFullDiskAccess, missing };

    std::vector<TrashEntry> entries;  // newest first, undated ones last
    Access yourTrash = Access::missing;
    bool truncated = false;

    int64_t totalBytes() const;
    bool operator==(const TrashListing&) const = default;
};

// What lies in the user's Trash folders right now. Changes nothing and never fails.
namespace TrashLister {

// `folders` absent: TrashReview::trashFolders(home). At most `entryLimit` entries are measured.
TrashListing list(const std::filesystem::path& home, const std::vector<WaitingItem>& waiting,
                  const std::optional<std::vector<std::filesystem::path>>& folders, int entryLimit);

// The name of the volume holding a Trash folder. Linux keeps no volume name, so it is the folder
// two levels up: "/media/Backup/.Trashes/1000" is on "Backup".
std::string volumeName(const std::filesystem::path& folder);

// The added-to-folder date of what lies at `path` now (a final link not followed); absent when unknown.
std::optional<Date> addedDate(const std::filesystem::path& path);

// The names in a folder (one level, the file system's order), or the error number of a failed read.
struct FolderNames {
    std::vector<std::string> names;
    int error = 0;
    // The read failed because there is no such folder.
    bool missing() const;
};
FolderNames folderNames(const std::filesystem::path& folder);

}  // namespace TrashLister

}  // namespace tesset
