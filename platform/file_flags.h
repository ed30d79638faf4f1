#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include <sys/stat.h>

namespace tesset::platform {

// The protection flags of one item, read with FS_IOC_GETFLAGS without following a final link.
// Linux has no system-restricted flag, so `restricted` is always false here; the immutable
// attribute (chattr +i) stands for both immutable flags, the append-only attribute (chattr +a) for
// both append flags, and the compression attribute (chattr +c) for the stored-compressed flag.
struct FileFlags {
    bool restricted = false;
    bool immutable = false;
    bool appendOnly = false;
    bool compressed = false;
    bool operator==(const FileFlags&) const = default;
};

// Absent when the item can't be opened or its file system keeps no flags. Only regular files and
// folders are opened (links, devices and pipes carry no flags here).
std::optional<FileFlags> fileFlags(const std::filesystem::path& path);
// The same for an item whose lstat the caller has just read.
std::optional<FileFlags> fileFlags(const std::filesystem::path& path, const struct stat& status);
// False only when the item's status (read without following a final link or opening the item) shows
// that its file system keeps the immutable attribute and the item doesn't carry it: fileFlags would
// then not report it immutable either, so a caller asking only that needn't open the item.
bool mayBeImmutable(const std::filesystem::path& path);

// One look at the entry `name` of the open folder `folder` (a single statx, a final link not followed,
// nothing mounted on demand): its status, whether its file system shows the immutable attribute on it
// (absent when that file system doesn't say), and whether something is mounted on it (absent when
// unknown). False with errno set when it can't be read.
struct EntryLook {
    struct stat status {};
    std::optional<bool> immutable;
    std::optional<bool> mountRoot;
};
bool lookIn(int folder, const char* name, EntryLook& out);
// fileFlags for the entry `name` of the open folder, opened relative to it, never through a link.
std::optional<FileFlags> fileFlagsIn(int folder, const char* name, const struct stat& status);

// Stand-in for the user-immutable flag, which Linux gives no user: a marker in the extended
// attribute "user.tesset.flags" (the flag word as decimal text; bit 0x2 is the lock), on the item
// itself, never on a link's target. Advisory only: nothing stops a write to a marked item.
// Absent when the item can't be examined; false when unmarked, and for a link (it can't carry one).
std::optional<bool> isUserLocked(const std::filesystem::path& path);
// Sets or clears the lock bit, keeping any other bits; false when the marker can't be written.
bool setUserLocked(const std::filesystem::path& path, bool locked);

// Clears what keeps the current user from removing the entry `name` of the open folder `folder`
// and everything below it: the lock and append bits of the marker, and on folders missing read,
// write or search rights of the owner. Only entries the user owns are changed; links are never
// followed, and nothing of another file system mounted inside is touched. Reports nothing.
void loosenTreeIn(int folder, const std::string& name);

}  // namespace tesset::platform
