/*
 * Opens the folder holding an item by walking down from a root the policy names, one component at
 * a time, each relative to the descriptor before it. The root is chosen by comparing path text and
 * opened by path, links included; below it a link ends the walk with an error. The returned
 * descriptor stays on the folder reached, even if its path is changed later.
 */
#include "core/moving/trusted_folder.h"

#include "core/foundation/error.h"
#include "core/foundation/paths.h"
#include "platform/file_operations.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace tesset::TrustedFolder {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void failFolder(const fs::path& folder, int code, bool making) {
    throw platform::FileOperationError(
        std::string(making ? "Couldn't make the folder " : "Couldn't open the folder ") + folder.string() + ": " +
            std::strerror(code) + ".",
        code);
}

}  // namespace

fs::path start(const ProtectionPolicy& policy, const fs::path& path) {
    fs::path best = "/";
    size_t bestLength = 1;
    auto consider = [&](const fs::path& folder) {
        std::string text = folder.native();
        while (text.size() > 1 && text.back() == '/') text.pop_back();
        // With home /Users/a and project root /Users/a/p, the path /Users/a/p/x/f starts at
        // /Users/a/p. Without a match the start stays "/".
        if (text.size() > bestLength && Paths::isInside(path.native(), text) && !Paths::hasDotComponent(text)) {
            best = text;
            bestLength = text.size();
        }
    };
    consider(policy.home());
    for (const auto& root : policy.projectRoots()) consider(root);
    for (const auto& root : policy.cleanupRoots()) consider(root);
    return best;
}

platform::FileDescriptor openParent(const ProtectionPolicy& policy, const fs::path& path, bool makeMissing) {
    const fs::path top = start(policy, path);
    platform::FileDescriptor folder(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.ok()) failFolder(top, errno, makeMissing);
    fs::path at = top;
    const std::string parent = Paths::parent(path.native());
    // From /Users/a, the path /Users/a/p/f leaves "/p"; the loop skips its leading "/".
    const std::string rest = top == "/" ? parent.substr(1) : parent.substr(top.native().size());
    for (const auto& part : fs::path(rest)) {
        const std::string name = part.native();
        if (name.empty() || name == "/") continue;
        at /= name;
        int fd = ::openat(folder.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT && makeMissing) {
            // EEXIST means another process made it first; the second open still refuses a link.
            if (::mkdirat(folder.get(), name.c_str(), 0777) != 0 && errno != EEXIST) failFolder(at, errno, true);
            fd = ::openat(folder.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (fd < 0) {
            // Saved before fstatat can overwrite it.
            const int code = errno;
            struct stat st {};
            // The open's error code alone doesn't tell a link from a plain file, so the entry
            // itself is examined.
            if (::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
                throw Error("The folder " + at.string() + (makeMissing ? " on the way back" : " on its way") +
                            " is now a symbolic link, so the item stays where it is.");
            failFolder(at, code, makeMissing);
        }
        folder = platform::FileDescriptor(fd);
    }
    return folder;
}

}  // namespace tesset::TrustedFolder
