#include "core/emptying/trash_emptier.h"

#include "core/emptying/recorded_removal.h"
#include "core/foundation/paths.h"
#include "core/foundation/protection_policy.h"
#include "core/foundation/run_lock.h"
#include "core/savings/clone_merger.h"
#include "core/savings/folder_compressor.h"
#include "core/records/removal_journal.h"
#include "core/records/trash_inspector.h"
#include "platform/file_descriptor.h"
#include "platform/file_flags.h"
#include "platform/file_operations.h"
#include "platform/mount_point.h"
#include "platform/user_home.h"
#include "platform/user_trash.h"
#include "core/records/run_naming.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>
#include <system_error>

namespace tesset {

namespace {

const char* const kOwnedElsewhere = "Part of it belongs to another user or to the system, so Mivane can't remove it.";
const char* const kProtected = "macOS doesn't let Mivane remove part of it: something inside is protected by the system.";

// A path we may remove by: absolute, no "." or ".." or NUL, naming an entry (no trailing "/").
bool isPlainEntryPath(const std::string& path) {
    return !ProtectionPolicy::pathProblem(path) && !path.ends_with('/') && path != "/";
}

std::optional<struct stat> status(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return st;
}


// A Trash folder opened as itself (a link in its place is not followed) and, in it, the item by name
// as the checks by path are about to see it.
struct Opened {
    platform::FileDescriptor folder;
    std::optional<platform::OpenedItem> item;
    std::optional<int> lookFailed;  // the error of an open that failed otherwise than by finding nothing
};

// An error that says something else, or nothing, is at the name; any other says the look failed.
bool foundOther(int code) { return code == ENOENT || code == ENOTDIR || code == ELOOP || code == ESTALE; }

std::optional<Opened> openIn(const std::optional<std::filesystem::path>& trashFolder, const std::string& path) {
    if (!trashFolder) return std::nullopt;
    Opened opened;
    opened.folder = platform::FileDescriptor(
        platform::openRetrying(AT_FDCWD, trashFolder->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
    if (!opened.folder.ok()) {
        if (!foundOther(errno)) opened.lookFailed = errno;
        return opened;
    }
    try {
        opened.item = platform::OpenedItem::at(opened.folder.get(), Paths::lastComponent(path), path);
    } catch (const platform::FileOperationError& error) {
        if (!foundOther(error.code())) opened.lookFailed = error.code();
    } catch (const std::bad_alloc&) {
        opened.lookFailed = ENOMEM;
    } catch (const std::exception&) {
        // Not opened: with no item the checks refuse to remove anything.
    }
    return opened;
}

// Whether the identity read through the folder is the one the outcome recorded (when it did).
bool matchesRecord(const MoveOutcome& outcome, const platform::ItemIdentity& identity) {
    if (!outcome.trashedDevice || !outcome.trashedInode) return true;
    if (static_cast<int32_t>(identity.device) != *outcome.trashedDevice || identity.inode != *outcome.trashedInode)
        return false;
    const bool birthKnown = outcome.trashedBirth && *outcome.trashedBirth != 0 && identity.bornNanoseconds;
    return !birthKnown || *identity.bornNanoseconds == *outcome.trashedBirth;
}

// A compression's original goes only while it holds what the saving compared with its compressed
// copy: bytes written into it since (through a file a program kept open) are nowhere else. A receipt
// from before the digest was recorded has the original compared with the folder at its place.
std::optional<std::string> compressedOriginalProblem(const platform::OpenedItem& original, const MoveOutcome& outcome) {
    const char* const changed = "It changed after it was compressed, so it may hold the only copy of something.";
    try {
        const std::string now = original.contentDigest();
        if (outcome.originalDigest) return now == *outcome.originalDigest ? std::nullopt : std::optional<std::string>(changed);
        const std::filesystem::path place = outcome.originalPath;
        const platform::FileDescriptor root(platform::openRetrying(AT_FDCWD, "/", O_RDONLY | O_DIRECTORY));
        const auto folder = platform::openFolderBelow(root.get(), "/", place.parent_path().relative_path());
        if (platform::OpenedItem::at(folder.get(), place.filename().string(), place).contentDigest() != now) return changed;
        return std::nullopt;
    } catch (const std::exception&) {
        return "Mivane couldn't read all of it to prove it is what was compressed, so it leaves it.";
    }
}

// The checks by path passed; the item as opened in its Trash folder must be what they proved: the
// recorded object, still the one at the path, and for a merge the data that was merged.
std::optional<std::string> openedProblem(const std::optional<Opened>& opened, const MoveOutcome& outcome,
                                         const std::function<std::optional<std::string>(const std::filesystem::path&)>& hasher) {
    const auto couldntLook = [](int code) {
        return "Mivane couldn't look at it in the Trash, so it leaves it (" + std::string(std::strerror(code)) + ").";
    };
    if (opened && opened->lookFailed) return couldntLook(*opened->lookFailed);
    if (!opened || !opened->folder.ok()) return "It isn't directly in the Trash anymore.";
    const std::string otherItem = "Something else has its name in the Trash now, so it isn't the item Mivane moved.";
    if (!opened->item || !matchesRecord(outcome, opened->item->identity())) return otherItem;
    // A look that fails is neither the item nor another: the item stays, and the sentence says why.
    const platform::Look atPath = platform::lookAt(*outcome.trashedPath);
    if (atPath.unknown()) return couldntLook(atPath.error);
    if (!atPath.there() || !atPath.identity->isSameObject(opened->item->identity())) return otherItem;
    const auto stillThere = [&](const std::string& ifGone) -> std::optional<std::string> {
        switch (opened->item->still()) {
            case platform::PlaceLook::there: return std::nullopt;
            case platform::PlaceLook::absent: return ifGone;
            case platform::PlaceLook::unknown: break;
        }
        return couldntLook(errno);
    };
    if (auto problem = stillThere(otherItem)) return problem;
    if (outcome.itemID.starts_with(CloneMerger::rulePrefix)) {
        const std::string notMerged = "It isn't the data Mivane made to share space, so it may be the only copy of it.";
        const auto digest = outcome.contentHash ? hasher(opened->item->reachedPath()) : std::nullopt;
        if (!digest || *digest != *outcome.contentHash) return notMerged;
        if (auto problem = stillThere(notMerged)) return problem;
    }
    if (outcome.itemID.starts_with(FolderCompressor::rulePrefix)) return compressedOriginalProblem(*opened->item, outcome);
    return std::nullopt;
}

// What is mounted inside an item is not the item's: it would go with it.
std::optional<std::string> mountedProblem(const std::optional<Opened>& opened) {
    if (!opened || !opened->item) return std::nullopt;
    return platform::mountProblem(opened->item->folder(), opened->item->name());
}

// A removal that went aside and stopped keeps its record, and the next check removes the rest: the
// item isn't in the Trash as itself any more.
RemovalFailure stoppedPartWay(RemovalFailure words, const platform::OpenedItem& item, const TrashEmptier& emptier) {
    const std::string stillThere = "It's still in the Trash. ";
    if (emptier.log && item.name().starts_with(platform::FileOperations::removingPrefix) && item.isStill() &&
        words.message.starts_with(stillThere))
        words.message = "Part of it is already gone; Mivane removes the rest at its next check. " +
                        words.message.substr(stillThere.size());
    return words;
}

// The path a removal error names its entries under: the private name the item was removing under.
std::filesystem::path removedAs(const std::exception& error, const platform::OpenedItem& item, const std::string& path) {
    const auto* file = dynamic_cast<const platform::FileOperationError*>(&error);
    const std::string folder = item.shownAs().parent_path().string() + "/";
    const std::string aside = folder + std::string(platform::FileOperations::removingPrefix);
    if (file && file->at() && file->at()->native().starts_with(aside)) {
        const std::string rest = file->at()->native().substr(folder.size());
        return folder + rest.substr(0, rest.find('/'));
    }
    return path;
}

// Why nothing could be removed without the run lock: another holder has it, or it couldn't be made.
std::string lockProblem(const RunLock::Attempt& taken) {
    return taken.problem ? *taken.problem + ", so nothing was removed." : TrashEmptier::runInProgress;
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
    probe.trashedPath = url.native();
    if (holding.holds(probe)) return holding.folder;
    try {
        return platform::UserTrash::folderFor(url, home);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<int32_t> TrashEmptier::openError(const std::filesystem::path& url) {
    const int fd = ::open(url.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno;
    ::close(fd);
    return std::nullopt;
}

void TrashEmptier::loosen(const std::filesystem::path& url) {
    const std::string path = url.native();
    if (!isPlainEntryPath(path)) return;
    platform::FileDescriptor folder(::open(Paths::parent(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) return;
    platform::loosenTreeIn(folder.get(), Paths::lastComponent(path));
}

void TrashEmptier::removeForGood(platform::OpenedItem& item, const std::string& removing) {
    RemovalJournal::removeAside(item, removing);
}

RemovalFailure TrashEmptier::failure(const std::exception& error, const std::filesystem::path& item,
                                     std::optional<bool> fullDiskAccess) {
    std::optional<int> code;
    std::optional<std::filesystem::path> at;
    if (const auto* file = dynamic_cast<const platform::FileOperationError*>(&error)) {
        code = file->code();
        at = file->at();
    } else if (const auto* system = dynamic_cast<const std::system_error*>(&error)) {
        const auto& category = system->code().category();
        if (category == std::generic_category() || category == std::system_category()) code = system->code().value();
        if (const auto* fs = dynamic_cast<const std::filesystem::filesystem_error*>(&error); fs && !fs->path1().empty())
            at = fs->path1();
    }

    std::string sentence;
    if (code == EACCES)
        sentence = kOwnedElsewhere;
    else if (code == EPERM)
        sentence = fullDiskAccess == true ? kProtected : privateTrash;
    else
        sentence = error.what();

    std::vector<std::string> parts;
    if (code) parts.push_back("error " + std::to_string(*code));
    const std::string prefix = item.native() + "/";
    if (at && at->native().starts_with(prefix) && at->native().size() > prefix.size())
        parts.push_back("at " + at->native().substr(prefix.size()));
    std::optional<std::string> detail;
    for (const auto& part : parts) detail = detail ? *detail + " " + part : part;
    return {"It's still in the Trash. " + sentence, detail};
}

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
    if (Paths::resolvingLinks(Paths::parent(path)) != Paths::resolvingLinks(folder->native()))
        return "It isn't directly in the Trash anymore.";
    const auto same = TrashInspector::isSameItem(outcome, item.runStartedAt, item.movedAt);
    if (!same) return "Mivane can't confirm this is the item it moved, so it leaves it.";
    if (!*same)
        return outcome.trashedInode ? "Something else has its name in the Trash now, so it isn't the item Mivane moved."
                                    : "It was put in the Trash at another time, so it isn't the item Mivane moved.";
    if (S_ISDIR(st->st_mode)) {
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
        return std::nullopt;
    }
    if (outcome.itemID.starts_with(CloneMerger::rulePrefix)) {
        // What went aside must be the data that was merged, or it may be the only copy of something else.
        const auto digest = outcome.contentHash ? hasher(*outcome.trashedPath) : std::nullopt;
        if (!digest || *digest != *outcome.contentHash)
            return "It isn't the data Mivane made to share space, so it may be the only copy of it.";
    }
    if (RunNaming::ofRule(outcome.itemID, RunNaming::similarRule)) {
        if (!outcome.keeperPath) return "Mivane didn't record which one you kept, so it won't remove this one for good.";
        const auto keeper = status(*outcome.keeperPath);
        if (keeper && S_ISREG(keeper->st_mode)) return std::nullopt;
        return "The one you kept is gone, so this may be the only one now.";
    }
    if (RunNaming::ofRule(outcome.itemID, RunNaming::duplicateRule) || outcome.keeperPath) {
        if (!outcome.keeperPath || !outcome.contentHash)
            return "Mivane didn't record which copy you kept, so it won't remove this one for good.";
        const auto keeper = status(*outcome.keeperPath);
        if (!keeper || !S_ISREG(keeper->st_mode)) return "The copy you kept is gone, so this may be your only copy now.";
        const auto digest = hasher(*outcome.keeperPath);
        if (!digest || *digest != *outcome.contentHash)
            return "The copy you kept has changed, so this may be the only copy of the original.";
    }
    return std::nullopt;
}

std::vector<EmptyResult> TrashEmptier::empty(const std::vector<WaitingItem>& items) const {
    std::vector<EmptyResult> results;
    std::unique_ptr<RunLock> lock;
    if (lockFile) {
        auto taken = RunLock::attempt(*lockFile);
        if (!taken.lock) {
            for (const auto& item : items) results.push_back({item, false, lockProblem(taken)});
            return results;
        }
        lock = std::move(taken.lock);
    }
    if (log) RemovalJournal::inSupportDirectory(log->directory).finishEnded();
    std::vector<LogEntry> lines;
    for (const auto& item : items) {
        const MoveOutcome& outcome = item.outcome;
        // The item as it lies in its Trash folder, opened before the checks by path, and held to be
        // that same object from then on.
        std::optional<Opened> opened;
        if (outcome.status == MoveOutcome::Status::moved && outcome.trashedPath && isPlainEntryPath(*outcome.trashedPath))
            opened = openIn(trashFolder(*outcome.trashedPath), *outcome.trashedPath);
        auto why = problem(item);
        if (!why) why = mountedProblem(opened);
        if (!why) why = openedProblem(opened, outcome, hasher);
        if (why) {
            results.push_back({item, false, std::move(why)});
            continue;
        }
        LogEntry line;
        line.runID = outcome.runID;
        line.title = outcome.title;
        line.originalPath = outcome.originalPath;
        line.trashedPath = outcome.trashedPath;
        const std::string& path = *outcome.trashedPath;
        std::optional<RemovalFailure> words;
        LogEntry emptied = line;
        emptied.kind = LogEntry::Kind::emptied;
        emptied.bytes = outcome.bytes;
        try {
            auto record = RecordedRemoval::remove(*opened->item, *this, emptied);
            results.push_back({item, true, std::nullopt});
            std::vector<RemovalJournal::Removal> records;
            if (record) records.push_back(std::move(*record));
            emptied.date = IsoDate::now();
            RecordedRemoval::logRemoved(*this, records, {emptied});
            continue;
        } catch (const std::exception& error) {
            words = stoppedPartWay(failure(error, removedAs(error, *opened->item, path), fullDiskAccess()), *opened->item, *this);
        } catch (...) {
            words = failure(unknownFailure(), path, fullDiskAccess());
        }
        if (words) {
            results.push_back({item, false, words->message});
            line.kind = LogEntry::Kind::failed;
            line.message = "Emptying: " + words->message + (words->detail ? " (" + *words->detail + ")" : "");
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

EmptyAllResult TrashEmptier::emptyEverything(const std::vector<TrashEntry>& entries,
                                             const std::vector<std::filesystem::path>& folders,
                                             const std::set<std::string>& keeping) const {
    EmptyAllResult result;
    std::unique_ptr<RunLock> lock;
    if (lockFile) {
        auto taken = RunLock::attempt(*lockFile);
        if (!taken.lock) {
            for (const auto& entry : entries) result.kept.push_back({entry, lockProblem(taken)});
            return result;
        }
        lock = std::move(taken.lock);
    }
    if (log) RemovalJournal::inSupportDirectory(log->directory).finishEnded();
    RecordedRemoval::WholeTrash removals(*this);
    // Compared as they are, links resolved: a case-insensitive match could name another folder.
    std::set<std::string> trashes;
    for (const auto& folder : folders) trashes.insert(Paths::resolvingLinks(folder.native()));

    for (const auto& entry : entries) {
        const std::string& path = entry.path;
        if (keeping.contains(path)) {
            result.kept.push_back({entry, "The review flagged it."});
            continue;
        }
        if (!isPlainEntryPath(path) || !trashes.contains(Paths::resolvingLinks(Paths::parent(path)))) {
            result.kept.push_back({entry, "It isn't directly in a Trash folder."});
            continue;
        }
        if (!status(path)) {
            result.kept.push_back({entry, "It is no longer in the Trash."});
            continue;
        }
        // Opened in the given folder itself, never through a link in its place, and held to be the
        // object that was listed from then on.
        const std::string parentKey = Paths::resolvingLinks(Paths::parent(path));
        std::optional<std::filesystem::path> folder;
        for (const auto& given : folders)
            if (Paths::resolvingLinks(given.native()) == parentKey) folder = given;
        std::optional<Opened> opened = openIn(folder, path);
        if (!opened || !opened->folder.ok()) {
            result.kept.push_back({entry, "It isn't directly in a Trash folder."});
            continue;
        }
        const auto now = platform::itemIdentityAt(opened->folder.get(), Paths::lastComponent(path));
        if (!now) {
            result.kept.push_back({entry, "It is no longer in the Trash."});
            continue;
        }
        const std::string reached = platform::pathInside(opened->folder.get(), Paths::lastComponent(path));
        if (TrashLister::addedDate(reached) != entry.addedAt || (entry.identity && !now->isSameObject(*entry.identity))) {
            result.kept.push_back({entry, "It changed since you looked."});
            continue;
        }
        try {
            auto item = platform::OpenedItem::at(opened->folder.get(), Paths::lastComponent(path), path,
                                                 entry.identity.value_or(*now));
            if (auto mounted = platform::mountProblem(item.folder(), item.name())) {
                result.kept.push_back({entry, *mounted});
                continue;
            }
            try {
                removals.remove(item, entry);
                result.removed.push_back(entry);
            } catch (const std::exception& error) {
                result.kept.push_back(
                    {entry, stoppedPartWay(failure(error, removedAs(error, item, path), fullDiskAccess()), item, *this).message});
            }
        } catch (const platform::FileOperationError& error) {
            result.kept.push_back({entry, error.code() == ENOENT ? "It is no longer in the Trash." : "It changed since you looked."});
        } catch (...) {
            result.kept.push_back({entry, failure(unknownFailure(), path, fullDiskAccess()).message});
        }
    }
    removals.logSummary();
    return result;
}

}  // namespace tesset
