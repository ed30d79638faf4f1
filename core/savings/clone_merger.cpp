/*
 * Replaces a duplicate file with a clone of its keeper, sends the duplicate's former data to the
 * Trash, and can exchange the two again later. merge runs the pairs one by one: problem screens a
 * pair by its status and flags, then mergeOne opens the copy, compares hashes, builds the clone in
 * a work folder, swaps it in and moves the old file away. Since files can change at any moment,
 * the checks are repeated close to the step they protect, and a failure after the swap exchanges
 * back. The recorded path, hash and identity in the outcome are what unmerge later relies on.
 */
#include "core/savings/clone_merger.h"

#include "core/foundation/bulk_walk.h"
#include "core/foundation/file_hasher.h"
#include "core/foundation/file_system.h"
#include "core/foundation/iso_date.h"
#include "core/foundation/protection_policy.h"
#include "core/foundation/text.h"
#include "core/savings/in_place_work.h"
#include "core/records/run_naming.h"
#include "core/trash/move_error.h"
#include "core/records/trash_inspector.h"
#include "platform/file_cloning.h"
#include "platform/file_descriptor.h"
#include "platform/file_flags.h"
#include "platform/file_operations.h"
#include "platform/item_identity.h"
#include "platform/mount_point.h"
#include "platform/opened_item.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace tesset {

namespace fs = std::filesystem;

namespace {

// Stands in only when no note is given; an empty note passed by the caller is kept as empty.
constexpr const char* kDefaultNote = "Duplicates made to share space.";

// Seconds with the fraction added, so 1000000000 s and 500000000 ns give 1000000000.5. The result
// is compared with == to FileFacts::modified, so both must be computed alike.
double modifiedOf(const struct stat& st) {
    return static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
}

// Whether the file still is the one found: same inode, size and modification time to the nanosecond.
bool stillAsFound(const struct stat& st, const FileFacts& found) {
    return st.st_ino == found.inode && st.st_size == found.size && modifiedOf(st) == found.modified;
}

// Only a definite yes counts as locked: unreadable flags fall through to the second test, and an
// unknown answer there means not locked.
bool isLocked(const fs::path& path) {
    const auto flags = platform::fileFlags(path);
    if (flags && (flags->immutable || flags->appendOnly)) return true;
    return platform::isUserLocked(path) == true;
}

bool isStoredCompressed(const fs::path& path) {
    const auto flags = platform::fileFlags(path);
    return flags && flags->compressed;
}

bool isOnlyInCloud(const fs::path& path) {
    const auto facts = FileFacts::of(path);
    return facts && facts->isDataless;
}

// Counts with clones taken into account, so data shared with another file isn't freeable. problem
// reads 0 as already sharing, and merge records the figure as the bytes won.
int64_t freeableBytes(const fs::path& path) {
    BulkWalk walk;
    walk.clonesAware = true;
    return walk.run(path).freeableBytes;
}

// Opens a new descriptor on each call. Used as a temporary, it stays open until the call it is
// passed to returns, then closes itself.
platform::FileDescriptor root() {
    return platform::FileDescriptor(platform::openRetrying(AT_FDCWD, "/", O_RDONLY | O_DIRECTORY));
}

// A missing hasher or an unreadable file counts as a mismatch, so doubt stops the merge or the
// swap back.
bool hashMatches(const CloneMerger::Hasher& hasher, const fs::path& path, const std::string& expected) {
    if (!hasher) return false;
    const auto hash = hasher(path);
    return hash && *hash == expected;
}

std::string unmergeSentence(CloneMerger::UnmergeError::Kind kind) {
    switch (kind) {
        case CloneMerger::UnmergeError::Kind::mergedCopyGone:
            return "The file isn't at its place any more, so there's nothing to make separate.";
        case CloneMerger::UnmergeError::Kind::mergedCopyChanged:
            return "The file has changed since it was made to share space, so Mivane leaves it as it is.";
    }
    return "";
}

}  // namespace

