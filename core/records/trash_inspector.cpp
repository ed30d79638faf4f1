/*
 * Tells what became of items moved to the Trash by comparing recorded outcomes with the disk as it
 * is now. recordIdentity notes device, inode and birth time of an item at its new place; later,
 * state looks at that place, asks isSameItem whether the object there is the recorded one, and
 * last checks the original path for a rebuilt item. Outcomes without those numbers are judged by
 * the date the item was added. waitingItems runs this over whole receipts and drops what is gone
 * or replaced.
 */
#include "core/records/trash_inspector.h"
#include "core/records/run_naming.h"

#include "platform/file_dates.h"
#include "platform/item_identity.h"
#include "platform/look.h"

#include <cerrno>
#include <chrono>

namespace tesset {

std::string toString(TrashedItemState state) {
    switch (state) {
        case TrashedItemState::waiting: return "waiting";
        case TrashedItemState::rebuilt: return "rebuilt";
        case TrashedItemState::gone: return "gone";
        case TrashedItemState::replaced: return "replaced";
        case TrashedItemState::unseen: return "unseen";
    }
    return "";
}

std::optional<TrashedItemState> parseTrashedItemState(std::string_view raw) {
    // Compares with toString, so the spellings live in one place; a new state must also join this
    // list or its name won't parse.
    for (auto state : {TrashedItemState::waiting, TrashedItemState::rebuilt, TrashedItemState::gone,
                       TrashedItemState::replaced, TrashedItemState::unseen})
        if (raw == toString(state)) return state;
    return std::nullopt;
}

namespace TrashInspector {

namespace {

// Savings made in place leave a file at the original path, so it says nothing about a rebuild.
bool madeInPlace(const MoveOutcome& outcome) {
    return outcome.itemID.starts_with(RunNaming::clonePrefix) || outcome.itemID.starts_with(RunNaming::compressPrefix);
}

bool turnedOffBySecurity(const MoveOutcome& outcome) {
    return RunNaming::turnedOffBySecurity(outcome.itemID);
}

TrashedItemState placeState(const MoveOutcome& outcome) {
    if (madeInPlace(outcome)) return TrashedItemState::waiting;
    return platform::lookAt(outcome.originalPath).there() ? TrashedItemState::rebuilt : TrashedItemState::waiting;
}

}  // namespace

std::optional<bool> isRecordedObject(const MoveOutcome& outcome, const platform::ItemIdentity& now) {
    if (outcome.trashedDevice && outcome.trashedInode) {
        // The device is narrowed just as recordIdentity narrows it, so both sides compare equal
        // even when the number doesn't fit a signed 32-bit value.
        if (static_cast<int32_t>(now.device) != *outcome.trashedDevice || now.inode != *outcome.trashedInode)
            return false;
        // A freed inode number given to a newly made item: same numbers, another birth.
        const bool birthKnown = outcome.trashedBirth && *outcome.trashedBirth != 0 && now.bornNanoseconds;
        // With a birth time missing on either side, or recorded as 0, device and inode alone
        // decide.
        return !birthKnown || *now.bornNanoseconds == *outcome.trashedBirth;
    }
    // Its writer always records device and inode beside the birth time.
    if (outcome.trashedBirth) return false;
    // Neither yes nor no: isSameItem then falls back on dates.
    return std::nullopt;
}

std::optional<bool> isSameItem(const MoveOutcome& outcome, std::optional<Date> runStartedAt,
                               std::optional<Date> movedAt) {
    if (!outcome.trashedPath) return false;
    const auto now = platform::itemIdentity(*outcome.trashedPath);
    if (!now) return false;
    if (auto recorded = isRecordedObject(outcome, *now)) return *recorded;

    if (!runStartedAt || !movedAt) return std::nullopt;
    const auto dates = platform::fileDates(*outcome.trashedPath);
    if (!dates || !dates->added) return std::nullopt;
    // Five seconds of slack at each end: a run from 12:00:00 to 12:00:10 accepts items added from
    // 11:59:55 to 12:00:15.
    const auto from = *runStartedAt - std::chrono::seconds(5);
    const auto to = *movedAt + std::chrono::seconds(5);
    // A finish recorded well before the start (the clock went back during the run): can't tell.
    if (to < from) return std::nullopt;
    return *dates->added >= from && *dates->added <= to;
}

void recordIdentity(MoveOutcome& outcome, const std::filesystem::path& location) {
    const auto identity = platform::itemIdentity(location);
    if (!identity) return;
    outcome.trashedDevice = static_cast<int32_t>(identity->device);
    outcome.trashedInode = identity->inode;
    // Stores 0 rather than nothing, since the presence of this field tells isRecordedObject that
    // the writer recorded identities.
    outcome.trashedBirth = identity->bornNanoseconds.value_or(0);
}

platform::Look lookAtTrashed(const MoveOutcome& outcome) {
    if (!outcome.trashedPath) return {platform::PlaceLook::absent, ENOENT, std::nullopt};
    std::optional<uint64_t> device;
    // Widened through uint32_t so that a negative stored number isn't sign-extended: -1 becomes
    // 4294967295, the value before narrowing.
    if (outcome.trashedDevice) device = static_cast<uint32_t>(*outcome.trashedDevice);
    return platform::lookAtPlace(*outcome.trashedPath, device);
}

TrashedItemState state(const MoveOutcome& outcome, std::optional<Date> runStartedAt, std::optional<Date> movedAt,
                       int* lookError) {
    if (outcome.status != MoveOutcome::Status::moved || !outcome.trashedPath) return TrashedItemState::gone;
    const platform::Look look = lookAtTrashed(outcome);
    if (look.unknown()) {
        if (lookError) *lookError = look.error;
        return TrashedItemState::unseen;
    }
    if (look.absent()) return TrashedItemState::gone;
    // Only a definite no counts as replaced; an empty answer, where nothing could tell, goes on to
    // placeState.
    if (isSameItem(outcome, runStartedAt, movedAt) == false) return TrashedItemState::replaced;
    return placeState(outcome);
}

std::vector<WaitingItem> waitingItems(const std::vector<RunReceipt>& receipts) {
    std::vector<WaitingItem> items;
    for (const auto& receipt : receipts) {
        for (const auto& outcome : receipt.outcomes) {
            if (outcome.status != MoveOutcome::Status::moved || turnedOffBySecurity(outcome)) continue;
            int lookError = 0;
            const auto now = state(outcome, receipt.startedAt, receipt.finishedAt, &lookError);
            // Unseen items stay in the list with their look error, since a failed look doesn't
            // show that they are gone.
            if (now == TrashedItemState::gone || now == TrashedItemState::replaced) continue;
            items.push_back({outcome, now, receipt.startedAt, receipt.finishedAt, lookError});
        }
    }
    return items;
}

}  // namespace TrashInspector

}  // namespace tesset
