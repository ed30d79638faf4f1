#pragma once
#include "core/foundation/calendar.h"
#include "core/records/action_log.h"
#include "core/moving/move_engine.h"
#include "core/records/restore_result.h"
#include "core/scan/condition_readings.h"
#include "core/scan/scan_context.h"
#include "core/schedule/schedule_store.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tesset {

class Trashing;

// One scheduled check: whether a run is due and allowed, what may move in it, and whether it is
// shown for review, held above the size limit or moved through the move engine. Every field can be
// replaced, so tests give fakes.
struct ScheduledRunner {
    using Scan = std::function<ScanResult()>;  // callable from any thread
    using FreeBytes = std::function<std::optional<int64_t>()>;

    struct Outcome {
        enum class Kind {
            off,               // text
            notDue,            // next
            waiting,           // blockers
            dryRun,            // receipt
            heldAboveLimit,    // receipt
            moved,             // receipt
            waitingForReview,
            locked,
            nothingToMove,
            refused,  // text: the user's settings, or the schedule's files, can't be read: nothing is scanned or moved
        };
        Kind kind = Kind::off;
        std::string text;
        std::optional<Date> next;
        std::vector<std::string> blockers;
        std::optional<RunReceipt> receipt;

        static Outcome off(std::string text) { return {Kind::off, std::move(text), {}, {}, {}}; }
        static Outcome notDue(std::optional<Date> next) { return {Kind::notDue, {}, next, {}, {}}; }
        static Outcome waiting(std::vector<std::string> blockers) { return {Kind::waiting, {}, {}, std::move(blockers), {}}; }
        static Outcome with(Kind kind, RunReceipt receipt) { return {kind, {}, {}, {}, std::move(receipt)}; }
        static Outcome of(Kind kind) { return {kind, {}, {}, {}, {}}; }
        static Outcome refused(std::string text) { return {Kind::refused, std::move(text), {}, {}, {}}; }

        // The one line the agent prints and the state keeps; dates in `calendar`.
        std::string message(const Calendar& calendar) const;
        bool operator==(const Outcome&) const = default;
    };

    struct Waiting {
        CleanupItem item;
        std::string reason;
        bool operator==(const Waiting&) const = default;
    };
    struct Sorted {
        std::vector<CleanupItem> ready;
        std::vector<Waiting> waiting;
    };

    ScheduleStore store;
    ActionLog log;
    std::shared_ptr<const ConditionReading> conditions;
    MoveEngine engine;
    Scan scan;
    FreeBytes freeBytes;
    Calendar calendar;
    // Set when settings.json exists but can't be read: an unattended run must not guess what the
    // user protected, so due runs are refused with this sentence.
    std::optional<std::string> settingsProblem;

    ScheduledRunner(ScheduleStore store, ActionLog log, std::shared_ptr<const ConditionReading> conditions,
                    MoveEngine engine, Scan scan, FreeBytes freeBytes, Calendar calendar);

    // The runner the agent uses; `trash` is the holding area or the usual Trash.
    static ScheduledRunner standard(const std::filesystem::path& supportDirectory, const std::filesystem::path& home,
                                    std::shared_ptr<Trashing> trash);

    // One scheduled check. Never fails.
    Outcome tick(Date now) const;
    // Whether a scheduled run could ever move the item: a safe one that moves to the Trash. Only
    // measuring can change a tier, and only to a lower one.
    static bool schedulable(const CleanupItem& item);
    // Splits found items into those that may move now and those that wait (with why), in scan order.
    static Sorted sort(const std::vector<CleanupItem>& items, const ScheduleSettings& settings,
                       const ScheduleState& state, const ConditionReadings& readings, Date now);
    // The receipt with the waiting items added as skipped outcomes, saved again when there are any.
    RunReceipt withWaiting(const RunReceipt& receipt, const std::vector<Waiting>& waiting) const;
    // Cached sizes may be reused unless a stored kind rule asks for a minimum age.
    static bool mayReuseSizes(const ScheduleSettings& settings);

    // What a run would move now, ignoring the schedule, its gates and the size limit. Takes no lock,
    // saves no state; never fails. `unreadable` gets the scan's sentences for folders it couldn't read.
    RunReceipt previewNow(Date now, std::vector<std::string>* unreadable = nullptr) const;
    // Puts back the receipt's moved outcomes (those named in `only`, when given) under the run lock;
    // with the lock held elsewhere nothing moves and each meant outcome carries the reason.
    std::vector<RestoreResult> undo(const RunReceipt& receipt, const std::optional<std::set<std::string>>& only) const;
    // Why an undo can't start now, in its words: another run holds the run lock, or the lock can't
    // be made. Absent when it can.
    std::optional<std::string> undoBlocked() const;
    // The two switches of the review cycle; throw tesset::Error when the state can't be saved.
    void allowAutomaticMoves() const;
    void requireReviewAgain() const;

    static constexpr const char* lockedUndoError = "A run is in progress. Try again in a moment.";

private:
    Outcome decide(const ScheduleSettings& settings, ScheduleState& state, Date now) const;
    Outcome dryRun(const std::vector<CleanupItem>& ready, const std::vector<Waiting>& waiting, const std::string& note,
                   ScheduleState& state, Date now) const;
};

}  // namespace tesset