CloneMerger::MergeError CloneMerger::MergeError::system(std::string step, int32_t code) {
    // Built before step is moved into the error, or the sentence would lose its beginning. Its
    // last words bind the callers: throw this only when nothing has been exchanged or the exchange
    // has been undone.
    const std::string sentence = step + " failed (" + std::strerror(code) + "). Both files are as they were.";
    return MergeError(Kind::system, std::move(step), code, sentence);
}

CloneMerger::MergeError CloneMerger::MergeError::contentsDiffer() {
    return MergeError(Kind::contentsDiffer, "", 0, "The two files aren't identical any more, so nothing was changed.");
}

CloneMerger::MergeError CloneMerger::MergeError::changedDuringMerge() {
    return MergeError(Kind::changedDuringMerge, "", 0, "It changed while Mivane was working, so it was left as it was.");
}

// The base is initialized before kind_, so the sentence has to come from the parameter.
CloneMerger::UnmergeError::UnmergeError(Kind kind) : Error(unmergeSentence(kind)), kind_(kind) {}

CloneMerger::CloneMerger(std::optional<ActionLog> log_, std::shared_ptr<Trashing> trash_, fs::path workFolder_,
                         Hasher hasher_, Cloner cloner_)
    : log(std::move(log_)),
      trash(std::move(trash_)),
      workFolder(std::move(workFolder_)),
      hasher(std::move(hasher_)),
      cloner(std::move(cloner_)) {}

CloneMerger::Cloner CloneMerger::defaultCloner() {
    return [](const fs::path& from, const fs::path& to) { return platform::FileCloning::clone(from, to); };
}

CloneMerger::Hasher CloneMerger::defaultHasher() {
    return [](const fs::path& url) { return FileHasher::sha256(url); };
}

// Tests run in order and the first trouble found is the answer. Contents aren't hashed here; that
// is left to mergeOne, so a pair that passes can still fail there.
std::optional<std::string> CloneMerger::problem(const Pair& pair) const {
    const fs::path& copy = pair.copy.url;
    // A path that says more than where it points is never acted on.
    for (const fs::path& path : {copy, pair.keeper}) {
        if (auto problem = ProtectionPolicy::pathProblem(path)) return problem;
        // The receipt keeps both as text: the former data couldn't be found again to put it back.
        if (!Text::isValidUTF8(path.native())) return RunNaming::notText;
    }
    const auto copyStatus = FileSystem::status(copy);
    const auto keeperStatus = FileSystem::status(pair.keeper);
    if (!copyStatus || !keeperStatus) return "One of the two files isn't there any more.";
    if (!S_ISREG(copyStatus->st_mode) || !S_ISREG(keeperStatus->st_mode)) return "Only plain files can share space.";
    // Must come before the inode comparison: inode numbers are unique only within one device, so
    // equal numbers on two drives would say nothing.
    if (copyStatus->st_dev != keeperStatus->st_dev)
        return "They're on different drives, and only files on the same drive can share space.";
    if (copyStatus->st_ino == keeperStatus->st_ino) return "They're the same file.";
    // A file bound over the copy's place is another file's: it is neither exchanged nor set aside.
    if (auto mounted = platform::mountProblem(copy)) return mounted;
    // The exchange replaces this one name only. Any other hard link would go on holding the old
    // data, and no space would be won.
    if (copyStatus->st_nlink != 1) return "It has other hard links, so it already shares its data another way.";
    // Only the copy is tested, as the keeper is read and never replaced.
    if (isLocked(copy)) return "It's locked.";
    if (isStoredCompressed(copy) || isStoredCompressed(pair.keeper)) return "One of them is stored compressed.";
    if (isOnlyInCloud(copy) || isOnlyInCloud(pair.keeper)) return "One of them is only in iCloud.";
    if (!stillAsFound(*copyStatus, pair.copy)) return "It changed after it was found. Find duplicates again.";
    // The copy has just been matched to its recorded size, so this compares the keeper with that
    // size too. A keeper changed without a change of size is caught by its hash in mergeOne.
    if (keeperStatus->st_size != copyStatus->st_size)
        return "The copy you keep changed after it was found. Find duplicates again.";
    if (freeableBytes(copy) == 0) return "It already shares its space.";
    return std::nullopt;
}

