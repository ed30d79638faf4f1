#include "core/foundation/parallel_work.h"
#include "core/foundation/volume_space.h"
#include "core/git/repo_baseline.h"
#include "core/moving/move_engine.h"
#include "core/savings/in_place_work.h"
#include "core/records/trash_inspector.h"
#include "core/trash/holding_trash.h"
#include "core/records/provisional_receipt.h"
#include "core/foundation/trusted_folder.h"
#include "core/foundation/paths.h"
#include "platform/file_operations.h"
#include "platform/opened_item.h"
#include "platform/item_identity.h"

#include <sys/stat.h>

#include <cerrno>

namespace tesset {

namespace {

const char* const kNotAttempted = "Not attempted: the run stopped after a failed move.";
const char* const kStillThere = "It is still at its original place after the move.";
const char* const kNoGit = "git isn't available to check the repository.";
const char* const kNotAsJudged = "It was replaced while it was being checked, so nothing was moved. Scan again first.";
constexpr int differenceLimit = 20;

std::optional<int64_t> freeBytes(const std::filesystem::path& home) {
    if (auto space = VolumeSpace::quick(home)) return space->availableBytes;
    return std::nullopt;
}

std::string inUseSentence(const std::string& why) { return "Not moved: " + why + " Close it, then move this again."; }

MoveOutcome skipped(MoveOutcome outcome, std::string reason) {
    outcome.status = MoveOutcome::Status::skipped;
    outcome.reason = std::move(reason);
    outcome.bytes = 0;
    return outcome;
}

// Records each destination the back-end chooses before the item moves there.
class JournalNotes : public MoveNotes {
public:
    JournalNotes(ProvisionalReceipt* journal, std::size_t index, MoveOutcome planned,
                 std::optional<platform::ItemIdentity> identity)
        : journal_(journal), index_(index), planned_(std::move(planned)), identity_(std::move(identity)) {}

    platform::FileOperations::MoveSteps willMove(const std::filesystem::path&,
                                                const std::filesystem::path& destination) override {
        if (!journal_) return {};
        planned_.trashedPath = destination.string();
        announced_ = true;
        return journal_->intend(index_, planned_, identity_, IsoDate::now());
    }

