/*
 * Removes items from the Trash for good by two routes: items a run recorded as moved, and entries
 * of a listing of the Trash. Both first take the run lock when a lock file is set and hold it
 * until they return. Each item is then checked right before its own removal, and a refusal or
 * failure leaves the rest to go on. Exceptions from a removal become sentences through failure().
 * The log is written last, so trouble there can't change the results.
 */
#include "core/moving/trash_emptier.h"

#include "core/foundation/paths.h"
#include "core/foundation/protection_policy.h"
#include "core/foundation/run_lock.h"
#include "core/moving/clone_merger.h"
#include "core/moving/folder_compressor.h"
#include "core/moving/trash_inspector.h"
#include "platform/file_descriptor.h"
#include "platform/file_flags.h"
#include "platform/file_operations.h"
#include "platform/user_home.h"
#include "platform/user_trash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace tesset {

namespace {

// Shared by problem() and failure(), so a refusal foreseen before the removal and one met during
// it read the same.
const char* const kOwnedElsewhere = "Part of it belongs to another user or to the system, so Mivane can't remove it.";
const char* const kProtected = "macOS doesn't let Mivane remove part of it: something inside is protected by the system.";

// A path we may remove by: absolute, no "." or ".." or NUL, naming an entry (no trailing "/").
bool isPlainEntryPath(const std::string& path) {
    return !ProtectionPolicy::pathProblem(path) && !path.ends_with('/') && path != "/";
}

// Uses lstat, so a link is reported as itself. Any failure gives nullopt, not only a missing
// entry.
std::optional<struct stat> status(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return st;
}


// A collaborator that throws something other than an exception still leaves the item with a sentence.
std::runtime_error unknownFailure() { return std::runtime_error("Mivane couldn't remove it."); }

}  // namespace

int64_t EmptyAllResult::removedBytes() const {
    int64_t total = 0;
    for (const auto& entry : removed) total += entry.size.freeableBytes;
    return total;
}

std::optional<std::filesystem::path> TrashEmptier::systemTrashFolder(const std::filesystem::path& url) {
    return systemTrashFolder(url, platform::userHome(),
                             HoldingArea::inSupportDirectory(ActionLog::defaultDirectory()));
}

std::optional<std::filesystem::path> TrashEmptier::systemTrashFolder(const std::filesystem::path& url,
                                                                     const std::filesystem::path& home,
                                                                     const HoldingArea& holding) {
    // Held items cool off in the holding folder, which is their Trash until they are removed.
    MoveOutcome probe;
    // holds() judges an outcome, so the path is wrapped in an otherwise blank one. The holding
    // folder is asked before the Trash lookup.
    probe.trashedPath = url.native();
    if (holding.holds(probe)) return holding.folder;
    try {
        return platform::UserTrash::folderFor(url, home);
    } catch (const std::exception&) {
        // A lookup that throws counts as no Trash folder found.
        return std::nullopt;
    }
}