// Fills in what is known before any work. Status, bytes and the trashed path are left to the
// caller.
MoveOutcome CloneMerger::outcomeFor(const Pair& pair, const std::string& runID) {
    MoveOutcome outcome;
    outcome.runID = runID;
    outcome.originalPath = pair.copy.url.string();
    outcome.itemID = std::string(rulePrefix) + outcome.originalPath;
    outcome.title = pair.copy.url.filename().string();
    outcome.keeperPath = pair.keeper.string();
    outcome.contentHash = pair.contentHash;
    return outcome;
}

RunReceipt CloneMerger::merge(const std::vector<Pair>& pairs, const std::optional<std::string>& note) const {
    RunReceipt receipt;
    receipt.id = RunNaming::makeRunID();
    receipt.startedAt = IsoDate::now();
    receipt.kind = RunKind::manual;
    receipt.note = note.value_or(kDefaultNote);
    InPlaceWork::Journal journal(log, receipt);

    for (std::size_t index = 0; index < pairs.size(); ++index) {
        const Pair& pair = pairs[index];
        MoveOutcome outcome = outcomeFor(pair, receipt.id);
        if (auto reason = problem(pair)) {
            outcome.status = MoveOutcome::Status::skipped;
            outcome.reason = std::move(reason);
        } else {
            // Describes the outcome as it will be if all goes well, for the journal to have during
            // the work. It replaces outcome only after mergeOne returns, so a failed pair doesn't
            // claim to have moved.
            MoveOutcome planned = outcome;
            planned.status = MoveOutcome::Status::moved;
            // Measured before the merge, because afterwards a clone that shares its data lies at
            // this path.
            planned.bytes = freeableBytes(pair.copy.url);
            try {
                const fs::path location = mergeOne(pair, &journal, index, planned);
                outcome = planned;
                outcome.trashedPath = location.string();
                // Lets unmerge tell later whether the file lying in the Trash is still this one.
                TrashInspector::recordIdentity(outcome, location);
            } catch (const std::exception& error) {
                outcome.status = MoveOutcome::Status::failed;
                outcome.reason = error.what();
            }
        }
        // Comes before the push_back, which moves the outcome's contents away.
        journal.record(index, outcome);
        receipt.outcomes.push_back(std::move(outcome));
    }

    // Set before the journal finishes, so the receipt it is given carries its end time.
    receipt.finishedAt = IsoDate::now();
    journal.finish(receipt);
    if (log) {
        try {
            std::vector<LogEntry> lines;
            for (const auto& outcome : receipt.outcomes)
                lines.push_back(InPlaceWork::logLine(outcome, "Now shares space with " + outcome.keeperPath.value_or("")));
            log->append(lines);
        } catch (...) {
            // Best effort: the receipt still records the merge.
        }
    }
    return receipt;
}

// Runs without a journal, so the run id stays empty and the index 0 is only a placeholder.
fs::path CloneMerger::mergeOne(const Pair& pair) const {
    MoveOutcome planned = outcomeFor(pair, "");
    planned.status = MoveOutcome::Status::moved;
    return mergeOne(pair, nullptr, 0, planned);
}

