/*
 * Sends an item to a Trash folder chosen by device number: the one in the home folder when both
 * share a file system, otherwise a per-user folder at the root of the item's own. The path
 * overloads of trashItem end in the one that takes an OpenedItem, which examines the item, opens
 * the destination and then tries numbered names until one is free. The move goes through that open
 * descriptor, while the path built alongside it is what callers get back.
 */
#include "platform/user_trash.h"

#include "platform/file_operations.h"
#include "platform/opened_item.h"

#include <fcntl.h>

#include <cerrno>
#include <optional>
#include <utility>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace tesset::platform::UserTrash {

namespace {

[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path, int code) {
    throw FileOperationError(what + " \"" + path.string() + "\": " + std::strerror(code) + ".", code);
}

std::filesystem::path withoutTrailingSlash(const std::filesystem::path& path) {
    // "/a/link/" becomes "/a/link", since a trailing slash would make lstat follow the link; "/"
    // stays as it is.
    return !path.has_filename() && path.has_parent_path() && path != path.root_path() ? path.parent_path() : path;
}

// The root of the file system that holds `folder`: the highest folder above it on the same device.
std::filesystem::path mountRoot(const std::filesystem::path& folder, dev_t device) {
    std::error_code ec;
    // Links and ".." are resolved first, because parent_path only cuts text and the climb must
    // pass through real folders.
    std::filesystem::path at = std::filesystem::canonical(folder, ec);
    if (ec) fail("Couldn't find the volume of", folder, ec.value());
    // For /mnt/usb/photos with /mnt on another device, the climb reaches /mnt/usb and stops there.
    // A parent that can't be examined ends it too.
    while (at != at.root_path()) {
        struct stat st {};
        const auto up = at.parent_path();
        if (::stat(up.c_str(), &st) != 0 || st.st_dev != device) break;
        at = up;
    }
    return at;
}

// Makes the folder with exactly this mode when it is missing; an existing folder is left as it is.
void ensureFolder(const std::filesystem::path& folder, mode_t mode) {
    if (::mkdir(folder.c_str(), 0700) == 0) {
        if (::chmod(folder.c_str(), mode) != 0) fail("Couldn't set up the Trash folder", folder, errno);
        return;
    }
    if (errno != EEXIST) fail("Couldn't create the Trash folder", folder, errno);
    struct stat st {};
    // EEXIST also comes back for a plain file, so the type is checked; stat follows links, so a
    // link to a folder passes.
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) fail("Couldn't use the Trash folder", folder, ENOTDIR);
}

// "name", "name 2", "name 3", ... with the number before the extension of a non-folder.
std::string candidate(const std::string& name, bool isFolder, int number) {
    if (number < 2) return name;
    const size_t dot = isFolder ? std::string::npos : name.rfind('.');
    // With number 2, "a.tar.gz" becomes "a.tar 2.gz", while ".profile" and "notes." have no
    // extension to keep and become ".profile 2" and "notes. 2".
    const bool hasExtension = dot != std::string::npos && dot > 0 && dot + 1 < name.size();
    const std::string stem = hasExtension ? name.substr(0, dot) : name;
    const std::string extension = hasExtension ? name.substr(dot) : "";
    return stem + " " + std::to_string(number) + extension;
}

// Sentence-carrying refusal of a Trash folder that isn't what it must be.
[[noreturn]] void unsafe(const std::string& sentence) { throw FileOperationError(sentence, EINVAL); }

// Closes its descriptor on every way out of a scope, thrown errors included; release() hands
// ownership on and leaves -1, which the destructor ignores.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    int release() { return std::exchange(fd, -1); }
};

}  // namespace

