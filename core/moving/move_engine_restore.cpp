// Putting moved items back where they came from.
#include "core/foundation/file_system.h"
#include "core/moving/move_engine.h"
#include "core/moving/finder_trash.h"
#include "core/moving/holding_trash.h"
#include "core/moving/move_error.h"
#include "core/moving/provisional_receipt.h"
#include "core/moving/trash_inspector.h"
#include "platform/file_operations.h"
#include "platform/file_flags.h"
#include "platform/item_identity.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <system_error>

namespace fs = std::filesystem;

namespace tesset {

namespace {

constexpr std::string_view cloneMarker = "files.clone:";
constexpr std::string_view compressMarker = "files.compress:";

// Items in the holding area lie directly in a folder of this name and carry the lock flag.
bool isHeld(const fs::path& trashed) { return trashed.parent_path().filename() == "Holding"; }

// Lifts the lock of a held item; true when there was one to lift.
bool unlockIfHeld(const fs::path& trashed) {
    if (!isHeld(trashed) || platform::isUserLocked(trashed) != true) return false;
    if (!platform::setUserLocked(trashed, false)) {
        const int code = errno;
        throw platform::FileOperationError(
            "Couldn't lift the holding lock of " + trashed.string() + ": " + std::strerror(code) + ".", code);
    }
    return true;
}

// Sets the lock again after a failed put-back, keeping the other flags.
void relock(const fs::path& trashed) noexcept { platform::setUserLocked(trashed, true); }

void appendRestored(const std::optional<ActionLog>& log, const MoveOutcome& outcome,
                    std::optional<std::string> message) noexcept {
    if (!log) return;
    try {
        LogEntry entry;
        entry.date = IsoDate::now();
        entry.runID = outcome.runID;
        entry.kind = LogEntry::Kind::restored;
        entry.title = outcome.title;
        entry.originalPath = outcome.originalPath;
        entry.trashedPath = outcome.trashedPath;
        entry.bytes = outcome.bytes;
        entry.message = std::move(message);
        log->append({entry});
    } catch (...) {
        // The item is back; a log that can't be written doesn't change that.
    }
}

void makeParentFolders(const fs::path& original) {
    std::error_code error;
    fs::create_directories(original.parent_path(), error);
    if (error)
        throw platform::FileOperationError(
            "Couldn't make the folder " + original.parent_path().string() + ": " + error.message() + ".",
            error.value());
}

// Stands in for the undo steps of merged clones and compressed folders, which arrive with those
// savings; until then nothing is touched.
MoveEngine::SwapStep undoNotAvailable() {
    return [](const MoveOutcome&) -> fs::path {
        throw Error("This saving can't be undone by this version of Mivane. Nothing was changed.");
    };
}

bool isPermissionCode(const std::error_code& code) {
    return (code.category() == std::generic_category() || code.category() == std::system_category()) &&
           (code.value() == EPERM || code.value() == EACCES);
}

}  // namespace

fs::path MoveEngine::restore(const MoveOutcome& outcome) const {
    if (log) ProvisionalReceipt::recoverEnded(*log);
    // A receipt that doesn't name two absolute places can't say where anything went.
    if (outcome.status != MoveOutcome::Status::moved || !outcome.trashedPath || !fs::path(*outcome.trashedPath).is_absolute() ||
        !fs::path(outcome.originalPath).is_absolute())
        throw MoveError(MoveError::Kind::notMoved);
    const fs::path original = outcome.originalPath;
    const fs::path trashed = *outcome.trashedPath;

    if (outcome.itemID.starts_with(cloneMarker))
        return restoreInPlace(outcome, "Made separate again.", undoNotAvailable());
    if (outcome.itemID.starts_with(compressMarker))
        return restoreInPlace(outcome, "Uncompressed again.", undoNotAvailable());

    if (FileSystem::status(original)) throw MoveError(MoveError::Kind::originalExists);
    if (!FileSystem::status(trashed)) throw MoveError(MoveError::Kind::trashedItemMissing);
    if (TrashInspector::isSameItem(outcome, std::nullopt, std::nullopt) == false)
        throw MoveError(MoveError::Kind::trashedItemReplaced);

    makeParentFolders(original);
    const bool lifted = unlockIfHeld(trashed);
    // The move back is recorded first, so a copy across file systems that a kill interrupts is
    // settled by the next run or put-back instead of lying beside the original place.
    std::optional<ProvisionalReceipt> journal;
    platform::FileOperations::MoveSteps steps;
    if (log) {
        journal.emplace(ProvisionalReceipt::putBack(*log));
        steps = journal->intend(0, outcome, platform::itemIdentity(trashed), IsoDate::now());
    }
    struct Closing {
        std::optional<ProvisionalReceipt>& journal;
        ~Closing() {
            if (journal) journal->close();
        }
    } closing{journal};
    try {
        platform::FileOperations::move(trashed, original, steps);
    } catch (const platform::FileOperationError& error) {
        // Something arrived at the original place since the check above; the move replaced nothing.
        if (error.code() == EEXIST) {
            if (lifted) relock(trashed);
            throw MoveError(MoveError::Kind::originalExists);
        }
        if (!finderFallback || lifted || !isPermissionError(error)) {
            if (lifted) relock(trashed);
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
    const bool lifted = unlockIfHeld(trashed);
    fs::path restored;
    try {
        restored = swap(outcome);
    } catch (...) {
        if (lifted) relock(trashed);
        throw;
    }
    // The replacement now lies where the held item was; it goes on to the Trash, not back into holding.
    if (lifted) {
        try {
            auto* holding = dynamic_cast<HoldingTrash*>(trash.get());
            Trashing& target = holding && holding->fallback ? *holding->fallback : *trash;
            target.moveToTrash(trashed);
        } catch (...) {
        }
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
        }
    }
    return false;
}

}  // namespace tesset
