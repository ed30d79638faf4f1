/*
 * Puts the path forms of move, copy, swap and remove on top of other parts: OpenedItem carries out
 * moves and copies, TreeWalk drives removals, and renameat2 does the swaps. Paths are first
 * trimmed by `entry` where a parent folder or a last name is taken from them. Failures leave as
 * FileOperationError, with a sentence built from the paths and the errno of the failed step.
 */
#include "platform/file_operations.h"

#include "platform/file_descriptor.h"
#include "platform/item_identity.h"
#include "platform/opened_item.h"
#include "platform/tree_walk.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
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

// Removes one entry of an open folder, a folder with everything in it: each entry goes after its
// content, by its name in its open parent. Another file system mounted inside, a bind mount of the same
// disk too, is not part of the tree: the removal stops there, as at a folder it can't list.
bool removeEntry(int dirfd, const std::filesystem::path& path, const std::string& name) {
    // The top entry has an empty relative path; joining that to `path` would add a trailing slash.
    auto at = [&](const std::string& relative) { return relative.empty() ? path : path / relative; };
    bool found = true;
    TreeWalk walk;
    walk.before = [&](const WalkEntry& entry) {
        if (entry.isFolder()) return WalkStep::enter;
        // An entry that is already gone counts as removed, here and for folders in `after`.
        if (::unlinkat(entry.parent, entry.name.c_str(), 0) != 0 && errno != ENOENT) failRemoving(at(entry.relative), errno);
        return WalkStep::skip;
    };
    // Runs once a folder's content has been handled, because AT_REMOVEDIR fails on a folder that
    // isn't empty.
    walk.after = [&](const WalkEntry& entry) {
        if (::unlinkat(entry.parent, entry.name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
            failRemoving(at(entry.relative), errno);
        return WalkStep::enter;
    };
    walk.problem = [&](const WalkProblem& problem) {
        // Gone meanwhile: nothing left to remove there.
        if (problem.trouble != WalkTrouble::unreadable || problem.error != ENOENT) failRemoving(at(problem.relative), problem.error);
        // Only a missing top entry makes the result false; one that vanishes deeper in the tree
        // doesn't change it.
        if (problem.relative.empty()) found = false;
        return WalkStep::skip;
    };
    const auto result = walk.run(dirfd, name);
    if (result.end == WalkResult::End::trouble) failRemoving(at(result.at), result.error);
    return found;
}

// "a/b/" names the same entry as "a/b".
std::filesystem::path entry(const std::filesystem::path& path) {
    // "a/b/" has no filename, so its parent "a/b" is used; "/" stays as it is.
    return !path.has_filename() && path.has_parent_path() && path != path.root_path() ? path.parent_path() : path;
}

std::filesystem::path parentOf(const std::filesystem::path& path) {
    auto parent = path.parent_path();
    // A bare "b" has an empty parent, which can't be opened, so "." stands for the working
    // directory.
    return parent.empty() ? std::filesystem::path(".") : parent;
}

Fd openFolder(const std::filesystem::path& folder, const std::string& describe) {
    Fd fd(openRetrying(AT_FDCWD, folder.c_str(), O_RDONLY | O_DIRECTORY));
    if (!fd.ok()) fail(describe, errno);
    return fd;
}

}  // namespace

Temporaries temporaries(const std::filesystem::path& fromPath, const std::filesystem::path& toPath,
                        const std::string& token) {
    // Trimming comes first: for "x/a/" the removing name must lie in "x", not inside "a". From
    // "x/a" to "y/b" with token "7" this gives "y/.tesset-copy-7" and "x/.tesset-removing-7".
    const auto from = entry(fromPath), to = entry(toPath);
    return {parentOf(to) / (std::string(copyPrefix) + token), parentOf(from) / (std::string(removingPrefix) + token)};
}

void move(const std::filesystem::path& from, const std::filesystem::path& to) { move(from, to, MoveSteps{}); }

void move(const std::filesystem::path& fromPath, const std::filesystem::path& toPath, const MoveSteps& steps) {
    const auto from = entry(fromPath), to = entry(toPath);
    const std::string describe = "Couldn't move " + quoted(from) + " to " + quoted(to);
    std::optional<OpenedItem> item;
    try {
        item.emplace(OpenedItem::atPath(from));
    } catch (const FileOperationError& error) {
        // The failure to open is told again as a failed move naming both paths, with the same
        // code.
        fail(describe, error.code());
    }
    // Stays outside the try block, so an error from moveTo reaches the caller whole, including its
    // completeCopy().
    item->moveTo(to, steps);
}

void copy(const std::filesystem::path& fromPath, const std::filesystem::path& toPath) {
    const auto from = entry(fromPath), to = entry(toPath);
    const std::string describe = "Couldn't copy " + quoted(from) + " to " + quoted(to);
    struct stat st {};
    // lstat also finds a dangling link, so that counts as something in the way too. The check
    // comes before the source is opened.
    if (::lstat(to.c_str(), &st) == 0) fail(describe, EEXIST);
    std::optional<OpenedItem> item;
    try {
        item.emplace(OpenedItem::atPath(from));
    } catch (const FileOperationError& error) {
        fail(describe, error.code());
    }
    const Fd folder = openFolder(parentOf(to), describe);
    // The copy is made by name inside the opened folder; the full path `to` is passed along as
    // well.
    item->copyTo(folder.get(), to.filename().string(), to);
}

void swap(const std::filesystem::path& a, const std::filesystem::path& b) {
    // The paths are used untrimmed, and RENAME_EXCHANGE fails when either entry is missing.
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0)
        fail("Couldn't swap " + quoted(a) + " and " + quoted(b), errno);
}

void swapChecked(const std::filesystem::path& a, const std::filesystem::path& b,
                 const std::optional<ItemIdentity>& expected) {
    // The check follows the swap, since an entry checked beforehand could still be replaced before
    // the rename. What was at `b` now lies at `a`, so that is where its identity is read.
    swap(a, b);
    const auto arrived = itemIdentity(a);
    // Without `expected` any item is accepted; with it, an identity that can't be read counts as a
    // mismatch and leads to the swap back.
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
        // Without a parent folder there can be nothing at the path, so this is "nothing there" and
        // not an error.
        if (errno == ENOENT) return false;
        fail("Couldn't remove " + quoted(path), errno);
    }
    return removeEntry(parent.get(), path, path.filename().string());
}

bool removeTreeIn(int folder, const std::string& name, const std::filesystem::path& shownAs) {
    // The name must be a single component: ".." or "a/b" would lead out of `folder` or past it,
    // and fails with EINVAL before anything is removed.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        failRemoving(shownAs, EINVAL);
    return removeEntry(folder, shownAs, name);
}

}  // namespace tesset::platform::FileOperations
