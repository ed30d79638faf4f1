#pragma once
// Stand-ins for file cloning and for carrying a file's details onto another file. A clone shares
// its source's data blocks (FICLONE, on btrfs and xfs); file systems without shared extents refuse
// it, and nothing copies the data instead: a copy would take the very space a clone wins back.
#include <filesystem>

namespace tesset::platform::FileCloning {

// Makes a new regular file at `to` that shares the data of the regular file at `from` (a final link
// is not followed on either side; `to` is created O_EXCL, so nothing is replaced). The new file
// belongs to the caller, as a clone made without copying the owner. Returns 0, or the errno of the
// step that failed (EOPNOTSUPP where the file system can't share blocks, EXDEV across file
// systems); after a failure nothing is left at `to`.
int clone(const std::filesystem::path& from, const std::filesystem::path& to);

// Carries the details of the file `from` onto the regular file `to`: the owner (where allowed), the
// permission bits and every extended attribute it can read (access control lists are attributes
// here). Returns 0, or the errno of a failed step; a user attribute that can't be set is a failure,
// one of the system's namespaces that `to` can't take is passed over.
int copyDetails(const std::filesystem::path& from, const std::filesystem::path& to);

// Removes every extended attribute of `path` (not following a final link); failures are ignored.
void removeAttributes(const std::filesystem::path& path);

// Sets the inode flags of `from` (chattr's word) on `to`, when `from` has any; false when they
// can't be read or set.
bool copyFlags(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace tesset::platform::FileCloning