fs::path CloneMerger::mergeOne(const Pair& pair, InPlaceWork::Journal* journal, std::size_t index,
                               const MoveOutcome& planned) const {
    const fs::path& copy = pair.copy.url;
    // The copy, reached from the root one folder at a time without following a link and held open:
    // it is checked, exchanged and moved on only through that handle, while it is the file found.
    const auto parent = platform::openFolderBelow(root().get(), "/", copy.parent_path().relative_path());
    auto item = platform::OpenedItem::at(parent.get(), copy.filename().string(), copy);
    if (!Text::isValidUTF8(copy.native()) || !Text::isValidUTF8(pair.keeper.native()))
        throw Error(RunNaming::notText);
    // problem tested the mount by path earlier; this asks again through the folder now held open.
    if (auto mounted = platform::mountProblem(item.folder(), item.name())) throw Error(*mounted);
    const auto now = FileSystem::status(item.reachedPath());
    // The status by path, the identity of the opened item and its place must all agree with the
    // file found. One of them alone could describe a file put there in between.
    if (!now || !S_ISREG(now->st_mode) || !stillAsFound(*now, pair.copy) || item.identity().inode != pair.copy.inode ||
        !item.isStill())
        throw MergeError::changedDuringMerge();
    // Both files are compared with the recorded hash rather than with each other, so two files
    // that changed in the same way are refused as well.
    if (!hashMatches(hasher, item.reachedPath(), pair.contentHash) || !hashMatches(hasher, pair.keeper, pair.contentHash))
        throw MergeError::contentsDiffer();

    auto work = InPlaceWork::WorkFolder::make(item, workFolder, ".tesset-merge-", journal, index);
    InPlaceWork::Exchange exchange(work, item);
    const std::string clonePath = platform::pathInside(work.fd(), item.name());
    // A missing cloner counts as ENOTSUP. The clone is made in the work folder, so a failure here
    // leaves the copy's place untouched.
    if (const int code = cloner ? cloner(pair.keeper, clonePath) : ENOTSUP) throw MergeError::system("Making the clone", code);
    // Valid only once the cloner has returned 0, since there is no clone to take hold of before
    // that.
    platform::OpenedItem& clone = exchange.replacementMade();
    // Done before the swap, so the clone never appears at the copy's place with the keeper's
    // details.
    copyDetails(item.reachedPath(), clone.reachedPath());
    // The keeper may have changed between its hash and the cloning, so the clone is judged by its
    // own contents.
    if (!hashMatches(hasher, clone.reachedPath(), pair.contentHash)) throw MergeError::contentsDiffer();
    // Judged where the exchange acts: the file that goes aside must be the one found.
    const auto again = FileSystem::status(item.reachedPath());
    if (!again || !stillAsFound(*again, pair.copy) || !item.isStill()) throw MergeError::changedDuringMerge();
    try {
        exchange.swapIn(journal, index, planned);
    } catch (const platform::FileOperationError& error) {
        // ESTALE is reported as a change to the file, any other code as a failed step.
        if (error.code() == ESTALE) throw MergeError::changedDuringMerge();
        throw MergeError::system("Swapping in the clone", error.code());
    }
    // After the exchange every failure exchanges back. What went aside must be the file just checked,
    // holding the data that was compared: a rewrite that kept its size and dates goes back too.
    if (!item.isStill() || !hashMatches(hasher, item.reachedPath(), pair.contentHash)) {
        const MergeError changed = MergeError::changedDuringMerge();
        exchange.swapBack(changed);
        throw changed;
    }
    try {
        // A journal without a log stands in when the caller gave none, so both ways of merging
        // share one move to the Trash.
        InPlaceWork::Journal none(std::nullopt, RunReceipt());
        return (journal ? *journal : none).moveToTrash(*trash, index, planned, item);
    } catch (const std::exception& error) {
        // The clone is already in place here, so it is exchanged back before the original error is
        // thrown on with its type intact.
        exchange.swapBack(error);
        throw;
    }
}