// Gives the errno of a trial open, or nullopt when the folder opens. O_DIRECTORY and O_NOFOLLOW
// make files and links fail too, so only a real folder passes.
std::optional<int32_t> TrashEmptier::openError(const std::filesystem::path& url) {
    const int fd = ::open(url.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno;
    ::close(fd);
    return std::nullopt;
}

// Best effort: an unfit path or a parent folder that won't open ends it silently.
void TrashEmptier::loosen(const std::filesystem::path& url) {
    const std::string path = url.native();
    if (!isPlainEntryPath(path)) return;
    platform::FileDescriptor folder(::open(Paths::parent(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) return;
    platform::loosenTreeIn(folder.get(), Paths::lastComponent(path));
}

// Makes at most two attempts: a plain removal, then, after a FileOperationError, a loosening and
// one last removal whose exception reaches the caller. An item that is already gone counts as
// removed.
void TrashEmptier::removeForGood(const std::filesystem::path& url) {
    const std::string path = url.native();
    if (!isPlainEntryPath(path))
        throw platform::FileOperationError("Couldn't remove \"" + path + "\": it doesn't name one item.", EINVAL);
    const std::string name = Paths::lastComponent(path);
    // The folder is opened once; both attempts and the loosening work inside it.
    platform::FileDescriptor folder(::open(Paths::parent(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) {
        // Saved at once, because building the message below may change errno.
        const int error = errno;
        // Without the parent folder there is no item left to remove.
        if (error == ENOENT) return;
        throw platform::FileOperationError("Couldn't remove \"" + path + "\": " + std::strerror(error) + ".", error);
    }
    try {
        platform::FileOperations::removeTreeIn(folder.get(), name, path);
        return;
    } catch (const platform::FileOperationError&) {
        // The attempt may have thrown although the entry is gone. Links aren't followed here, so a
        // link whose target is missing still counts as present.
        struct stat st {};
        if (::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) return;
    }
    platform::loosenTreeIn(folder.get(), name);
    platform::FileOperations::removeTreeIn(folder.get(), name, path);
}

// Builds the sentence shown to the user and a separate technical detail. The error code picks the
// sentence; without a known code, the exception's own text is used.
RemovalFailure TrashEmptier::failure(const std::exception& error, const std::filesystem::path& item,
                                     std::optional<bool> fullDiskAccess) {
    std::optional<int> code;
    std::optional<std::filesystem::path> at;
    if (const auto* file = dynamic_cast<const platform::FileOperationError*>(&error)) {
        code = file->code();
        at = file->at();
    } else if (const auto* system = dynamic_cast<const std::system_error*>(&error)) {
        const auto& category = system->code().category();
        // Only these two categories carry errno values. A number from another category could equal
        // EACCES by chance and pick the wrong sentence.
        if (category == std::generic_category() || category == std::system_category()) code = system->code().value();
        // filesystem_error derives from system_error, so its path is looked for inside this
        // branch.
        if (const auto* fs = dynamic_cast<const std::filesystem::filesystem_error*>(&error); fs && !fs->path1().empty())
            at = fs->path1();
    }

    std::string sentence;
    // For EPERM, only a known true for full disk access blames system protection; false and
    // unknown both lead to privateTrash.
    if (code == EACCES)
        sentence = kOwnedElsewhere;
    else if (code == EPERM)
        sentence = fullDiskAccess == true ? kProtected : privateTrash;
    else
        sentence = error.what();

    std::vector<std::string> parts;
    if (code) parts.push_back("error " + std::to_string(*code));
    // The slash keeps siblings out: for the item /T/a, an error at /T/a/b/c gives "at b/c", while
    // one at /T/ab or at /T/a itself adds nothing.
    const std::string prefix = item.native() + "/";
    if (at && at->native().starts_with(prefix) && at->native().size() > prefix.size())
        parts.push_back("at " + at->native().substr(prefix.size()));
    std::optional<std::string> detail;
    // Joins what is there with spaces, as in "error 13 at b/c"; with no parts the detail stays
    // empty.
    for (const auto& part : parts) detail = detail ? *detail + " " + part : part;
    return {"It's still in the Trash. " + sentence, detail};
}

// Returns why the item must stay, or nullopt when it may go. The first refusal wins: the record
// and path come first, then the entry, its folder and its identity, and last, by kind of item,
// whether the data that should remain elsewhere is still there.
std::optional<std::string> TrashEmptier::problem(const WaitingItem& item) const {
    const MoveOutcome& outcome = item.outcome;
    if (outcome.status != MoveOutcome::Status::moved || !outcome.trashedPath) return "Mivane didn't move this item.";
    const std::string& path = *outcome.trashedPath;
    // A recorded path with ".." or a trailing "/" would name its folder, not the item.
    if (!isPlainEntryPath(path)) return "It isn't directly in the Trash anymore.";
    const auto st = status(path);
    if (!st) return "It is no longer in the Trash.";
    if (S_ISLNK(st->st_mode)) return "It is a symbolic link now, so it isn't what Mivane moved.";
    const auto folder = trashFolder(path);
    if (!folder) return "Couldn't find the Trash for its drive.";
    // Both sides are resolved, so a Trash reached through a link still matches, as /var and
    // /private/var do on macOS. Only the item's parent is resolved, never the item itself.
    if (Paths::resolvingLinks(Paths::parent(path)) != Paths::resolvingLinks(folder->native()))
        return "It isn't directly in the Trash anymore.";
    // There are three answers: nullopt when it can't be told, false for another item, true for the
    // same one. Only true goes on.
    const auto same = TrashInspector::isSameItem(outcome, item.runStartedAt, item.movedAt);
    if (!same) return "Mivane can't confirm this is the item it moved, so it leaves it.";
    if (!*same)
        return outcome.trashedInode ? "Something else has its name in the Trash now, so it isn't the item Mivane moved."
                                    : "It was put in the Trash at another time, so it isn't the item Mivane moved.";
    if (S_ISDIR(st->st_mode)) {
        // A folder that can't be opened can't be emptied, so it is refused before anything inside
        // is touched. EACCES on a folder this user owns is let through, since an owner can change
        // its permissions.
        if (const auto error = openErrorOf(path)) {
            if (*error == EACCES) {
                if (st->st_uid != ::geteuid()) return kOwnedElsewhere;
            } else if (*error == EPERM) {
                return fullDiskAccess() == true ? kProtected : privateTrash;
            } else {
                return "Mivane can't open it, so it can't remove it.";
            }
        }
    }
    if (outcome.itemID.starts_with(FolderCompressor::rulePrefix)) {
        const auto compressed = status(outcome.originalPath);
        if (!compressed || !S_ISDIR(compressed->st_mode))
            return "The compressed folder isn't at its place any more, so this may be the only copy.";
        // Any folder at that place is not proof: only the compressed copy itself is.
        if (!outcome.contentHash || FolderCompressor::signature(outcome.originalPath) != *outcome.contentHash)
            return "The folder at its place isn't the compressed copy Mivane made, so this may be the only full copy.";
        // Ends here, so the keeper checks below don't apply to compressed folders.
        return std::nullopt;
    }
    // The item in the Trash is hashed here, not a keeper. Passing doesn't end the checks: with a
    // keeperPath recorded, the keeper is examined below as well.
    if (outcome.itemID.starts_with(CloneMerger::rulePrefix)) {
        // What went aside must be the data that was merged, or it may be the only copy of something else.
        const auto digest = outcome.contentHash ? hasher(*outcome.trashedPath) : std::nullopt;
        if (!digest || *digest != *outcome.contentHash)
            return "It isn't the data Mivane made to share space, so it may be the only copy of it.";
    }
    // The keeper only has to be a regular file still; its contents aren't compared with a hash.
    if (outcome.itemID.starts_with("files.similar:")) {
        if (!outcome.keeperPath) return "Mivane didn't record which one you kept, so it won't remove this one for good.";
        const auto keeper = status(*outcome.keeperPath);
        if (keeper && S_ISREG(keeper->st_mode)) return std::nullopt;
        return "The one you kept is gone, so this may be the only one now.";
    }
    // A recorded keeperPath brings other kinds of item here too, so they also need a contentHash.
    if (outcome.itemID.starts_with("files.duplicate:") || outcome.keeperPath) {
        if (!outcome.keeperPath || !outcome.contentHash)
            return "Mivane didn't record which copy you kept, so it won't remove this one for good.";
        const auto keeper = status(*outcome.keeperPath);
        if (!keeper || !S_ISREG(keeper->st_mode)) return "The copy you kept is gone, so this may be your only copy now.";
        // Hashed anew on each call: a keeper edited since the move no longer holds the recorded
        // data, which would leave the trashed item as the only copy.
        const auto digest = hasher(*outcome.keeperPath);
        if (!digest || *digest != *outcome.contentHash)
            return "The copy you kept has changed, so this may be the only copy of the original.";
    }
    return std::nullopt;
}

// Gives one result per item, in the order received. When the lock can't be had, every item gets
// runInProgress and nothing is removed or logged.
std::vector<EmptyResult> TrashEmptier::empty(const std::vector<WaitingItem>& items) const {
    std::vector<EmptyResult> results;
    // Declared outside the if, so the lock lasts through the removals and the log append.
    std::unique_ptr<RunLock> lock;
    if (lockFile) {
        lock = RunLock::acquire(*lockFile);
        if (!lock) {
            for (const auto& item : items) results.push_back({item, false, runInProgress});
            return results;
        }
    }
    std::vector<LogEntry> lines;
    for (const auto& item : items) {
        const MoveOutcome& outcome = item.outcome;
        // Asked just before this item's removal, not for all items up front, because removing one
        // may take away the keeper of another. A refused item gets no log line.
        if (auto why = problem(item)) {
            results.push_back({item, false, std::move(why)});
            continue;
        }
        LogEntry line;
        line.runID = outcome.runID;
        line.title = outcome.title;
        line.originalPath = outcome.originalPath;
        line.trashedPath = outcome.trashedPath;
        try {
            remove(*outcome.trashedPath);
            results.push_back({item, true, std::nullopt});
            line.kind = LogEntry::Kind::emptied;
            line.bytes = outcome.bytes;
        } catch (const std::exception& error) {
            const auto words = failure(error, *outcome.trashedPath, fullDiskAccess());
            results.push_back({item, false, words.message});
            line.kind = LogEntry::Kind::failed;
            // The detail goes only into the log; the result carries the plain sentence.
            line.message = "Emptying: " + words.message + (words.detail ? " (" + *words.detail + ")" : "");
        } catch (...) {
            const auto words = failure(unknownFailure(), *outcome.trashedPath, fullDiskAccess());
            results.push_back({item, false, words.message});
            line.kind = LogEntry::Kind::failed;
            line.message = "Emptying: " + words.message;
        }
        line.date = IsoDate::now();
        lines.push_back(std::move(line));
    }
    if (log && !lines.empty()) {
        try {
            log->append(lines);
        } catch (...) {
            // The results stand; the log is best effort.
        }
    }
    return results;
}

// Works from a listing, not from run records, so problem() isn't consulted and no surviving copy
// is looked for. An entry goes only if it isn't in keeping, lies directly in one of the given
// folders and is unchanged since it was listed.
EmptyAllResult TrashEmptier::emptyEverything(const std::vector<TrashEntry>& entries,
                                             const std::vector<std::filesystem::path>& folders,
                                             const std::set<std::string>& keeping) const {
    EmptyAllResult result;
    std::unique_ptr<RunLock> lock;
    if (lockFile) {
        lock = RunLock::acquire(*lockFile);
        if (!lock) {
            for (const auto& entry : entries) result.kept.push_back({entry, runInProgress});
            return result;
        }
    }
    // Compared as they are, links resolved: a case-insensitive match could name another folder.
    std::set<std::string> trashes;
    for (const auto& folder : folders) trashes.insert(Paths::resolvingLinks(folder.native()));

    for (const auto& entry : entries) {
        const std::string& path = entry.path;
        if (keeping.contains(path)) {
            result.kept.push_back({entry, "The review flagged it."});
            continue;
        }
        // With /T among the folders, /T/a passes but /T/a/b doesn't, as its parent is /T/a.
        if (!isPlainEntryPath(path) || !trashes.contains(Paths::resolvingLinks(Paths::parent(path)))) {
            result.kept.push_back({entry, "It isn't directly in a Trash folder."});
            continue;
        }
        if (!status(path)) {
            result.kept.push_back({entry, "It is no longer in the Trash."});
            continue;
        }
        // An entry listed with an identity must still be that object, and one whose identity can't
        // be read now counts as changed. Without a listed identity, the added date alone decides.
        const auto now = platform::itemIdentity(path);
        if (TrashLister::addedDate(path) != entry.addedAt ||
            (entry.identity && (!now || !now->isSameObject(*entry.identity)))) {
            result.kept.push_back({entry, "It changed since you looked."});
            continue;
        }
        try {
            remove(path);
            result.removed.push_back(entry);
        } catch (const std::exception& error) {
            result.kept.push_back({entry, failure(error, path, fullDiskAccess()).message});
        } catch (...) {
            result.kept.push_back({entry, failure(unknownFailure(), path, fullDiskAccess()).message});
        }
    }
    // One line sums up the whole call, and only when something was removed; kept entries and their
    // reasons appear just in the result.
    if (!result.removed.empty() && log) {
        const auto count = result.removed.size();
        LogEntry line;
        line.date = IsoDate::now();
        line.runID = "empty-all-" + std::to_string(IsoDate::toUnix(line.date));
        line.kind = LogEntry::Kind::emptied;
        line.title = "Emptied the whole Trash: " + std::to_string(count) + " item" + (count == 1 ? "" : "s");
        line.bytes = result.removedBytes();
        try {
            log->append({line});
        } catch (...) {
            // The results stand; the log is best effort.
        }
    }
    return result;
}

}  // namespace tesset
