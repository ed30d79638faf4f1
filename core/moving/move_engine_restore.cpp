// Putting moved items back where they came from.
#include "core/foundation/file_system.h"
#include "core/foundation/paths.h"
#include "core/moving/move_engine.h"
#include "core/savings/clone_merger.h"
#include "core/trash/finder_trash.h"
#include "core/savings/folder_compressor.h"
#include "core/trash/folder_trash.h"
#include "core/trash/holding_area.h"
#include "core/trash/holding_trash.h"
#include "core/savings/in_place_work.h"
#include "core/trash/routed_trash.h"
#include "core/trash/usual_trash.h"
#include "core/trash/move_error.h"
#include "core/moving/moved_item.h"
#include "core/records/provisional_receipt.h"
#include "core/records/trash_inspector.h"
#include "core/foundation/trusted_folder.h"
#include "platform/file_operations.h"
#include "platform/opened_item.h"
#include "platform/file_flags.h"
#include "platform/item_identity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <system_error>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace tesset {

namespace {

constexpr std::string_view cloneMarker = RunNaming::clonePrefix;
constexpr std::string_view compressMarker = RunNaming::compressPrefix;

// Items in the holding area lie directly in a folder of this name and carry the lock flag.
bool isHeld(const fs::path& trashed) { return trashed.parent_path().filename() == "Holding"; }

// Lifts the lock of a held item, through its open folder; true when there was one to lift.
bool unlockIfHeld(const platform::OpenedItem& item) {
    if (!isHeld(item.shownAs())) return false;
    const std::string through = item.reachedPath();
    if (platform::isUserLocked(through) != true) return false;
    if (!platform::setUserLocked(through, false)) {
        const int code = errno;
        throw platform::FileOperationError(
            "Couldn't lift the holding lock of " + item.shownAs().string() + ": " + std::strerror(code) + ".", code);
    }
    return true;
}

// Sets the lock again after a failed put-back, keeping the other flags.
void relock(const platform::OpenedItem& item) noexcept { platform::setUserLocked(item.reachedPath(), true); }

void appendRestored(const std::optional<ActionLog>& log, const MoveOutcome& outcome,
                    std::optional<std::string> message) noexcept {
    if (!log) return;
    try {
        const LogEntry entry = LogEntry::restored(outcome, std::move(message));
        log->append({entry});
    } catch (...) {
        // The item is back; a log that can't be written doesn't change that.
    }
}

// The folders the engine's back-ends put items in.
void addTrashFolders(const Trashing* trash, std::vector<fs::path>& folders, int depth = 0) {
    if (!trash || depth > 4) return;
    if (auto* plain = dynamic_cast<const FolderTrash*>(trash)) folders.push_back(plain->folder);
    if (auto* holding = dynamic_cast<const HoldingTrash*>(trash)) {
        folders.push_back(holding->folder);
        addTrashFolders(holding->fallback.get(), folders, depth + 1);
    }
    if (auto* routed = dynamic_cast<const RoutedTrash*>(trash)) {
        addTrashFolders(routed->usual.get(), folders, depth + 1);
        addTrashFolders(routed->finder.get(), folders, depth + 1);
    }
}

// Whether the trashed path lies directly in a place where moved items go: the home folder's Trash, a
// volume's Trash of this user, the holding folder or a back-end's folder. A receipt edited to point
// anywhere else must not move a file that was never moved away.
bool liesInATrashPlace(const MoveEngine& engine, const fs::path& trashed) {
    const std::string parent = Paths::parent(trashed.native());
    if (Paths::lastComponent(parent) == std::to_string(::getuid()) &&
        Paths::lastComponent(Paths::parent(parent)) == ".Trashes")
        return true;
    std::vector<fs::path> folders{engine.policy.home() / ".Trash"};
    if (engine.log) folders.push_back(HoldingArea::inSupportDirectory(engine.log->directory).folder);
    addTrashFolders(engine.trash.get(), folders);
    if (auto configured = testTrashFolder()) folders.push_back(*configured);
    const std::string parentKey = ProtectionPolicy::key(parent);
    for (const auto& folder : folders)
        if (ProtectionPolicy::key(folder) == parentKey) return true;
    return false;
}

// Whether the trashed path lies directly in a work folder that its run's journal records as one it
// made: the former data of a saving waits there while it couldn't go on to the Trash. A folder merely
// named like one is a user's folder.
bool liesInAWorkFolder(const std::optional<ActionLog>& log, const MoveOutcome& outcome) {
    if (!log || !outcome.trashedPath) return false;
    return ProvisionalReceipt::recordsWorkFolder(*log, outcome.runID, fs::path(*outcome.trashedPath).parent_path());
}

const char* const kNotInATrashPlace =
    "Its record doesn't point into the Trash or the holding area, so nothing was moved back.";

// After a put-back from a work folder the compressed or merged copy lies there in the former data's
// place. It goes on to the Trash as an item of its own, recorded like any move, and the emptied work
// folder goes (only when empty: nothing in it is removed). Never throws.
void trashLeftover(const std::optional<ActionLog>& log, Trashing& trash, const MoveOutcome& restored,
                   const ProtectionPolicy& policy) noexcept {
    try {
        const fs::path leftover = *restored.trashedPath;
        RunReceipt receipt;
        receipt.id = MoveEngine::makeRunID();
        receipt.startedAt = IsoDate::now();
        receipt.kind = RunKind::manual;
        receipt.note = "The copy left over from an interrupted run, after its item was put back.";
        MoveOutcome outcome;
        outcome.runID = receipt.id;
        outcome.originalPath = restored.originalPath;
        outcome.itemID = "files.leftover:" + outcome.originalPath;
        outcome.title = restored.title;
        outcome.status = MoveOutcome::Status::moved;
        InPlaceWork::Journal journal(log, receipt);
        try {
            auto opened = TrustedFolder::open(policy, leftover);
            const fs::path location = journal.moveToTrash(trash, 0, outcome, opened);
            outcome.trashedPath = location.string();
            TrashInspector::recordIdentity(outcome, location);
        } catch (const std::exception& error) {
            outcome.status = MoveOutcome::Status::failed;
            outcome.reason = error.what();
        }
        journal.finishOne(receipt, outcome);
        if (outcome.status == MoveOutcome::Status::moved) {
            const std::string folder = Paths::parent(leftover.native());
            const auto above = TrustedFolder::openParent(policy, folder, false);
            ::unlinkat(above.get(), Paths::lastComponent(folder).c_str(), AT_REMOVEDIR);
        }
        if (log) log->append({InPlaceWork::logLine(outcome, *receipt.note)});
    } catch (...) {
        // The saving is undone; an empty work folder or a log line left out loses nothing.
    }
}

bool isPermissionCode(const std::error_code& code) {
    return (code.category() == std::generic_category() || code.category() == std::system_category()) &&
           (code.value() == EPERM || code.value() == EACCES);
}

}  // namespace

