#include "platform/opened_item.h"

#include "platform/content_digest.h"
#include "platform/tree_copier.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <random>
#include <vector>

namespace tesset::platform {

namespace fs = std::filesystem;
using Fd = FileDescriptor;
using FileOperations::CopyFailure;
using FileOperations::TreeCopier;

namespace {

std::string quoted(const fs::path& path) { return "\"" + path.string() + "\""; }

[[noreturn]] void fail(const std::string& what, int code, std::optional<fs::path> at = std::nullopt) {
    throw FileOperationError(what + ": " + std::strerror(code) + ".", code, std::nullopt, std::move(at));
}

bool isOneName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// "a/b/" names the same entry as "a/b".
fs::path entry(const fs::path& path) {
    return !path.has_filename() && path.has_parent_path() && path != path.root_path() ? path.parent_path() : path;
}

fs::path parentOf(const fs::path& path) {
    const auto parent = entry(path).parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

Fd duplicate(int folder) {
    Fd copy(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
    if (!copy.ok()) fail("Couldn't open a folder", errno);
    return copy;
}

std::string randomSuffix() {
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string out;
    for (int i = 0; i < 8; ++i) out.push_back(letters[generator() % (sizeof letters - 1)]);
    return out;
}

bool isObject(int folder, const std::string& name, const ItemIdentity& expected) {
    const auto now = itemIdentityAt(folder, name);
    return now && now->isSameObject(expected);
}

std::string notTheItem(const std::string& describe, const char* outcome = "nothing was moved") {
    return describe + ": it isn't the item that was checked any more, so " + outcome + ".";
}

void removeQuietly(int folder, const std::string& name, const fs::path& shownAs) noexcept {
    try {
        FileOperations::removeTreeIn(folder, name, shownAs);
    } catch (...) {
        // Best effort on a copy of our own making: what stays loses nothing of the user's.
    }
}

// A copier's path through an open folder, as its folder's own path for a sentence.
fs::path shownPath(const fs::path& at, int folder, const fs::path& folderShownAs) {
    const std::string through = pathInside(folder, "");
    const std::string text = at.string();
    return text.starts_with(through) ? folderShownAs / text.substr(through.size()) : at;
}

// Copies the entry `srcName` of `srcDir` (shown as `from`) to the new name `name` in the open folder
// `dstDir` (shown as `dstShownAs`); nothing is left there on failure.
void copyAs(TreeCopier& copier, int srcDir, const std::string& srcName, const fs::path& from, int dstDir,
            const fs::path& dstShownAs, const std::string& name, const std::string& describe) {
    const fs::path through = pathInside(dstDir, name);
    try {
        copier.copyEntry(srcDir, from, dstDir, through, srcName, name, "");
        copier.finishFolders();
    } catch (const CopyFailure& failure) {
        // A name taken by something else is not ours to remove.
        if (!(failure.code == EEXIST && failure.at == through)) removeQuietly(dstDir, name, dstShownAs / name);
        const fs::path at = shownPath(failure.at, dstDir, dstShownAs);
        const std::string nothing = ", so the original couldn't be removed after copying. Nothing was moved.";
        switch (failure.unremovable) {
            case CopyFailure::Unremovable::folder:
                throw FileOperationError(describe + ": the folder " + quoted(at) + " in it can't be entered and changed" +
                                             nothing, failure.code);
            case CopyFailure::Unremovable::locked:
                throw FileOperationError(describe + ": " + quoted(at) + " in it is immutable or append-only" + nothing,
                                         failure.code);
            case CopyFailure::Unremovable::shared:
                throw FileOperationError(describe + ": " + quoted(at) +
                                             " in it belongs to another user in a folder only its owners may take "
                                             "things out of" + nothing,
                                         failure.code);
            case CopyFailure::Unremovable::no: break;
        }
        const std::string where = at == from ? "" : " (at " + quoted(at) + ")";
        throw FileOperationError(describe + ": " + std::strerror(failure.code) + where + ".", failure.code);
    }
}

// A copy that landed but may not stay goes back under its temporary name, where it passes for
// nothing and its mover's record of that name finds it, and is removed there. Only the object that
// landed: what another took its name with stays. When it can't be renamed it is removed in place;
// what refuses to go stays, and the record of its landing names it.
void withdraw(int to, const std::string& name, const std::string& copyName, const std::optional<ItemIdentity>& landed,
              const fs::path& toFolder) noexcept {
    if (!landed || !isObject(to, name, *landed)) return;
    if (::renameat2(to, name.c_str(), to, copyName.c_str(), RENAME_NOREPLACE) != 0) {
        removeQuietly(to, name, toFolder / name);
        return;
    }
    if (!isObject(to, copyName, *landed)) {
        (void)::renameat2(to, copyName.c_str(), to, name.c_str(), RENAME_NOREPLACE);
        return;
    }
    removeQuietly(to, copyName, toFolder / copyName);
}

std::string changedSentence(const std::string& describe, const fs::path& from, const std::string& at) {
    const std::string where = at.empty() ? "" : " (at " + quoted(from / at) + ")";
    return describe + ": something in it changed while it was being copied" + where + ", so it stays where it was.";
}

}  // namespace

FileDescriptor openFolderBelow(int top, const fs::path& topShownAs, const fs::path& relative, bool makeMissing) {
    Fd folder = duplicate(top);
    fs::path at = topShownAs;
    for (const auto& part : relative) {
        const std::string name = part.native();
        if (name.empty() || name == "/") continue;
        at /= name;
        if (!isOneName(name)) fail("Couldn't open the folder " + at.string(), EINVAL, at);
        int fd = openRetrying(folder.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        if (fd < 0 && errno == ENOENT && makeMissing) {
            if (::mkdirat(folder.get(), name.c_str(), 0777) != 0 && errno != EEXIST)
                fail("Couldn't make the folder " + at.string(), errno, at);
            fd = openRetrying(folder.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        }
        if (fd < 0) {
            int code = errno;
            struct stat st {};
            if (::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) code = ELOOP;
            fail("Couldn't open the folder " + at.string(), code, at);
        }
        folder = Fd(fd);
    }
    return folder;
}

OpenedItem OpenedItem::open(int top, const fs::path& topShownAs, const fs::path& relativePath,
                            const std::optional<ItemIdentity>& judged) {
    const fs::path relative = entry(relativePath);
    if (relative.empty() || relative.is_absolute() || !relative.has_filename())
        fail("Couldn't open " + quoted(topShownAs / relative), EINVAL);
    Fd folder = openFolderBelow(top, topShownAs, relative.parent_path());
    return at(folder.get(), relative.filename().string(), topShownAs / relative, judged);
}

OpenedItem OpenedItem::at(int folder, const std::string& name, const fs::path& shownAs,
                          const std::optional<ItemIdentity>& judged) {
    const fs::path shown = entry(shownAs);
    if (!isOneName(name)) fail("Couldn't open " + quoted(shown), EINVAL);
    const auto now = itemIdentityAt(folder, name);
    if (!now) fail("Couldn't open " + quoted(shown), errno);
    if (judged && !now->isSameObject(*judged))
        throw FileOperationError(notTheItem("Couldn't open " + quoted(shown), "nothing was changed"), ESTALE);
    return OpenedItem(duplicate(folder), name, shown, judged ? *judged : *now);
}

OpenedItem OpenedItem::atPath(const fs::path& pathGiven, const std::optional<ItemIdentity>& judged) {
    const fs::path path = entry(pathGiven);
    Fd folder(openRetrying(AT_FDCWD, parentOf(path).c_str(), O_RDONLY | O_DIRECTORY));
    if (!folder.ok()) fail("Couldn't open " + quoted(path), errno);
    return at(folder.get(), path.filename().string(), path, judged);
}

PlaceLook OpenedItem::still() const {
    const Look look = lookAt(folder(), name_);
    if (look.unknown()) errno = look.error;
    if (!look.there()) return look.found;
    return look.identity->isSameObject(identity_) ? PlaceLook::there : PlaceLook::absent;
}

bool OpenedItem::isStill() const { return still() == PlaceLook::there; }

void OpenedItem::checkStill(const std::string& describe, const char* outcome) const {
    switch (still()) {
        case PlaceLook::there: return;
        case PlaceLook::absent: throw FileOperationError(notTheItem(describe, outcome), ESTALE);
        // Neither yes nor no: whatever depends on the answer waits.
        case PlaceLook::unknown: fail(describe, errno);
    }
}

FileDescriptor OpenedItem::openAsFolder() const {
    checkStill("Couldn't open " + quoted(shownAs_));
    Fd fd(openRetrying(folder(), name_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
    if (!fd.ok()) fail("Couldn't open the folder " + shownAs_.string(), errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) fail("Couldn't open the folder " + shownAs_.string(), errno);
    if (st.st_dev != identity_.device || st.st_ino != identity_.inode)
        throw FileOperationError(notTheItem("Couldn't open " + quoted(shownAs_), "nothing was changed"), ESTALE);
    checkStill("Couldn't open " + quoted(shownAs_));
    return fd;
}

void OpenedItem::renameNoReplace(int to, const std::string& name, const std::string& describe) {
    if (::renameat2(folder(), name_.c_str(), to, name.c_str(), RENAME_NOREPLACE) != 0) fail(describe, errno);
}

void OpenedItem::rename(int to, const std::string& name, const fs::path& shownAs) {
    const std::string describe = "Couldn't move " + quoted(shownAs_) + " to " + quoted(entry(shownAs));
    if (!isOneName(name)) fail(describe, EINVAL);
    checkStill(describe, "nothing was moved");
    renameNoReplace(to, name, describe);
    // Another object may have taken the name between the look and the rename: it goes back.
    if (!isObject(to, name, identity_)) {
        if (::renameat2(to, name.c_str(), folder(), name_.c_str(), RENAME_NOREPLACE) != 0)
            throw FileOperationError(describe + ": another item took its place meanwhile and was moved instead; it is at " +
                                         quoted(entry(shownAs)) + ".",
                                     ESTALE, entry(shownAs));
        throw FileOperationError(notTheItem(describe), ESTALE);
    }
    folder_ = duplicate(to);
    name_ = name;
    shownAs_ = entry(shownAs);
}

void OpenedItem::move(int to, const std::string& name, const fs::path& shownAs, const FileOperations::MoveSteps& steps) {
    const std::string describe = "Couldn't move " + quoted(shownAs_) + " to " + quoted(entry(shownAs));
    try {
        rename(to, name, shownAs);
    } catch (const FileOperationError& error) {
        if (error.code() != EXDEV) throw;
        moveAcross(to, name, entry(shownAs), steps, describe);
    }
}

void OpenedItem::moveTo(const fs::path& toGiven, const FileOperations::MoveSteps& steps) {
    const fs::path to = entry(toGiven);
    Fd folder(openRetrying(AT_FDCWD, parentOf(to).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
    if (!folder.ok()) fail("Couldn't move " + quoted(shownAs_) + " to " + quoted(to), errno);
    move(folder.get(), to.filename().string(), to, steps);
}

void OpenedItem::moveAcross(int to, const std::string& name, const fs::path& shownAs,
                            const FileOperations::MoveSteps& steps, const std::string& describe) {
    const int dir = folder();
    const fs::path toFolder = parentOf(shownAs);
    struct stat st {};
    if (::fstatat(to, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) fail(describe, EEXIST);
    if (::fstatat(dir, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) fail(describe, errno);
    // The original leaves its folder by a rename there; without that right it never could.
    if (::faccessat(dir, ".", W_OK | X_OK, AT_EACCESS) != 0) fail(describe, errno);
    struct stat parent {};
    if (::fstat(dir, &parent) == 0 && (parent.st_mode & S_ISVTX) && ::geteuid() != 0 && parent.st_uid != ::geteuid() &&
        st.st_uid != ::geteuid())
        fail(describe, EPERM);
    const auto token = steps.token.empty() ? randomSuffix() : steps.token;
    const std::string copyName = std::string(FileOperations::copyPrefix) + token;
    const std::string removing = std::string(FileOperations::removingPrefix) + token;
    const fs::path removingShown = parentOf(shownAs_) / removing;

    TreeCopier copier(st.st_dev, true);
    copyAs(copier, dir, name_, shownAs_, to, toFolder, copyName, describe);
    // What was copied must be the item that was judged, or the copy goes and nothing moves.
    if (!copier.copiedTop(identity_.device, identity_.inode)) {
        removeQuietly(to, copyName, toFolder / copyName);
        throw FileOperationError(notTheItem(describe), ESTALE);
    }
    // Everything of the copy reaches the disk before the original goes: its data now, its names
    // with the sync of the destination folder once it has landed.
    if (int error = copier.syncData()) {
        removeQuietly(to, copyName, toFolder / copyName);
        fail(describe, error);
    }
    if (steps.beforeLanding) {
        try {
            steps.beforeLanding(toFolder / copyName);
        } catch (...) {
            removeQuietly(to, copyName, toFolder / copyName);
            throw;
        }
    }
    const auto landed = itemIdentityAt(to, copyName);
    if (::renameat2(to, copyName.c_str(), to, name.c_str(), RENAME_NOREPLACE) != 0) {
        const int error = errno;
        removeQuietly(to, copyName, toFolder / copyName);
        fail(describe, error);
    }
    if (::fsync(to) != 0) {
        const int error = errno;
        withdraw(to, name, copyName, landed, toFolder);
        fail(describe, error);
    }
    // The copy must hold what the source holds, and the source what was copied: a file written
    // into it meanwhile would otherwise be removed with it.
    if (auto at = copier.differs(dir, name_, to, name, false)) {
        withdraw(to, name, copyName, landed, toFolder);
        throw FileOperationError(changedSentence(describe, shownAs_, *at), EAGAIN);
    }
    // One rename takes the original out of reach of writers by path; a process killed from here
    // on leaves only the removing temporary beside it, and the complete copy at its destination.
    if (::renameat2(dir, name_.c_str(), dir, removing.c_str(), RENAME_NOREPLACE) != 0) {
        const int error = errno;
        withdraw(to, name, copyName, landed, toFolder);
        fail(describe, error);
    }
    if (auto at = copier.differs(dir, removing, -1, "", true)) {
        if (::renameat2(dir, removing.c_str(), dir, name_.c_str(), RENAME_NOREPLACE) == 0) {
            withdraw(to, name, copyName, landed, toFolder);
            throw FileOperationError(changedSentence(describe, shownAs_, *at), EAGAIN);
        }
        throw FileOperationError("Copied " + quoted(shownAs_) + " to " + quoted(shownAs) +
                                     ", but something in the original changed meanwhile and another item took "
                                     "its place; the original is at " + quoted(removingShown) + ".",
                                 EAGAIN, shownAs);
    }
    const fs::path original = shownAs_;
    Fd originalFolder = std::move(folder_);
    // From here on the handle names the complete copy.
    folder_ = duplicate(to);
    name_ = name;
    shownAs_ = shownAs;
    if (auto copied = itemIdentityAt(to, name)) identity_ = *copied;
    try {
        FileOperations::removeTreeIn(originalFolder.get(), removing, removingShown);
    } catch (const FileOperationError& error) {
        // What is left stays under the removing name: back at its place it would pass for the whole
        // original while the complete copy lies at the destination.
        throw FileOperationError("Copied " + quoted(original) + " to " + quoted(shownAs) +
                                     ", but couldn't remove all of the original (what is left of it is at " +
                                     quoted(removingShown) + "): " + error.what(),
                                 error.code(), shownAs, error.at());
    }
}

namespace {

// The name in `folder` that holds the object `identity`: `hint` when it does, else any entry that does.
// Looked for again a few times: one renamed on while the folder is read may pass unseen once.
std::optional<std::string> nameOf(int folder, const std::string& hint, const ItemIdentity& identity) {
    for (int pass = 0; pass < 16; ++pass) {
        if (isObject(folder, hint, identity)) return hint;
        std::vector<std::string> names;
        if (!entryNames(folder, names)) return std::nullopt;
        for (const auto& name : names)
            if (isObject(folder, name, identity)) return name;
    }
    return std::nullopt;
}

}  // namespace

void OpenedItem::exchange(OpenedItem& other) {
    const std::string describe = "Couldn't exchange " + quoted(shownAs_) + " and " + quoted(other.shownAs_);
    checkStill(describe);
    other.checkStill(describe);
    const int a = folder(), b = other.folder();
    const std::string &atA = name_, &atB = other.name_;
    const ItemIdentity &p = identity_, &q = other.identity_;
    if (::renameat2(a, atA.c_str(), b, atB.c_str(), RENAME_EXCHANGE) != 0) fail(describe, errno);

    // Settled when one place holds one of the two and the other lies in the folder it went to (a
    // swapper may have renamed it on there since); `exchanged` tells which way round.
    std::string pAt, qAt;
    bool exchanged = false;
    auto settled = [&] {
        const auto check = [&](int at, const std::string& name, const ItemIdentity& there, int rest,
                               const std::string& hint, const ItemIdentity& elsewhere, bool way) {
            if (!isObject(at, name, there)) return false;
            const auto found = nameOf(rest, hint, elsewhere);
            if (!found) return false;
            if (&there == &p) {
                pAt = name, qAt = *found;
            } else {
                qAt = name, pAt = *found;
            }
            exchanged = way;
            return true;
        };
        return check(b, atB, p, a, atA, q, true) || check(a, atA, q, b, atB, p, true) ||
               check(b, atB, q, a, atA, p, false) || check(a, atA, p, b, atB, q, false);
    };
    // Something else took a place between the look and the exchange: that place gets one of the two
    // back from the folder it went to, so what a swapper planted never stays in an item's place.
    int failed = 0;
    for (int attempt = 0; !settled() && attempt < 16; ++attempt) {
        const auto ours = [&](int at, const std::string& name) { return isObject(at, name, p) || isObject(at, name, q); };
        const auto either = [&](int in, const std::string& hint, const ItemIdentity& first, const ItemIdentity& second) {
            auto found = nameOf(in, hint, first);
            return found ? found : nameOf(in, hint, second);
        };
        std::optional<std::string> from;
        if (!ours(b, atB) && (from = either(a, atA, q, p))) {
            failed = ::renameat2(a, from->c_str(), b, atB.c_str(), RENAME_EXCHANGE) == 0 ? 0 : errno;
        } else if (!ours(a, atA) && (from = either(b, atB, p, q))) {
            failed = ::renameat2(b, from->c_str(), a, atA.c_str(), RENAME_EXCHANGE) == 0 ? 0 : errno;
        } else {
            break;
        }
        if (failed) break;
    }
    if (pAt.empty() || qAt.empty())
        throw FileOperationError(describe + ": another item took the place of one of them meanwhile, and exchanging back failed" +
                                     (failed ? std::string(": ") + std::strerror(failed) : std::string()) + ".",
                                 ESTALE);
    if (!exchanged) throw FileOperationError(notTheItem(describe, "nothing was changed"), ESTALE);
    std::swap(folder_, other.folder_);
    std::swap(shownAs_, other.shownAs_);
    name_ = pAt;
    other.name_ = qAt;
}

void OpenedItem::copyTo(int to, const std::string& name, const fs::path& shownAsGiven) const {
    const fs::path shownAs = entry(shownAsGiven);
    const std::string describe = "Couldn't copy " + quoted(shownAs_) + " to " + quoted(shownAs);
    if (!isOneName(name)) fail(describe, EINVAL);
    struct stat st {};
    if (::fstatat(to, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) fail(describe, EEXIST);
    if (::fstatat(folder(), name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) fail(describe, errno);
    const fs::path toFolder = parentOf(shownAs);
    std::string temporary;
    for (int attempt = 0;; ++attempt) {
        temporary = std::string(FileOperations::copyPrefix) + randomSuffix();
        TreeCopier copier(st.st_dev, false);
        try {
            copyAs(copier, folder(), name_, shownAs_, to, toFolder, temporary, describe);
        } catch (const FileOperationError& error) {
            struct stat taken {};
            // EEXIST inside the tree, not the name
            if (error.code() != EEXIST || attempt >= 100 || ::fstatat(to, temporary.c_str(), &taken, AT_SYMLINK_NOFOLLOW) != 0)
                throw;
            continue;
        }
        if (!copier.copiedTop(identity_.device, identity_.inode)) {
            removeQuietly(to, temporary, toFolder / temporary);
            throw FileOperationError(notTheItem(describe, "nothing was copied"), ESTALE);
        }
        break;
    }
    if (::renameat2(to, temporary.c_str(), to, name.c_str(), RENAME_NOREPLACE) != 0) {
        const int error = errno;
        removeQuietly(to, temporary, toFolder / temporary);
        fail(describe, error);
    }
}

std::string OpenedItem::contentDigest() const {
    const std::string describe = "Couldn't read " + quoted(shownAs_);
    checkStill(describe);
    auto digest = platform::contentDigest(folder(), name_);
    if (!digest) fail(describe, errno);
    checkStill(describe);
    return *digest;
}

std::string OpenedItem::newRemovingName() { return std::string(FileOperations::removingPrefix) + randomSuffix(); }

void OpenedItem::removeTree(const std::string& removing) {
    const std::string describe = "Couldn't remove " + quoted(shownAs_);
    if (!isOneName(removing)) fail(describe, EINVAL);
    const fs::path removingShown = parentOf(shownAs_) / removing;
    if (removing != name_) {
        checkStill(describe, "nothing was removed");
        if (::renameat2(folder(), name_.c_str(), folder(), removing.c_str(), RENAME_NOREPLACE) != 0)
            fail(describe, errno);
        const std::string was = std::exchange(name_, removing);
        // What went aside must be what was judged; anything else goes back untouched. One that
        // couldn't be looked at stays aside, under the name its removal was recorded by.
        const PlaceLook aside = still();
        if (aside == PlaceLook::unknown) fail(describe, errno);
        if (aside != PlaceLook::there) {
            if (::renameat2(folder(), removing.c_str(), folder(), was.c_str(), RENAME_NOREPLACE) != 0)
                throw FileOperationError(describe + ": another item took its place meanwhile and was set aside "
                                                    "instead; it is at " + quoted(removingShown) + ".",
                                         ESTALE, std::nullopt, removingShown);
            name_ = was;
            throw FileOperationError(notTheItem(describe, "nothing was removed"), ESTALE);
        }
    } else {
        checkStill(describe, "nothing was removed");
    }
    FileOperations::removeTreeIn(folder(), removing, removingShown);
}

}  // namespace tesset::platform
