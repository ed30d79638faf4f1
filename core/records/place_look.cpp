/*
 * Sorts failed system calls into a three-way answer: only ENOENT from a folder that did open
 * counts as absence, and folderGoneFrom climbs to such a folder before asking lookInFolder.
 */
#include "core/records/place_look.h"

#include "platform/file_descriptor.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace tesset {

namespace fs = std::filesystem;

PlaceLook lookInFolder(int folder, const std::string& name, std::optional<platform::ItemIdentity>* found) {
    if (folder < 0) return PlaceLook::unknown;
    auto now = platform::itemIdentityAt(folder, name);
    if (!now) return errno == ENOENT ? PlaceLook::absent : PlaceLook::unknown;
    if (found) *found = now;
    return PlaceLook::there;
}

PlaceLook folderGoneFrom(const fs::path& folder, uint64_t device) {
    // A trailing slash makes the filename empty, so "/m/a/" is cut to "/m/a" first.
    fs::path missing = folder.has_filename() ? folder : folder.parent_path();
    for (fs::path above = missing.parent_path();; missing = above, above = above.parent_path()) {
        const platform::FileDescriptor fd(
            platform::openRetrying(AT_FDCWD, above.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        // For /m/a/b with /m/a gone too, the climb goes on to /m and looks for "a" there. The
        // root, its own parent, ends it; other errors give unknown.
        if (!fd.ok() && (errno == ENOENT || errno == ENOTDIR) && above != above.parent_path()) continue;
        struct stat st {};
        if (!fd.ok() || ::fstat(fd.get(), &st) != 0 || st.st_dev != device) return PlaceLook::unknown;
        return lookInFolder(fd.get(), missing.filename().string()) == PlaceLook::absent ? PlaceLook::absent
                                                                                         : PlaceLook::unknown;
    }
}

}  // namespace tesset
