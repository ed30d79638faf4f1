// Compressing a folder in place, proved identical before the exchange and checked after it.
#include "core/foundation/bulk_walk.h"
#include "core/foundation/display_texts.h"
#include "core/foundation/iso_date.h"
#include "core/foundation/no_network.h"
#include "core/foundation/process_runner.h"
#include "core/foundation/text.h"
#include "core/foundation/volume_space.h"
#include "core/git/repo_baseline.h"
#include "core/savings/folder_compressor.h"
#include "core/savings/in_place_work.h"
#include "core/records/run_naming.h"
#include "core/records/trash_inspector.h"
#include "core/foundation/trusted_folder.h"
#include "platform/file_descriptor.h"
#include "platform/opened_item.h"
#include "platform/file_operations.h"
#include "platform/item_identity.h"
#include "platform/mount_point.h"

#include <limits>

namespace tesset {

namespace fs = std::filesystem;

namespace {

constexpr int64_t workingRoom = 1000000000;
constexpr int differenceLimit = 20;
constexpr const char* kNote = "Folder compressed.";
constexpr const char* kCompressedMessage = "Compressed; the uncompressed original went to the Trash.";

int64_t allocatedBytes(const fs::path& folder) {
    BulkWalk walk;
    walk.clonesAware = true;
    return walk.run(folder).allocatedBytes;
}

// The first entry whose metadata differs between the trees, contents left aside.
std::optional<std::string> firstMetadataDifference(const fs::path& a, const fs::path& b) {
    const auto left = FolderCompressor::entries(a, false);
    const auto right = FolderCompressor::entries(b, false);
    for (const auto& [relative, line] : left) {
        auto other = right.find(relative);
        if (other == right.end() || !FolderCompressor::sameEntry(other->second, line)) return relative;
    }
    for (const auto& [relative, line] : right)
        if (!left.contains(relative)) return relative;
    return std::nullopt;
}

}  // namespace

FolderCompressor::Compressed FolderCompressor::compressOne(const fs::path& url) const {
    const fs::path folder = RunNaming::pathText(url);
    MoveOutcome planned;
    planned.originalPath = folder.string();
    planned.itemID = std::string(rulePrefix) + planned.originalPath;
    planned.title = folder.filename().string();
    planned.status = MoveOutcome::Status::moved;
    return compressOne(folder, nullptr, planned);
}

FolderCompressor::Compressed FolderCompressor::compressOne(const fs::path& folder, InPlaceWork::Journal* journal,
                                                           const MoveOutcome& plannedOutcome) const {
    if (!Text::isValidUTF8(folder.native())) throw CompressError::notAllowed(RunNaming::notText);
    const int64_t before = allocatedBytes(folder);
    if (const auto space = VolumeSpace::quick(folder)) {
        const int64_t needed = before + workingRoom;
        if (space->availableForImportantUsageBytes.value_or(space->availableBytes) < needed)
            throw CompressError::notEnoughSpace(needed);
    }

    // A repository whose state can't be recorded can't be proved unchanged: the folder stays as it is.
    std::map<std::string, RepoSnapshot> baselines;
    if (git)
        for (const fs::path& repo : repositories(folder)) baselines.emplace(repo.string(), RepoBaseline::capture(repo, *git));

    // The folder, reached from its trusted top and held open: it is copied, compared and exchanged
    // only through that handle, and only while it is the folder opened here.
    const auto parent = TrustedFolder::openParent(policy, folder, false);
    auto item = platform::OpenedItem::at(parent.get(), folder.filename().string(), folder);
    // Another file system mounted inside is not the folder's: it is neither copied nor set aside.
    if (auto mounted = platform::mountProblem(item.folder(), item.name())) throw CompressError::notAllowed(*mounted);
    auto work = InPlaceWork::WorkFolder::make(item, workFolder, ".tesset-compress-", journal);
    InPlaceWork::Exchange exchange(work, item);
    const platform::FileDescriptor source = item.openAsFolder();
    const std::string sourcePath = InPlaceWork::folderReachedByChild(source.get());

    // No time-out: a large folder takes as long as it takes; its error output is drained meanwhile.
    const ProcessResult result =
        NoNetwork::run(ProcessRunner(), ditto, {"--hfsCompression", sourcePath, work.reachedByChild(item.name())},
                       std::nullopt, {}, std::numeric_limits<double>::infinity(), NoNetwork::isLockedDown(), noNetwork);
    if (result.launchFailed) throw CompressError::copyFailed(DisplayTexts::toolError(result.errorOutput()));
    if (result.status != 0) {
        std::string what = DisplayTexts::toolError(result.errorOutput());
        if (what.empty()) what = "ditto stopped with " + std::to_string(result.status) + ".";
        throw CompressError::copyFailed(what);
    }
    platform::OpenedItem& copy = exchange.replacementMade();
    if (auto path = firstDifference(sourcePath + "/.", copy.reachedPath())) throw CompressError::different(*path);
    const std::string signature = FolderCompressor::signature(copy.reachedPath());
    // What the copy holds, read in our own work folder: what goes aside must hold the same.
    const std::string judged = copy.contentDigest();
    // Mounted meanwhile: the copy can't have held it, and the original would go aside with it.
    if (auto mounted = platform::mountProblem(item.folder(), item.name())) throw CompressError::notAllowed(*mounted);

    MoveOutcome planned = plannedOutcome;
    planned.contentHash = signature;
    // What the original holds, proved below: emptying it later proves it still holds only this.
    planned.originalDigest = judged;
    try {
        exchange.swapIn(journal, 0, planned);
    } catch (const platform::FileOperationError& error) {
        throw CompressError::system("Swapping in the compressed copy", error.code());
    }

    // From here the folder's place holds the copy and the work folder the original: every failure
    // exchanges back first. What went aside must be the folder that was copied, still holding what
    // the copy holds (by content), with the names, modes, sizes and times that were compared.
    std::optional<std::string> changed;
    try {
        changed = firstMetadataDifference(copy.reachedPath(), item.reachedPath());
        if (!changed && item.contentDigest() != judged) changed = ".";
    } catch (const platform::FileOperationError&) {
        changed = ".";
    }
    if (changed) {
        const CompressError error = CompressError::different(*changed);
        exchange.swapBack(error);
        throw error;
    }

    std::vector<RepoCheck> checks;
    for (const auto& [repo, baseline] : baselines) {
        RepoCheck check;
        check.repo = repo;
        check.filesChecked = baseline.fileCount();
        try {
            const RepoSnapshot now = RepoBaseline::capture(fs::path(repo), *git);
            check.differences = now.differences(baseline, differenceLimit);
        } catch (const std::exception& error) {
            // A state that can't be recorded now can't be shown to be unchanged.
            check.differences = {error.what()};
        }
        check.identical = check.differences.empty();
        if (!check.identical) {
            const CompressError error = CompressError::repositoryChanged(check.differences.front());
            exchange.swapBack(error);
            throw error;
        }
        checks.push_back(std::move(check));
    }

    const int64_t saved = before - allocatedBytes(folder);
    fs::path location;
    try {
        InPlaceWork::Journal none(std::nullopt, RunReceipt());
        location = (journal ? *journal : none).moveToTrash(*trash, 0, planned, item);
    } catch (const std::exception& error) {
        exchange.swapBack(error);
        throw;
    }
    return Compressed{location, std::max<int64_t>(saved, 0), signature, judged, std::move(checks)};
}

RunReceipt FolderCompressor::compress(const fs::path& url) const {
    // The folder's own path: a trailing "/" would name a link's target and an empty last component.
    const fs::path folder = RunNaming::pathText(url);
    RunReceipt receipt;
    receipt.id = RunNaming::makeRunID();
    receipt.startedAt = IsoDate::now();
    receipt.kind = RunKind::manual;
    receipt.note = kNote;

    MoveOutcome outcome;
    outcome.runID = receipt.id;
    outcome.originalPath = folder.string();
    outcome.itemID = std::string(rulePrefix) + outcome.originalPath;
    outcome.title = folder.filename().string();
    InPlaceWork::Journal journal(log, receipt);

    auto refuse = [&](const std::string& sentence) {
        outcome.status = MoveOutcome::Status::skipped;
        outcome.reason = sentence;
    };
    if (auto sentence = problem(folder)) {
        refuse(*sentence);
    } else {
        MoveOutcome planned = outcome;
        planned.status = MoveOutcome::Status::moved;
        try {
            Compressed done = compressOne(folder, &journal, planned);
            outcome = planned;
            outcome.trashedPath = done.original.string();
            outcome.bytes = done.saved;
            outcome.contentHash = done.signature;
            outcome.originalDigest = done.originalDigest;
            TrashInspector::recordIdentity(outcome, done.original);
            receipt.repoChecks = std::move(done.repoChecks);
        } catch (const CompressError& error) {
            if (error.kind() == CompressError::Kind::notAllowed) {
                refuse(error.text());
            } else {
                outcome.status = MoveOutcome::Status::failed;
                outcome.reason = error.what();
            }
        } catch (const std::exception& error) {
            outcome.status = MoveOutcome::Status::failed;
            outcome.reason = error.what();
        }
    }
    journal.finishOne(receipt, outcome);

    if (log) {
        try {
            log->append({InPlaceWork::logLine(outcome, kCompressedMessage)});
        } catch (...) {
            // Best effort: the receipt still records the compression.
        }
    }
    return receipt;
}

}  // namespace tesset
