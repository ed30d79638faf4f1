// Finishing a saving made in place that was stopped between its exchange and the move of the former
// data to the Trash.
#include "core/foundation/file_hasher.h"
#include "core/foundation/iso_date.h"
#include "core/savings/clone_merger.h"
#include "core/savings/folder_compressor.h"
#include "core/savings/in_place_work.h"
#include "core/records/run_naming.h"
#include "core/records/trash_inspector.h"
#include "platform/file_descriptor.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace tesset::InPlaceWork {

namespace fs = std::filesystem;

namespace {

// The item's place, reached from the root one folder at a time without following a link.
std::optional<platform::OpenedItem> openPlace(const fs::path& place, platform::FileDescriptor& folder) {
    try {
        const platform::FileDescriptor root(platform::openRetrying(AT_FDCWD, "/", O_RDONLY | O_DIRECTORY));
        folder = platform::openFolderBelow(root.get(), "/", place.parent_path().relative_path());
        return platform::OpenedItem::at(folder.get(), place.filename().string(), place);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::string> hashOf(const platform::OpenedItem& item) { return FileHasher::sha256(item.reachedPath()); }

std::string movedMessage(const MoveOutcome& outcome) {
    if (outcome.itemID.starts_with(FolderCompressor::rulePrefix))
        return "Compressed; the uncompressed original went to the Trash.";
    return "Now shares space with " + outcome.keeperPath.value_or("");
}

}  // namespace

bool finishInterrupted(const ActionLog& log, Trashing& trash, const MoveOutcome& planned, const platform::ItemIdentity& former,
                       const fs::path& workFolder, const platform::ItemIdentity& workFolderMade,
                       const std::optional<std::string>& note) noexcept {
    try {
        const bool compressed = planned.itemID.starts_with(FolderCompressor::rulePrefix);
        if (!planned.trashedPath || !planned.contentHash ||
            (!compressed && !planned.itemID.starts_with(CloneMerger::rulePrefix)))
            return false;
        const fs::path aside = *planned.trashedPath;
        // The work folder the run made, itself, and in it the former data, itself.
        const platform::FileDescriptor work(
            platform::openRetrying(AT_FDCWD, workFolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
        struct stat st {};
        if (!work.ok() || aside.parent_path() != workFolder || ::fstat(work.get(), &st) != 0 ||
            st.st_ino != workFolderMade.inode || static_cast<uint64_t>(st.st_dev) != workFolderMade.device)
            return false;
        auto item = platform::OpenedItem::at(work.get(), aside.filename().string(), aside, former);

        // Whether the place still holds what the saving put there, and the former data what the item
        // held then (by content): otherwise the former data would be the newer one.
        platform::FileDescriptor placeFolder;
        auto place = openPlace(planned.originalPath, placeFolder);
        struct stat placeStatus {};
        const bool placeEmpty = !place && ::lstat(planned.originalPath.c_str(), &placeStatus) != 0 && errno == ENOENT;
        if (!place && !placeEmpty) return false;
        bool intact = false, same = false;
        if (compressed) {
            intact = place && FolderCompressor::signature(place->reachedPath()) == *planned.contentHash;
            same = intact && item.contentDigest() == place->contentDigest();
        } else {
            intact = place && hashOf(*place) == *planned.contentHash;
            same = hashOf(item) == *planned.contentHash;
        }
        if (!same && intact) {
            item.exchange(*place);
            return true;
        }
        // On to the Trash as a run of its own. Emptying proves the saving again before it removes
        // anything, so former data that differs from what the place holds now stays there.
        RunReceipt receipt;
        receipt.id = RunNaming::makeRunID();
        receipt.startedAt = IsoDate::now();
        receipt.kind = RunKind::manual;
        receipt.note = note;
        MoveOutcome outcome = planned;
        outcome.runID = receipt.id;
        outcome.status = MoveOutcome::Status::moved;
        outcome.reason.reset();
        Journal journal(log, receipt);
        try {
            const fs::path location = journal.moveToTrash(trash, 0, outcome, item);
            outcome.trashedPath = location.string();
            TrashInspector::recordIdentity(outcome, location);
        } catch (const std::exception&) {
            journal.abandon();
            return false;
        }
        journal.finishOne(receipt, outcome);
        try {
            log.append({logLine(outcome, movedMessage(outcome))});
        } catch (...) {
            // The receipt holds the move; a log line not written only leaves the history shorter.
        }
        return true;
    } catch (...) {
        return false;
    }
}

ProvisionalReceipt::InPlaceFinish finishing(Trashing* trash) {
    if (!trash) return {};
    return [trash](const ActionLog& log, const MoveOutcome& planned, const platform::ItemIdentity& former,
                   const fs::path& workFolder, const platform::ItemIdentity& workFolderMade,
                   const std::optional<std::string>& note) {
        return finishInterrupted(log, *trash, planned, former, workFolder, workFolderMade, note);
    };
}

}  // namespace tesset::InPlaceWork
