#include "platform/file_operations.h"

#include "platform/file_descriptor.h"
#include "platform/item_identity.h"
#include "platform/tree_copier.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tesset::platform::FileOperations {

namespace {

// Sentences name the user's path, also for an entry reached through an open folder.
std::string quoted(const std::filesystem::path& path) { return "\"" + shownPath(path.string()) + "\""; }

[[noreturn]] void fail(const std::string& what, int code) {
    throw FileOperationError(what + ": " + std::strerror(code) + ".", code);
}

[[noreturn]] void failRemoving(const std::filesystem::path& at, int code) {
    throw FileOperationError("Couldn't remove " + quoted(at) + ": " + std::strerror(code) + ".", code, {}, at);
}

using Fd = FileDescriptor;

std::string randomSuffix() {
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string out;
    for (int i = 0; i < 8; ++i) out.push_back(letters[generator() % (sizeof letters - 1)]);
    return out;
}

bool removeInside(int dirfd, const std::filesystem::path& folder);

// Removes one entry of an open folder, a folder with everything in it.
bool removeEntry(int dirfd, const std::filesystem::path& path, const std::string& name) {
    struct stat st {};
    if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return false;
        failRemoving(path, errno);
    }
    if (S_ISDIR(st.st_mode)) {
        Fd inner(openRetrying(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
        if (!inner.ok()) failRemoving(path, errno);
        // Another file system mounted inside is not part of the tree.
        struct stat outer {};
        if (::fstat(dirfd, &outer) != 0 || outer.st_dev != st.st_dev) failRemoving(path, EXDEV);
        removeInside(inner.get(), path);
        if (::unlinkat(dirfd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
            failRemoving(path, errno);
    } else if (::unlinkat(dirfd, name.c_str(), 0) != 0 && errno != ENOENT) {
        failRemoving(path, errno);
    }
    return true;
}

bool removeInside(int dirfd, const std::filesystem::path& folder) {
    std::vector<std::string> names;
    if (!entryNames(dirfd, names)) failRemoving(folder, errno);
    for (const auto& name : names) removeEntry(dirfd, folder / name, name);
    return true;
}

// "a/b/" names the same entry as "a/b".
std::filesystem::path entry(const std::filesystem::path& path) {
    return !path.has_filename() && path.has_parent_path() && path != path.root_path() ? path.parent_path() : path;
}

std::filesystem::path parentOf(const std::filesystem::path& path) {
    auto parent = path.parent_path();
    return parent.empty() ? std::filesystem::path(".") : parent;
}

// Copies the entry `srcName` of the open folder `srcDir` (shown as `from`) to the new name `name` in
// `folder` with `copier`; nothing is left there on failure.
void copyAs(TreeCopier& copier, int srcDir, const std::string& srcName, const std::filesystem::path& from,
            const std::filesystem::path& folder, const std::string& name, const std::string& describe) {
    Fd dstDir(openRetrying(AT_FDCWD, folder.c_str(), O_RDONLY | O_DIRECTORY));
    if (!dstDir.ok()) fail(describe, errno);
    try {
        copier.copyEntry(srcDir, from, dstDir.get(), folder / name, srcName, name, "");
        copier.finishFolders();
    } catch (const CopyFailure& failure) {
        // A name taken by something else is not ours to remove.
        if (!(failure.code == EEXIST && failure.at == folder / name)) {
            try {
                removeEntry(dstDir.get(), folder / name, name);
            } catch (const FileOperationError&) {
                // The copy's own error is the one to report.
            }
        }
        if (failure.notRemovable)
            throw FileOperationError(describe + ": the folder " + quoted(failure.at) +
                                         " in it can't be entered and changed, so the original couldn't be removed "
                                         "after copying. Nothing was moved.",
                                     failure.code);
        std::string where = failure.at == from ? "" : " (at " + quoted(failure.at) + ")";
        throw FileOperationError(describe + ": " + std::strerror(failure.code) + where + ".", failure.code);
    }
}

bool renameNew(const std::filesystem::path& from, const std::filesystem::path& to) {
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

void removeQuietly(const std::filesystem::path& path) {
    try {
        removeTree(path);
    } catch (const FileOperationError&) {
    }
}

// The first difference between the entry `name` of `dir` and what `copier` copied (and the copy at `copy`).
std::optional<std::string> difference(TreeCopier& copier, int dir, const std::string& name,
                                      const std::optional<std::filesystem::path>& copy, bool renamed) {
    Fd copyDir;
    if (copy) {
        copyDir = Fd(openRetrying(AT_FDCWD, parentOf(*copy).c_str(), O_RDONLY | O_DIRECTORY));
        if (!copyDir.ok()) return "";
    }
    return copier.differs(dir, name, copyDir.get(), copy ? copy->filename().string() : std::string(), renamed);
}

bool isOneName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// Whether the entry `name` of `dir` is the object `expected` (any object when none is expected).
bool isExpected(int dir, const std::string& name, const std::optional<ItemIdentity>& expected) {
    if (!expected) return true;
    const auto now = itemIdentityAt(dir, name);
    return now && now->isSameObject(*expected);
}

std::string notTheItemSentence(const std::string& describe) {
    return describe + ": it isn't the item that was checked any more, so nothing was moved.";
}

std::string changedSentence(const std::string& describe, const std::filesystem::path& from, const std::string& at) {
    const std::string where = at.empty() ? "" : " (at " + quoted(from / at) + ")";
    return describe + ": something in it changed while it was being copied" + where + ", so it stays where it was.";
}

}  // namespace

Temporaries temporaries(const std::filesystem::path& fromPath, const std::filesystem::path& toPath,
                        const std::string& token) {
    const auto from = entry(fromPath), to = entry(toPath);
    return {parentOf(to) / (std::string(copyPrefix) + token), parentOf(from) / (std::string(removingPrefix) + token)};
}

void move(const std::filesystem::path& from, const std::filesystem::path& to) { move(from, to, MoveSteps{}); }

void move(const std::filesystem::path& fromPath, const std::filesystem::path& to, const MoveSteps& steps) {
    const auto from = entry(fromPath);
    Fd folder(openRetrying(AT_FDCWD, parentOf(from).c_str(), O_RDONLY | O_DIRECTORY));
    if (!folder.ok()) fail("Couldn't move " + quoted(from) + " to " + quoted(entry(to)), errno);
    move(Entry{folder.get(), from.filename().string(), from, std::nullopt}, to, steps);
}

void move(const Entry& from, const std::filesystem::path& toPath, const MoveSteps& steps) {
    const auto to = entry(toPath);
    const std::string describe = "Couldn't move " + quoted(from.shownAs) + " to " + quoted(to);
    if (!isOneName(from.name)) fail(describe, EINVAL);
    const int dir = from.folder;
    const char* name = from.name.c_str();
    if (!isExpected(dir, from.name, from.identity)) throw FileOperationError(notTheItemSentence(describe), ESTALE);
    if (::renameat2(dir, name, AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        // Another object may have taken the name between the look and the rename: it goes back.
        if (from.identity) {
            const auto arrived = itemIdentity(to);
            if (!arrived || !arrived->isSameObject(*from.identity)) {
                if (::renameat2(AT_FDCWD, to.c_str(), dir, name, RENAME_NOREPLACE) != 0)
                    throw FileOperationError(describe + ": another item took its place meanwhile and was moved "
                                                 "instead; it is at " + quoted(to) + ".",
                                             ESTALE, to);
                throw FileOperationError(notTheItemSentence(describe), ESTALE);
            }
        }
        return;
    }
    if (errno != EXDEV) fail(describe, errno);

    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0) fail(describe, EEXIST);
    if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) fail(describe, errno);
    // The original leaves its folder by a rename there; without that right it never could.
    if (::faccessat(dir, ".", W_OK | X_OK, AT_EACCESS) != 0) fail(describe, errno);
    const auto token = steps.token.empty() ? randomSuffix() : steps.token;
    const auto copyPath = parentOf(to) / (std::string(copyPrefix) + token);
    const std::string removing = std::string(removingPrefix) + token;
    const auto removingShown = parentOf(from.shownAs) / removing;
    const auto toFolder = parentOf(to);

    TreeCopier copier(st.st_dev, true);
    copyAs(copier, dir, from.name, from.shownAs, toFolder, copyPath.filename().string(), describe);
    // What was copied must be the item that was checked, or the copy goes and nothing moves.
    if (from.identity && !copier.copiedTop(from.identity->device, from.identity->inode)) {
        removeQuietly(copyPath);
        throw FileOperationError(notTheItemSentence(describe), ESTALE);
    }
    // Everything of the copy reaches the disk before the original goes: its data now, its names
    // with the sync of the destination folder once it has landed.
    if (int error = copier.syncData()) {
        removeQuietly(copyPath);
        fail(describe, error);
    }
    if (steps.beforeLanding) {
        try {
            steps.beforeLanding(copyPath);
        } catch (...) {
            removeQuietly(copyPath);
            throw;
        }
    }
    if (!renameNew(copyPath, to)) {
        int error = errno;
        removeQuietly(copyPath);
        fail(describe, error);
    }
    {
        Fd fd(openRetrying(AT_FDCWD, toFolder.c_str(), O_RDONLY | O_DIRECTORY));
        if (!fd.ok() || ::fsync(fd.get()) != 0) {
            int error = errno;
            removeQuietly(to);
            fail(describe, error);
        }
    }

    // The copy must hold what the source holds, and the source what was copied: a file written
    // into it meanwhile would otherwise be removed with it.
    if (auto at = difference(copier, dir, from.name, to, false)) {
        removeQuietly(to);
        throw FileOperationError(changedSentence(describe, from.shownAs, *at), EAGAIN);
    }
    // One rename takes the original out of reach of writers by path; a process killed from here
    // on leaves only the removing temporary beside it, and the complete copy at `to`.
    if (::renameat2(dir, name, dir, removing.c_str(), RENAME_NOREPLACE) != 0) {
        int error = errno;
        removeQuietly(to);
        fail(describe, error);
    }
    if (auto at = difference(copier, dir, removing, std::nullopt, true)) {
        if (::renameat2(dir, removing.c_str(), dir, name, RENAME_NOREPLACE) == 0) {
            removeQuietly(to);
            throw FileOperationError(changedSentence(describe, from.shownAs, *at), EAGAIN);
        }
        throw FileOperationError("Copied " + quoted(from.shownAs) + " to " + quoted(to) +
                                     ", but something in the original changed meanwhile and another item took "
                                     "its place; the original is at " + quoted(removingShown) + ".",
                                 EAGAIN, to);
    }
    try {
        removeTreeIn(dir, removing, removingShown);
    } catch (const FileOperationError& error) {
        // What is left stays under the removing name: back at `from` it would pass for the whole
        // original while the complete copy lies at `to`.
        throw FileOperationError("Copied " + quoted(from.shownAs) + " to " + quoted(to) +
                                     ", but couldn't remove all of the original (what is left of it is at " +
                                     quoted(removingShown) + "): " + error.what(),
                                 error.code(), to);
    }
}

void copy(const std::filesystem::path& fromPath, const std::filesystem::path& toPath) {
    const auto from = entry(fromPath), to = entry(toPath);
    const std::string describe = "Couldn't copy " + quoted(from) + " to " + quoted(to);
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0) fail(describe, EEXIST);
    if (::lstat(from.c_str(), &st) != 0) fail(describe, errno);
    const auto folder = parentOf(to);
    Fd sourceFolder(openRetrying(AT_FDCWD, parentOf(from).c_str(), O_RDONLY | O_DIRECTORY));
    if (!sourceFolder.ok()) fail(describe, errno);
    std::filesystem::path temporary;
    for (int attempt = 0;; ++attempt) {
        temporary = folder / (std::string(copyPrefix) + randomSuffix());
        TreeCopier copier(st.st_dev, false);
        try {
            copyAs(copier, sourceFolder.get(), from.filename().string(), from, folder, temporary.filename().string(),
                   describe);
            break;
        } catch (const FileOperationError& error) {
            if (error.code() != EEXIST || attempt >= 100) throw;
            struct stat taken {};
            if (::lstat(temporary.c_str(), &taken) != 0) throw;  // EEXIST inside the tree, not the name
        }
    }
    if (!renameNew(temporary, to)) {
        int error = errno;
        removeQuietly(temporary);
        fail(describe, error);
    }
}

void swap(const std::filesystem::path& a, const std::filesystem::path& b) {
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0)
        fail("Couldn't swap " + quoted(a) + " and " + quoted(b), errno);
}

void swapChecked(const std::filesystem::path& a, const std::filesystem::path& b,
                 const std::optional<ItemIdentity>& expected) {
    swap(a, b);
    const auto arrived = itemIdentity(a);
    if (!expected || (arrived && arrived->isSameObject(*expected))) return;
    swap(a, b);
    throw FileOperationError("Couldn't swap " + quoted(a) + " and " + quoted(b) +
                                 ": it isn't the item that was checked any more, so nothing changed.",
                             ESTALE);
}

bool removeTree(const std::filesystem::path& treePath) {
    const auto path = entry(treePath);
    Fd parent(openRetrying(AT_FDCWD, parentOf(path).c_str(), O_RDONLY | O_DIRECTORY));
    if (!parent.ok()) {
        if (errno == ENOENT) return false;
        fail("Couldn't remove " + quoted(path), errno);
    }
    return removeEntry(parent.get(), path, path.filename().string());
}

bool removeTreeIn(int folder, const std::string& name, const std::filesystem::path& shownAs) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        failRemoving(shownAs, EINVAL);
    return removeEntry(folder, shownAs, name);
}

}  // namespace tesset::platform::FileOperations