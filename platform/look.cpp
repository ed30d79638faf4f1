#include "platform/look.h"

#include "platform/file_descriptor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace tesset::platform {

namespace fs = std::filesystem;

namespace {

std::atomic<LookFault> lookFault{nullptr};

}  // namespace

void setLookFault(LookFault fault) { lookFault.store(fault); }

std::string Look::reason() const { return std::strerror(error ? error : EIO); }

Look lookAt(int folder, const std::string& name) {
    if (folder < 0 && folder != AT_FDCWD) {
        errno = EBADF;
        return {PlaceLook::unknown, EBADF, std::nullopt};
    }
    if (const LookFault fault = lookFault.load(std::memory_order_relaxed))
        if (const int error = fault(folder, name.c_str())) {
            errno = error;
            return {PlaceLook::unknown, error, std::nullopt};
        }
    struct statx sx {};
    if (::statx(folder, name.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_INO | STATX_BTIME, &sx) != 0) {
        const int error = errno;
        // A name on the way that is no folder has nothing under it either.
        const bool absent = error == ENOENT || error == ENOTDIR;
        return {absent ? PlaceLook::absent : PlaceLook::unknown, error, std::nullopt};
    }
    ItemIdentity identity;
    // Encoded as stat's st_dev, so it compares with what lstat reports for the same item.
    identity.device = static_cast<uint64_t>(::makedev(sx.stx_dev_major, sx.stx_dev_minor));
    identity.inode = sx.stx_ino;
    if (sx.stx_mask & STATX_BTIME)
        identity.bornNanoseconds = static_cast<int64_t>(sx.stx_btime.tv_sec) * 1000000000 + sx.stx_btime.tv_nsec;
    return {PlaceLook::there, 0, identity};
}

Look lookAt(const fs::path& path) { return lookAt(AT_FDCWD, path.native()); }

Look lookAtPlace(const fs::path& path, std::optional<uint64_t> device) {
    // Something there, or a look that failed, needs no more; an absent name is only as absent as
    // the folder it should be in is there.
    if (Look direct = lookAt(path); !direct.absent()) return direct;
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    // Only to look in it: a folder that may be searched but not listed is looked in all the same.
    const FileDescriptor fd(openRetrying(AT_FDCWD, folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (fd.ok()) return lookAt(fd.get(), path.filename().string());
    const int error = errno;
    if ((error == ENOENT || error == ENOTDIR) && device && folderGoneFrom(folder, *device) == PlaceLook::absent)
        return {PlaceLook::absent, error, std::nullopt};
    return {PlaceLook::unknown, error, std::nullopt};
}

PlaceLook lookInFolder(int folder, const std::string& name, std::optional<ItemIdentity>* found) {
    Look look = lookAt(folder, name);
    if (found && look.identity) *found = look.identity;
    return look.found;
}

PlaceLook folderGoneFrom(const fs::path& folder, uint64_t device) {
    fs::path missing = folder.has_filename() ? folder : folder.parent_path();
    for (fs::path above = missing.parent_path();; missing = above, above = above.parent_path()) {
        const FileDescriptor fd(openRetrying(AT_FDCWD, above.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!fd.ok() && (errno == ENOENT || errno == ENOTDIR) && above != above.parent_path()) continue;
        struct stat st {};
        if (!fd.ok() || ::fstat(fd.get(), &st) != 0 || st.st_dev != device) return PlaceLook::unknown;
        return lookInFolder(fd.get(), missing.filename().string()) == PlaceLook::absent ? PlaceLook::absent
                                                                                         : PlaceLook::unknown;
    }
}

}  // namespace tesset::platform
