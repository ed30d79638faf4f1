#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <sys/types.h>

// Stand-in for the bulk attribute listing: getdents64 fills the caller's buffer with raw folder
// records, then one statx per entry, relative to the open folder (never a full path).
namespace tesset::platform {

// Object types, numbered as the listing's vnode types.
enum VnodeType : uint32_t { VNON = 0, VREG = 1, VDIR = 2, VBLK = 3, VCHR = 4, VLNK = 5, VSOCK = 6, VFIFO = 7 };

// Fills `buffer` with the next batch of records of the open folder: the bytes used, 0 when the
// folder is done, -1 on failure (errno set).
ssize_t readFolderBatch(int dirfd, char* buffer, size_t size);

struct FolderRecord {
    std::string_view name;
    size_t length = 0;     // bytes to the next record
    uint32_t type = VNON;  // as the folder listed it; VNON when it didn't say
};
FolderRecord folderRecordAt(const char* record);
inline bool isDotEntry(std::string_view name) { return name == "." || name == ".."; }

struct EntryAttributes {
    uint64_t device = 0;
    uint32_t type = VNON;
    uint64_t inode = 0;
    int64_t modifiedSeconds = 0;
    bool hasModified = false;
    int64_t createdSeconds = 0;  // birth time, where the file system keeps one
    bool hasCreated = false;
    int64_t changedSeconds = 0;  // status-change time: the stand-in for the date added
    bool hasChanged = false;
    bool isMountRoot = false;
    uint32_t linkCount = 1;
    int64_t size = 0;
    bool hasSize = false;
    int64_t allocated = 0;  // st_blocks x 512
    bool hasAllocated = false;
};

// statx of `name` inside the open folder without following a final link; false with errno set
// on failure.
bool entryAttributes(int dirfd, const char* name, EntryAttributes& out);

}  // namespace tesset::platform