    // Whether the intent already says all a moved outcome would: the item at `location` is the one
    // whose identity it recorded, which is how a reader decides it.
    bool intentSuffices(const MoveOutcome& outcome) const {
        return announced_ && outcome.status == MoveOutcome::Status::moved && outcome.trashedPath == planned_.trashedPath;
    }

private:
    ProvisionalReceipt* journal_;
    std::size_t index_;
    MoveOutcome planned_;
    std::optional<platform::ItemIdentity> identity_;
    bool announced_ = false;
};

void noteLocation(MoveOutcome& outcome, const std::filesystem::path& location) {
    outcome.trashedPath = location.string();
    TrashInspector::recordIdentity(outcome, location);
}

// Fills `line` with the log line of the receipt's outcome or repository check number `index`
// (outcomes first), reusing what its fields hold.
const LogEntry& logLine(const RunReceipt& receipt, std::size_t index, LogEntry& line) {
    line.date = receipt.finishedAt;
    line.runID = receipt.id;
    if (index < receipt.outcomes.size()) {
        const MoveOutcome& outcome = receipt.outcomes[index];
        switch (outcome.status) {
            case MoveOutcome::Status::moved: line.kind = LogEntry::Kind::moved; break;
            case MoveOutcome::Status::failed: line.kind = LogEntry::Kind::failed; break;
            default: line.kind = LogEntry::Kind::skipped; break;
        }
        line.title = outcome.title;
        line.originalPath = outcome.originalPath;
        line.trashedPath = outcome.trashedPath;
        line.bytes = outcome.bytes;
        line.message = outcome.reason;
        return line;
    }
    const RepoCheck& check = receipt.repoChecks[index - receipt.outcomes.size()];
    line.kind = LogEntry::Kind::repoCheck;
    line.title.reset();
    line.originalPath = check.repo;
    line.trashedPath.reset();
    line.bytes.reset();
    if (check.identical) {
        line.message = "Identical: " + std::to_string(check.filesChecked) + " files";
    } else {
        std::string joined;
        for (const auto& difference : check.differences) {
            if (!joined.empty()) joined += ' ';
            joined += difference;
        }
        line.message = joined;
    }
    return line;
}

}  // namespace

RunReceipt MoveEngine::plan(const std::vector<CleanupItem>& items, const std::optional<std::string>& note) const {
    RunReceipt receipt;
    receipt.id = makeRunID();
    receipt.startedAt = IsoDate::now();
    const auto moving = movingPathsOf(items);
    const std::map<std::string, std::string> noneUnrecordable;
    // Nothing moves in a dry run, so the items of one repository share what it said, asked once for
    // this plan only; a run asks again right before each move.
    MoveEngine reading = *this;
    if (reading.git) reading.git = reading.git->forOneScan();

    // Each item's checks only read (the disk, git, the running processes): they run side by side.
    receipt.outcomes.resize(items.size());
    ParallelWork::run(static_cast<int>(items.size()), 8, [&](int n) {
        const CleanupItem& item = items[static_cast<size_t>(n)];
        MoveOutcome outcome = outcomeFor(item, receipt.id);
        if (auto reason = reading.preflight(item, noneUnrecordable, moving)) {
            outcome = skipped(std::move(outcome), *reason);
        } else if (auto busy = inUse ? inUse(item) : std::nullopt) {
            outcome = skipped(std::move(outcome), inUseSentence(*busy));
        } else {
            outcome.status = MoveOutcome::Status::planned;
            outcome.bytes = item.size ? item.size->freeableBytes : 0;
        }
        receipt.outcomes[static_cast<size_t>(n)] = std::move(outcome);
    });

    receipt.freeBefore = freeBytes(policy.home());
    receipt.freeAfter = receipt.freeBefore;
    receipt.finishedAt = IsoDate::now();
    receipt.kind = RunKind::dryRun;
    receipt.note = note;
    if (log) {
        try {
            log->save(receipt);
        } catch (const std::exception&) {
            // A dry run's receipt that can't be saved is still returned.
        }
    }
    return receipt;
}

RunReceipt MoveEngine::run(const std::vector<CleanupItem>& items, RunKind kind, const std::optional<std::string>& note,
                           bool stopOnFirstFailure) const {
    RunReceipt receipt;
    receipt.id = makeRunID();
    receipt.startedAt = IsoDate::now();
    receipt.kind = kind;
    receipt.note = note;
    receipt.freeBefore = freeBytes(policy.home());

    // Every repository is recorded before the first move, so the comparison covers the whole run.
    std::set<std::string> roots;
    for (const auto& item : items)
        if (item.repository) roots.insert(pathText(*item.repository));
    std::map<std::string, RepoSnapshot> baselines;
    std::map<std::string, std::string> unrecordable;
    for (const auto& root : roots) {
        if (!git) {
            unrecordable[root] = kNoGit;
            continue;
        }
        try {
            baselines.emplace(root, RepoBaseline::capture(std::filesystem::path(root), *git));
        } catch (const std::exception& error) {
            unrecordable[root] = error.what();
        }
    }

    const auto moving = movingPathsOf(items);
    std::optional<ProvisionalReceipt> provisional;
    if (log) {
        // What an earlier run left half-done is settled before anything new moves.
        ProvisionalReceipt::recoverEnded(*log, InPlaceWork::finishing(HoldingTrash::pastHolding(trash.get())));
        provisional.emplace(*log, receipt);
    }

    bool stopped = false;
    for (std::size_t index = 0; index < items.size(); ++index) {
        const CleanupItem& item = items[index];
        MoveOutcome outcome = outcomeFor(item, receipt.id);
        if (stopped) {
            receipt.outcomes.push_back(skipped(std::move(outcome), kNotAttempted));
            continue;
        }
        // What the preflight judged; only this object may move.
        std::optional<platform::ItemIdentity> judged;
        if (auto reason = preflight(item, unrecordable, moving, &judged)) {
            receipt.outcomes.push_back(skipped(std::move(outcome), *reason));
            continue;
        }
        if (auto busy = inUse ? inUse(item) : std::nullopt) {
            receipt.outcomes.push_back(skipped(std::move(outcome), inUseSentence(*busy)));
            continue;
        }

        const std::filesystem::path& url = *item.url;
        // The move acts through the item's folder reached without following links, so a link
        // planted on its path since the preflight can't send anything else away.
        platform::FileDescriptor parent;
        try {
            parent = TrustedFolder::openParent(policy, url, false);
        } catch (const std::exception& error) {
            receipt.outcomes.push_back(skipped(std::move(outcome), error.what()));
            continue;
        }
        const std::string name = Paths::lastComponent(pathText(url));
        // Opened right before the move: a program may make a new item at the same path at once
        // (caches and build folders come back within milliseconds), which is not a failed move.
        std::optional<platform::OpenedItem> opened;
        try {
            if (judged) opened.emplace(platform::OpenedItem::at(parent.get(), name, url, judged));
        } catch (const platform::FileOperationError&) {
            // Not opened: the item is skipped below as not the one judged.
        }
        if (!opened) {
            receipt.outcomes.push_back(skipped(std::move(outcome), kNotAsJudged));
            continue;
        }
        const auto before = opened->identity();
        const int64_t bytes = item.size ? item.size->freeableBytes : 0;
        MoveOutcome planned = outcome;
        planned.bytes = bytes;
        JournalNotes notes(provisional ? &*provisional : nullptr, index, std::move(planned), before);
        std::filesystem::path location;
        try {
            location = trash->moveToTrashFrom(*opened, notes);
        } catch (const std::exception& error) {
            outcome.status = MoveOutcome::Status::failed;
            outcome.reason = error.what();
            auto* operation = dynamic_cast<const platform::FileOperationError*>(&error);
            if (operation && operation->completeCopy()) {
                // Copied across file systems, but the original couldn't all be removed: the copy is
                // the item's complete form, moved like any other and put back from there; the
                // sentence says where what is left of the original lies.
                outcome.status = MoveOutcome::Status::moved;
                outcome.bytes = bytes;
                noteLocation(outcome, *operation->completeCopy());
            } else if (operation && operation->code() == ESTALE) {
                // Another object took its place before the move: nothing moved.
                outcome = skipped(std::move(outcome), kNotAsJudged);
            }
            if (provisional) provisional->record(index, outcome, IsoDate::now());
            stopped = stopOnFirstFailure && outcome.status == MoveOutcome::Status::failed;
            receipt.outcomes.push_back(std::move(outcome));
            continue;
        }

        const auto after = platform::itemIdentityAt(parent.get(), name);
        if (after && after->isSameObject(before)) {
            outcome.status = MoveOutcome::Status::failed;
            outcome.reason = kStillThere;
            outcome.trashedPath = location.string();
            stopped = stopOnFirstFailure;
        } else {
            outcome.status = MoveOutcome::Status::moved;
            outcome.bytes = bytes;
            noteLocation(outcome, location);
        }
        if (provisional && !notes.intentSuffices(outcome)) provisional->record(index, outcome, IsoDate::now());
        receipt.outcomes.push_back(std::move(outcome));
    }

    for (const auto& [root, baseline] : baselines) {
        RepoCheck check;
        check.repo = root;
        check.filesChecked = baseline.fileCount();
        try {
            RepoSnapshot now = RepoBaseline::capture(std::filesystem::path(root), *git);
            check.differences = now.differences(baseline, differenceLimit);
            check.identical = check.differences.empty();
        } catch (const std::exception& error) {
            check.identical = false;
            check.differences = {error.what()};
        }
        receipt.repoChecks.push_back(std::move(check));
    }

    receipt.finishedAt = IsoDate::now();
    receipt.freeAfter = freeBytes(policy.home());

    if (log) {
        try {
            LogEntry line;
            log->append(
                receipt.outcomes.size() + receipt.repoChecks.size(),
                [&](std::size_t index) -> const LogEntry& { return logLine(receipt, index, line); }, false);
        } catch (const std::exception&) {
            // Best effort: the receipt still records the run.
        }
        receipt.unsaved = provisional->finish(receipt);
    }
    return receipt;
}

}  // namespace tesset