fs::path MoveEngine::restore(const MoveOutcome& outcome) const {
    if (log) ProvisionalReceipt::recoverEnded(*log, InPlaceWork::finishing(HoldingTrash::pastHolding(trash.get())));
    // A receipt that doesn't name two absolute places can't say where anything went.
    if (outcome.status != MoveOutcome::Status::moved || !outcome.trashedPath || !fs::path(*outcome.trashedPath).is_absolute() ||
        !fs::path(outcome.originalPath).is_absolute())
        throw MoveError(MoveError::Kind::notMoved);
    const fs::path original = outcome.originalPath;
    const fs::path trashed = *outcome.trashedPath;

    if (outcome.itemID.starts_with(cloneMarker))
        return restoreInPlace(outcome, "Made separate again.", [](const MoveOutcome& merged, platform::OpenedItem& former, int folder) {
            return CloneMerger::unmerge(merged, former, folder);
        });
    if (outcome.itemID.starts_with(compressMarker))
        return restoreInPlace(outcome, "Uncompressed again.", [](const MoveOutcome& compressed, platform::OpenedItem& original, int folder) {
            return FolderCompressor::uncompress(compressed, original, folder);
        });

    for (const fs::path& path : {original, trashed})
        if (auto problem = ProtectionPolicy::pathProblem(path)) throw Error(*problem + " It wasn't put back.");
    if (!liesInATrashPlace(*this, trashed))
        throw Error(kNotInATrashPlace);

    if (FileSystem::status(original)) throw MoveError(MoveError::Kind::originalExists);
    // The item is opened where it lies and must be the object that was moved there; it goes back
    // through its folder, so a link planted on either path meanwhile leads nowhere else.
    auto item = MovedItem::open(policy, outcome);
    const auto parent = TrustedFolder::openParent(policy, original, true);
    // The move back is recorded first, so a copy across file systems that a kill interrupts is
    // settled by the next run or put-back instead of lying beside the original place. A move back
    // that can't be recorded doesn't start, and a held item keeps its lock.
    std::optional<ProvisionalReceipt> journal;
    platform::FileOperations::MoveSteps steps;
    if (log) {
        journal.emplace(ProvisionalReceipt::putBack(*log));
        steps = journal->intend(0, outcome, item.identity(), IsoDate::now());
    }
    const bool lifted = unlockIfHeld(item);
    struct Closing {
        std::optional<ProvisionalReceipt>& journal;
        ~Closing() {
            if (journal) journal->close();
        }
    } closing{journal};
    try {
        item.move(parent.get(), Paths::lastComponent(original.native()), original, steps);
    } catch (const platform::FileOperationError& error) {
        // Recorded as failed, so a copy that landed and couldn't be taken away again is removed by
        // the next recovery instead of being taken for the item put back.
        if (journal) {
            MoveOutcome failed = outcome;
            failed.status = MoveOutcome::Status::failed;
            failed.reason = error.what();
            journal->record(0, failed, IsoDate::now());
        }
        // Something arrived at the original place since the check above; the move replaced nothing.
        if (error.code() == EEXIST) {
            if (lifted) relock(item);
            throw MoveError(MoveError::Kind::originalExists);
        }
        if (error.code() == ESTALE) {
            if (lifted) relock(item);
            throw MoveError(MoveError::Kind::trashedItemReplaced);
        }
        if (!finderFallback || lifted || !isPermissionError(error)) {
            if (lifted) relock(item);
            throw;
        }
        const fs::path where = FinderTrash().moveBack(trashed, original);
        if (ProtectionPolicy::key(where) != ProtectionPolicy::key(original))
            throw FinderTrash::Problem::finder("it went back as " + where.string() + ".");
    }
    appendRestored(log, outcome, std::nullopt);
    return original;
}

