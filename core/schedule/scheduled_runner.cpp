/*
 * Carries one scheduled check from the stored settings to the recorded result. tick reads settings
 * and state, lets decide work on a copy of the state, and merges only what changed back into the
 * file. decide goes from the cheap checks to the run lock, the scan and sort, and ends in a dry
 * run, a held receipt or a real move, which needs the approval that allowAutomaticMoves stores.
 * previewNow shares sort and withWaiting with it but takes no lock, while undo takes the same run
 * lock, so it can't overlap a scheduled move.
 */
#include "core/schedule/scheduled_runner.h"

#include "core/foundation/byte_format.h"
#include "core/foundation/program_failure.h"
#include "core/foundation/run_lock.h"
#include "core/schedule/schedule_clock.h"
#include "core/schedule/schedule_gate.h"

#include <algorithm>
#include <future>
#include <system_error>

namespace tesset {

ScheduledRunner::ScheduledRunner(ScheduleStore store_, ActionLog log_,
                                 std::shared_ptr<const ConditionReading> conditions_, MoveEngine engine_, Scan scan_,
                                 FreeBytes freeBytes_, Calendar calendar_)
    : store(std::move(store_)),
      log(std::move(log_)),
      conditions(std::move(conditions_)),
      engine(std::move(engine_)),
      scan(std::move(scan_)),
      freeBytes(std::move(freeBytes_)),
      calendar(calendar_) {}

std::string ScheduledRunner::Outcome::message(const Calendar& cal) const {
    switch (kind) {
    case Kind::off:
    case Kind::refused: return text;
    case Kind::notDue:
        if (!next) return "No run is scheduled.";
        return "Next run " + cal.abbreviatedDateTime(*next) + ".";
    case Kind::waiting: {
        std::string out = "Waiting:";
        for (const auto& sentence : blockers) out += " " + sentence;
        return out;
    }
    // This kind, heldAboveLimit and moved read `receipt` without a check, so such outcomes must be
    // built with Outcome::with.
    case Kind::dryRun:
        return "Dry run: would move " + std::to_string(receipt->planned().size()) + " item(s), " +
               ByteFormat::string(receipt->plannedBytes()) + ". Nothing was moved.";
    case Kind::heldAboveLimit:
        return "Held for you: this run would move " + ByteFormat::string(receipt->plannedBytes()) +
               ", above your limit. Nothing was moved.";
    case Kind::moved: {
        std::string out = "Moved " + std::to_string(receipt->moved().size()) + " item(s), " +
                          ByteFormat::string(receipt->movedBytes()) + ", to the Trash.";
        // A move that failed stopped the run: its reason says where the item is.
        for (const auto& item : receipt->outcomes)
            if (item.status == MoveOutcome::Status::failed && item.reason) {
                out += " " + item.title + ": " + *item.reason;
                break;
            }
        if (receipt->unsaved) out += " " + *receipt->unsaved;
        return out;
    }
    case Kind::waitingForReview: return "Waiting for you to review the dry run in Mivane before anything moves.";
    case Kind::locked: return "Another run was in progress.";
    case Kind::nothingToMove: return "Nothing safe to move.";
    }
    // Reached only if `kind` holds a value outside the enum. As the switch has no default, a
    // compiler can warn when a new kind is left out.
    return {};
}

ScheduledRunner::Outcome ScheduledRunner::tick(Date now) const {
    ScheduleSettings settings;
    ScheduleState loaded;
    try {
        settings = store.readSettings();
        loaded = store.readState();
    } catch (const std::exception& error) {
        // What couldn't be read now is neither decided on nor written over: the next check tries again.
        return Outcome::refused(failureSentence(error) + " The scheduled check was skipped, so nothing was moved.");
    }
    if (settings.enabledAt && *settings.enabledAt > now) {
        // Turned on while the clock ran ahead: that moment counts as now, once, and is kept as such,
        // so the schedule starts from here rather than waiting for that date.
        settings.enabledAt = now;
        try {
            store.updateSettings([&](ScheduleSettings& current) {
                // The date is tested again on the freshly read settings, so one that was corrected
                // or cleared in the meantime isn't overwritten.
                if (current.enabledAt && *current.enabledAt > now) current.enabledAt = now;
            });
        } catch (const std::exception&) {
            // The date is kept as now in memory for this run; the next run saves it again.
        }
    }
    // `loaded` stays untouched as the baseline: the merge below compares against it to find what
    // decide changed.
    ScheduleState state = loaded;
    Outcome outcome = Outcome::off("The schedule is off.");
    try {
        outcome = decide(settings, state, now);
    } catch (const std::exception& error) {
        // Never fails: a collaborator's surprise becomes the message, nothing is recorded as run.
        state = loaded;
        outcome = Outcome::refused(std::string("The scheduled check stopped: ") + failureSentence(error));
    }
    const std::string message = outcome.message(calendar);
    // Write back only what this tick changed, onto the state as it is now: an approval given or
    // withdrawn while the tick worked is kept.
    try {
        // A field is written only where it differs from `loaded`. If this tick set lastRunAt but
        // left heldReceiptID alone, a heldReceiptID cleared by requireReviewAgain in the meantime
        // stays cleared. automaticMovesApproved is not merged at all: decide only ever turns its
        // copy off, after finding the stored one off already.
        store.updateState([&](ScheduleState& current) {
            if (state.lastRunAt != loaded.lastRunAt) current.lastRunAt = state.lastRunAt;
            if (state.dryRunReceiptID != loaded.dryRunReceiptID) current.dryRunReceiptID = state.dryRunReceiptID;
            if (state.heldReceiptID != loaded.heldReceiptID) current.heldReceiptID = state.heldReceiptID;
            // Merged kind by kind, so a stamp saved by another writer for a kind this tick didn't
            // move is kept.
            for (const auto& [kind, when] : state.kindLastMoved) {
                auto before = loaded.kindLastMoved.find(kind);
                if (before == loaded.kindLastMoved.end() || before->second != when) current.kindLastMoved[kind] = when;
            }
            // A date in the future (a clock that was wrong once) is kept as now, so the kind waits one
            // interval from here rather than until that date.
            for (auto& [kind, when] : current.kindLastMoved) when = std::min(when, now);
            if (current.lastRunAt) current.lastRunAt = std::min(*current.lastRunAt, now);
            // The date shows that this tick completed a scan. The list goes with it even when it
            // is empty, which clears folders that have since been allowed.
            if (state.foldersNotAllowedAt != loaded.foldersNotAllowedAt) {
                current.foldersNotAllowed = state.foldersNotAllowed;
                current.foldersNotAllowedAt = state.foldersNotAllowedAt;
            }
            // Stamped on each check that gets this far, due or not; lastRunAt is the one that
            // tells of runs.
            current.lastCheckAt = now;
            current.lastMessage = message;
        });
    } catch (const std::exception&) {
        // The receipt and the log hold the run; the next check saves the state again.
    }
    return outcome;
}

ScheduledRunner::Outcome ScheduledRunner::dryRun(const std::vector<CleanupItem>& ready,
                                                 const std::vector<Waiting>& waiting, const std::string& note,
                                                 ScheduleState& state, Date now) const {
    // plan, not run, so nothing moves. With the receipt's ID in the state, later ticks stop at
    // waitingForReview until allowAutomaticMoves or requireReviewAgain clears it, and lastRunAt
    // counts the dry run as a run.
    RunReceipt receipt = withWaiting(engine.plan(ready, note + " First run: a dry run, so you can review it."), waiting);
    state.dryRunReceiptID = receipt.id;
    state.lastRunAt = now;
    return Outcome::with(Outcome::Kind::dryRun, std::move(receipt));
}

// Edits `state` as it goes and may throw: tick then drops the edits, so they count only when an
// outcome is returned.
ScheduledRunner::Outcome ScheduledRunner::decide(const ScheduleSettings& settings, ScheduleState& state,
                                                 Date now) const {
    if (!settings.enabled) return Outcome::off("The schedule is off.");
    if (settings.paused) return Outcome::off("The schedule is paused.");
    // Comes before the due check, so while a dry run waits for its review there is no scan and no
    // second dry run.
    if (state.dryRunReceiptID && !state.automaticMovesApproved) return Outcome::of(Outcome::Kind::waitingForReview);

    const std::optional<int64_t> free = freeBytes ? freeBytes() : std::nullopt;
    const auto trigger = ScheduleClock::dueTrigger(settings, state, now, free, calendar);
    if (!trigger) return Outcome::notDue(ScheduleClock::nextSlot(now, settings, calendar));

    const ConditionReadings readings = conditions ? conditions->read() : ConditionReadings{};
    // Returns with lastRunAt unchanged, as do the refusals and the locked case below, so a run
    // that had to wait isn't recorded as done.
    if (auto blocking = ScheduleGate::blockers(settings, readings); !blocking.empty())
        return Outcome::waiting(std::move(blocking));
    if (settingsProblem) return Outcome::refused(*settingsProblem);

    // `taken` has to stay in scope to the end of the function: the scan, the checks and the move
    // all happen under this lock.
    auto taken = RunLock::attempt(store.lockFile());
    if (!taken.lock) {
        if (taken.problem) return Outcome::refused(*taken.problem + ", so nothing was moved.");
        return Outcome::of(Outcome::Kind::locked);
    }
    // Runs stamped while the clock ran ahead are dated no later than now, before this run is recorded.
    log.settleRunsAfter(now);

    const ScanResult result = scan();
    state.foldersNotAllowed.clear();
    for (const auto& folder : result.notAllowed) state.foldersNotAllowed.push_back(folder.string());
    state.foldersNotAllowedAt = now;

    auto [ready, waiting] = sort(result.items, settings, state, readings, now);
    // With three items waiting, the note is the trigger's description followed by ". 3 item(s)
    // wait; the receipt says why."; with none it is the description and a full stop.
    std::string note = trigger->description(calendar);
    note += waiting.empty() ? std::string(".")
                            : ". " + std::to_string(waiting.size()) + " item(s) wait; the receipt says why.";

    // The approval may have been withdrawn while the scan ran: the user's "review again" wins.
    // A state that couldn't be read now stops the run (its sentence becomes the message).
    auto withdrawn = [&] { return !store.readState().automaticMovesApproved; };
    // Works one way only: an approval given during the scan isn't picked up here, and this run
    // stays a dry run.
    if (state.automaticMovesApproved && withdrawn()) state.automaticMovesApproved = false;
    // Tested before the empty case, so a first run that finds nothing still leaves a receipt to
    // review.
    if (!state.automaticMovesApproved) return dryRun(ready, waiting, note, state, now);
    if (ready.empty()) {
        state.lastRunAt = now;
        return Outcome::of(Outcome::Kind::nothingToMove);
    }

    std::vector<CleanupItem> movable;
    int64_t total = 0;
    for (const auto& item : ready) {
        // An item that preflight objects to is left out of both the total and the move, so it
        // can't push the run over the limit. An item without a size adds 0.
        if (engine.preflight(item, {}, {})) continue;
        total += item.size ? item.size->freeableBytes : 0;
        movable.push_back(item);
    }
    // A total equal to the limit still passes. With the default of 20'000'000'000, items of
    // 12'000'000'000 and 8'000'000'000 bytes may move together; one byte more holds the whole run,
    // not just the item that went over.
    if (settings.sizeLimitBytes < total) {
        RunReceipt receipt = withWaiting(
            engine.plan(ready, note + " Held: above your limit of " + ByteFormat::string(settings.sizeLimitBytes) + "."),
            waiting);
        state.heldReceiptID = receipt.id;
        state.lastRunAt = now;
        return Outcome::with(Outcome::Kind::heldAboveLimit, std::move(receipt));
    }
    if (movable.empty()) {
        state.lastRunAt = now;
        return Outcome::of(Outcome::Kind::nothingToMove);
    }
    // Asked again as late as possible, because the preflight of many items takes time too. From
    // here on a withdrawal no longer stops this run.
    if (withdrawn()) {
        state.automaticMovesApproved = false;
        return dryRun(ready, waiting, note, state, now);
    }

    RunReceipt receipt = withWaiting(engine.run(movable, RunKind::scheduled, note, true), waiting);
    std::set<std::string> movedIDs;
    for (const auto& outcome : receipt.moved()) movedIDs.insert(outcome.itemID);
    // Stamps a kind only if at least one of its items really moved. If two items of a kind are
    // tried and one moves, the kind's interval starts now; if both fail, its old stamp stays and
    // the kind isn't made to wait.
    for (const auto& item : movable)
        if (movedIDs.count(item.id)) state.kindLastMoved[toString(item.ecosystem)] = now;
    // A run that went through replaces the held one, so its receipt is no longer pointed to.
    state.heldReceiptID.reset();
    state.lastRunAt = now;
    return Outcome::with(Outcome::Kind::moved, std::move(receipt));
}

bool ScheduledRunner::schedulable(const CleanupItem& item) {
    return item.tier == Tier::safe && item.action.kind == CleanupAction::Kind::moveToTrash && item.url;
}

ScheduledRunner::Sorted ScheduledRunner::sort(const std::vector<CleanupItem>& items, const ScheduleSettings& settings,
                                              const ScheduleState& state, const ConditionReadings& readings, Date now) {
    Sorted out;
    for (const auto& item : items) {
        // Tested again although the standard scan filters with the same function: measuring may
        // have lowered the tier since, and a replaced `scan` may not filter at all.
        if (!schedulable(item)) continue;
        auto decision = ScheduleGate::kindDecision(item, settings, state, now);
        // Without a decision the item goes into neither list, so the receipt doesn't mention it,
        // unlike an item that waits.
        if (!decision) continue;
        if (decision->kind == ScheduleGate::KindDecision::Kind::wait) {
            out.waiting.push_back({item, decision->text});
            continue;
        }
        // Asked only after the kind's rule lets the item through, so an item that is both too
        // early and in use shows the rule's reason.
        if (auto busy = BusyItems::inUse(item, readings))
            out.waiting.push_back({item, busy->reason});
        else
            out.ready.push_back(item);
    }
    return out;
}

RunReceipt ScheduledRunner::withWaiting(const RunReceipt& receipt, const std::vector<Waiting>& waiting) const {
    if (waiting.empty()) return receipt;
    RunReceipt out = receipt;
    for (const auto& [item, reason] : waiting) {
        MoveOutcome outcome = MoveEngine::outcomeFor(item, receipt.id);
        // Nothing happened to this item, so its outcome must claim neither a place in the Trash
        // nor any bytes.
        outcome.trashedPath.reset();
        outcome.bytes = 0;
        outcome.status = MoveOutcome::Status::skipped;
        outcome.reason = "Waits: " + reason;
        out.outcomes.push_back(std::move(outcome));
    }
    try {
        // `out` keeps the receipt's ID, which the state may already point to. If saving fails, the
        // caller still gets the waiting items.
        log.save(out);
    } catch (const std::exception&) {
        // Only a note of what waits: none of these items moved.
    }
    return out;
}

bool ScheduledRunner::mayReuseSizes(const ScheduleSettings& settings) {
    // One rule is enough: with one kind at 0 days and another at 30, the answer is false for the
    // whole scan.
    for (const auto& [kind, rule] : settings.kinds)
        if (rule.minimumAgeDays > 0) return false;
    return true;
}

RunReceipt ScheduledRunner::previewNow(Date now, std::vector<std::string>* unreadable) const {
    // As a run reads the machine's state before its scan; here the reading goes on beside the scan.
    auto read = [this] { return conditions ? conditions->read() : ConditionReadings{}; };
    std::future<ConditionReadings> reading;
    try {
        // The task uses `this`. That holds even if the scan throws, because a future from
        // std::async waits for its thread when destroyed.
        reading = std::async(std::launch::async, read);
    } catch (const std::system_error&) {
        reading = std::async(std::launch::deferred, read);  // no thread to spare: read after the scan
    }
    const ScanResult result = scan();
    if (unreadable) *unreadable = result.unreadable;
    // load rather than read: a preview goes on with the defaults where a scheduled run would
    // refuse.
    const auto settings = store.loadSettings();
    const auto state = store.loadState();
    const ConditionReadings readings = reading.get();
    auto [ready, waiting] = sort(result.items, settings, state, readings, now);
    return withWaiting(engine.plan(ready, std::string("Preview started from Mivane.")), waiting);
}

std::vector<RestoreResult> ScheduledRunner::undo(const RunReceipt& receipt,
                                                 const std::optional<std::set<std::string>>& only) const {
    auto taken = RunLock::attempt(store.lockFile());
    // The lock lives until restoreRun has returned, so no scheduled run can start moving items
    // while others are put back.
    if (taken.lock) return engine.restoreRun(receipt, only);
    const std::string error = taken.problem ? *taken.problem + ", so nothing was put back." : lockedUndoError;
    std::vector<RestoreResult> out;
    // One result for each outcome the caller meant, all with the same reason, rather than an empty
    // list that would look like nothing to do.
    for (const auto& outcome : receipt.moved())
        if (!only || only->count(outcome.id())) out.push_back({outcome, error});
    return out;
}

std::optional<std::string> ScheduledRunner::undoBlocked() const {
    // The lock is let go again on return, so the answer holds only for this moment; undo makes its
    // own attempt and can still find it taken.
    auto taken = RunLock::attempt(store.lockFile());
    if (taken.lock) return std::nullopt;
    return taken.problem ? *taken.problem + ", so nothing was put back." : std::string(lockedUndoError);
}

void ScheduledRunner::allowAutomaticMoves() const {
    store.updateState([](ScheduleState& state) {
        state.automaticMovesApproved = true;
        // Cleared with the approval, as that dry run has been dealt with. decide now passes its
        // review check, and the next due run may move items.
        state.dryRunReceiptID.reset();
    });
}

void ScheduledRunner::requireReviewAgain() const {
    store.updateState([](ScheduleState& state) {
        state.automaticMovesApproved = false;
        // Without this ID decide doesn't stop at waitingForReview, so the next due run makes a
        // fresh dry run. Had it stayed, ticks would go on waiting for the old review.
        state.dryRunReceiptID.reset();
        state.heldReceiptID.reset();
    });
}

}  // namespace tesset