void CloneMerger::copyDetails(const fs::path& copy, const fs::path& clone) {
    // The clone arrives with the keeper's attributes. Without this, those the copy doesn't have
    // would remain on it.
    platform::FileCloning::removeAttributes(clone);
    if (const int code = platform::FileCloning::copyDetails(copy, clone))
        throw MergeError::system("Copying its details", code);
    // Mode and dates are taken from this one status. The mask 07777 drops the file type and keeps
    // the permission bits, so 0100644 becomes 0644.
    const auto st = FileSystem::status(copy);
    if (!st) throw MergeError::changedDuringMerge();
    // The clone is a regular file in our own work folder, so a plain chmod can't follow a link.
    if (::chmod(clone.c_str(), st->st_mode & 07777) != 0) throw MergeError::system("Setting its permissions", errno);
    const struct timespec times[2] = {st->st_atim, st->st_mtim};
    if (::utimensat(AT_FDCWD, clone.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        throw MergeError::system("Setting its dates", errno);
    // Linux can't set a creation date; the clone keeps its own. The flags come last, after every
    // step a flag could forbid.
    platform::FileCloning::copyFlags(copy, clone);
}

fs::path CloneMerger::unmerge(const MoveOutcome& outcome, const Hasher& hasher) {
    // The content hash is required because the merged file is later compared with it; an outcome
    // without one can't be undone here.
    if (outcome.status != MoveOutcome::Status::moved || !outcome.trashedPath || !outcome.contentHash)
        throw MoveError(MoveError::Kind::notMoved);
    for (const fs::path& path : {fs::path(outcome.originalPath), fs::path(*outcome.trashedPath)})
        if (auto problem = ProtectionPolicy::pathProblem(path)) throw Error(*problem + " It wasn't put back.");
    // Both reached from the root one folder at a time, without following a link.
    const fs::path trashed = *outcome.trashedPath;
    std::optional<platform::OpenedItem> former;
    try {
        const auto folder = platform::openFolderBelow(root().get(), "/", trashed.parent_path().relative_path());
        former.emplace(platform::OpenedItem::at(folder.get(), trashed.filename().string(), trashed));
    } catch (const platform::FileOperationError&) {
        // Any failure to open the folder or the item is told as a missing item, whatever its
        // cause.
        throw MoveError(MoveError::Kind::trashedItemMissing);
    }
    // Only a definite no stops it. An absent answer, when the identity can't be told, goes on.
    if (TrashInspector::isSameItem(outcome, std::nullopt, std::nullopt) == false)
        throw MoveError(MoveError::Kind::trashedItemReplaced);
    const auto parent =
        platform::openFolderBelow(root().get(), "/", fs::path(outcome.originalPath).parent_path().relative_path());
    // The folder is passed as a bare descriptor that parent still owns, so parent has to outlive
    // the call.
    return unmerge(outcome, *former, parent.get(), hasher);
}

fs::path CloneMerger::unmerge(const MoveOutcome& outcome, platform::OpenedItem& former, int copyParent,
                              const Hasher& hasher) {
    // Checked again because this overload can be called directly, with an item the caller opened.
    if (outcome.status != MoveOutcome::Status::moved || !outcome.trashedPath || !outcome.contentHash)
        throw MoveError(MoveError::Kind::notMoved);
    const fs::path original = outcome.originalPath;
    if (auto problem = ProtectionPolicy::pathProblem(original)) throw Error(*problem + " It wasn't put back.");
    // The merged file, through its open folder: exchanged only while it is the file judged here.
    std::optional<platform::OpenedItem> merged;
    try {
        merged.emplace(platform::OpenedItem::at(copyParent, original.filename().string(), original));
    } catch (const platform::FileOperationError&) {
        throw UnmergeError(UnmergeError::Kind::mergedCopyGone);
    }
    const auto st = FileSystem::status(merged->reachedPath());
    if (!st || !S_ISREG(st->st_mode)) throw UnmergeError(UnmergeError::Kind::mergedCopyGone);
    // A file edited since the merge holds work found nowhere else, and the exchange would take it
    // from its place. It is therefore left alone.
    if (!hashMatches(hasher, merged->reachedPath(), *outcome.contentHash))
        throw UnmergeError(UnmergeError::Kind::mergedCopyChanged);
    try {
        // The two files trade places: the former data returns to the original path and the merged
        // file goes where that data lay. Neither is deleted.
        former.exchange(*merged);
    } catch (const platform::FileOperationError& error) {
        if (error.code() == ESTALE) throw UnmergeError(UnmergeError::Kind::mergedCopyChanged);
        throw MergeError::system("Swapping it back", error.code());
    }
    return original;
}

}  // namespace tesset