// Each step opens by name relative to the descriptor before it, and the checks read the opened
// folder rather than its path, so a rename in between can't swap what was checked.
int openVolumeTrash(const std::filesystem::path& mountRoot) {
    const std::string where = " of the volume at \"" + mountRoot.string() + "\"";
    Fd root{::open(mountRoot.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)};
    if (root.fd < 0) fail("Couldn't open the volume", mountRoot, errno);

    // A missing ".Trashes" is made so each user can add a folder of their own but not see the others'.
    if (::mkdirat(root.fd, ".Trashes", 0700) == 0) {
        // Opened with O_RDONLY because fchmod refuses an O_PATH descriptor. The folder stays at
        // 0700 until fchmod widens it, which the umask can't trim.
        Fd made{::openat(root.fd, ".Trashes", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
        if (made.fd < 0 || ::fchmod(made.fd, 01333) != 0) fail("Couldn't set up the Trash folder", mountRoot / ".Trashes", errno);
    } else if (errno != EEXIST) {
        fail("Couldn't create the Trash folder", mountRoot / ".Trashes", errno);
    }
    // Others may not list it (mode 1333): opened only as a place to look in.
    Fd trashes{::openat(root.fd, ".Trashes", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
    if (trashes.fd < 0) unsafe("The Trash folder" + where + " isn't a real folder, so nothing was moved there.");
    struct stat st {};
    // Sticky, and kept by the system or by this user: nobody else may swap the folders inside.
    if (::fstat(trashes.fd, &st) != 0 || !(st.st_mode & S_ISVTX) || (st.st_uid != 0 && st.st_uid != ::getuid()))
        unsafe("The Trash folder" + where + " isn't set up safely, so nothing was moved there.");

    const std::string mine = std::to_string(::getuid());
    const bool made = ::mkdirat(trashes.fd, mine.c_str(), 0700) == 0;
    if (!made && errno != EEXIST) fail("Couldn't create the Trash folder", mountRoot / ".Trashes" / mine, errno);
    Fd own{::openat(trashes.fd, mine.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
    // Only a folder made just now gets its mode set; an existing one with other bits is refused
    // below, not repaired.
    if (made && own.fd >= 0) ::fchmod(own.fd, 0700);
    if (own.fd < 0 || ::fstat(own.fd, &st) != 0 || st.st_uid != ::getuid() || (st.st_mode & 07777) != 0700)
        unsafe("Your Trash folder" + where + " isn't a folder of yours that only you can open, so nothing was moved there.");
    return own.release();
}

namespace {

std::filesystem::path folderForDevice(dev_t device, const std::filesystem::path& item, const std::filesystem::path& home) {
    struct stat homeStat {};
    if (::stat(home.c_str(), &homeStat) == 0 && homeStat.st_dev == device) return home / ".Trash";
    auto parent = item.parent_path();
    if (parent.empty()) parent = ".";
    return mountRoot(parent, device) / ".Trashes" / std::to_string(::getuid());
}

}  // namespace

std::filesystem::path folderFor(const std::filesystem::path& itemPath, const std::filesystem::path& home) {
    const auto item = withoutTrailingSlash(itemPath);
    struct stat st {};
    if (::lstat(item.c_str(), &st) != 0) fail("Couldn't move to the Trash", item, errno);
    return folderForDevice(st.st_dev, item, home);
}

std::filesystem::path trashItem(const std::filesystem::path& item, const std::filesystem::path& home) {
    return trashItem(item, home, StepsFor());
}

std::filesystem::path trashItem(const std::filesystem::path& item, const std::filesystem::path& home,
                                const StepsFor& stepsFor) {
    // Only errors from opening are reworded here; those of the move itself leave the last call
    // unchanged, which is why the item lives outside the try.
    std::optional<OpenedItem> opened;
    try {
        opened.emplace(OpenedItem::atPath(item));
    } catch (const FileOperationError& error) {
        fail("Couldn't move to the Trash", withoutTrailingSlash(item), error.code());
    }
    return trashItem(*opened, home, stepsFor);
}

std::filesystem::path trashItem(OpenedItem& item, const std::filesystem::path& home, const StepsFor& stepsFor) {
    struct stat st {};
    if (::fstatat(item.folder(), item.name().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        fail("Couldn't move to the Trash", item.shownAs(), errno);
    const auto folder = folderForDevice(st.st_dev, item.shownAs(), home);
    Fd opened;
    // Cutting two parts off /mnt/usb/.Trashes/1000 gives back the mount root /mnt/usb.
    if (folder.parent_path().filename() == ".Trashes") {
        // Opened and checked without following links; the item moves into what was checked.
        opened.fd = openVolumeTrash(folder.parent_path().parent_path());
    } else {
        ensureFolder(folder, 0700);
        opened.fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (opened.fd < 0) fail("Couldn't use the Trash folder", folder, errno);
    }

    const bool isFolder = S_ISDIR(st.st_mode);
    // The move itself finds out whether a name is taken, so there is no gap between a check and
    // its use. EEXIST leads to the next number; another error, or a taken name at number 10000,
    // ends the loop with that error.
    for (int number = 1;; ++number) {
        const std::string name = candidate(item.name(), isFolder, number);
        const auto target = folder / name;
        try {
            item.move(opened.fd, name, target, stepsFor ? stepsFor(target) : FileOperations::MoveSteps{});
            return target;
        } catch (const FileOperationError& error) {
            if (error.code() != EEXIST || number >= 10000) throw;
        }
    }
}

}  // namespace tesset::platform::UserTrash