fs::path MoveEngine::restoreInPlace(const MoveOutcome& outcome, const std::string& note, const SwapStep& swap) const {
    const fs::path trashed = outcome.trashedPath.value_or("");
    // An edited receipt must not make two folders anywhere exchange places.
    if (!liesInATrashPlace(*this, trashed) && !liesInAWorkFolder(log, outcome)) throw Error(kNotInATrashPlace);
    if (auto problem = ProtectionPolicy::pathProblem(outcome.originalPath)) throw Error(*problem + " It wasn't put back.");
    const auto parent = TrustedFolder::openParent(policy, outcome.originalPath, false);
    // The former data, opened where it lies and checked to be what was recorded there.
    auto moved = MovedItem::open(policy, outcome);
    const bool lifted = unlockIfHeld(moved);
    fs::path restored;
    try {
        restored = swap(outcome, moved, parent.get());
    } catch (...) {
        if (lifted) relock(moved);
        throw;
    }
    // The replacement now lies where the held item was; it goes on to the Trash, not back into holding.
    auto* holding = dynamic_cast<HoldingTrash*>(trash.get());
    Trashing& plainTrash = holding && holding->fallback ? *holding->fallback : *trash;
    if (lifted) {
        try {
            auto replacement = TrustedFolder::open(policy, trashed);
            NoMoveNotes none;
            plainTrash.moveToTrashFrom(replacement, none);
        } catch (...) {
            // The replacement stays where the held item was, whole; nothing is lost.
        }
    } else if (liesInAWorkFolder(log, outcome)) {
        trashLeftover(log, plainTrash, outcome, policy);
    }
    appendRestored(log, outcome, note);
    return restored;
}

std::vector<RestoreResult> MoveEngine::restoreRun(const RunReceipt& receipt,
                                                  const std::optional<std::set<std::string>>& only) const {
    std::vector<RestoreResult> results;
    for (const MoveOutcome& outcome : receipt.moved()) {
        if (only && !only->contains(outcome.id())) continue;
        RestoreResult result{outcome, std::nullopt};
        try {
            restore(outcome);
        } catch (const std::exception& error) {
            result.error = error.what();
        } catch (...) {
            result.error = "It couldn't be put back.";
        }
        results.push_back(std::move(result));
    }
    return results;
}

bool MoveEngine::isPermissionError(const std::exception& error) {
    if (auto* operation = dynamic_cast<const platform::FileOperationError*>(&error))
        if (operation->code() == EPERM || operation->code() == EACCES) return true;
    if (auto* system = dynamic_cast<const std::system_error*>(&error))
        if (isPermissionCode(system->code())) return true;
    // The error it was raised for, when it carries one.
    if (auto* nested = dynamic_cast<const std::nested_exception*>(&error); nested && nested->nested_ptr()) {
        try {
            nested->rethrow_nested();
        } catch (const platform::FileOperationError& underlying) {
            return underlying.code() == EPERM || underlying.code() == EACCES;
        } catch (const std::system_error& underlying) {
            return isPermissionCode(underlying.code());
        } catch (...) {
            // Any other cause is no permission problem: the caller reports it as it is.
        }
    }
    return false;
}

}  // namespace tesset
