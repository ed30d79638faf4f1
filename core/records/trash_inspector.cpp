#include "core/records/trash_inspector.h"
#include "core/records/run_naming.h"

#include "platform/file_dates.h"
#include "platform/item_identity.h"

#include <sys/stat.h>

#include <chrono>

namespace tesset {

std::string toString(TrashedItemState state) {
    switch (state) {
        case TrashedItemState::waiting: return "waiting";
        case TrashedItemState::rebuilt: return "rebuilt";
        case TrashedItemState::gone: return "gone";
        case TrashedItemState::replaced: return "replaced";
    }
    return "";
}

std::optional<TrashedItemState> parseTrashedItemState(std::string_view raw) {
    for (auto state : {TrashedItemState::waiting, TrashedItemState::rebuilt, TrashedItemState::gone,
                       TrashedItemState::replaced})
        if (raw == toString(state)) return state;
    return std::nullopt;
}

namespace TrashInspector {

namespace {

std::optional<struct stat> status(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return st;
}

bool liesAt(const std::string& path) { return status(path).has_value(); }

// Savings made in place leave a file at the original path, so it says nothing about a rebuild.
bool madeInPlace(const MoveOutcome& outcome) {
    return outcome.itemID.starts_with(RunNaming::clonePrefix) || outcome.itemID.starts_with(RunNaming::compressPrefix);
}

bool turnedOffBySecurity(const MoveOutcome& outcome) {
    return RunNaming::turnedOffBySecurity(outcome.itemID);
}

TrashedItemState placeState(const MoveOutcome& outcome) {
    if (madeInPlace(outcome)) return TrashedItemState::waiting;
    return liesAt(outcome.originalPath) ? TrashedItemState::rebuilt : TrashedItemState::waiting;
}

}  // namespace

std::optional<bool> isRecordedObject(const MoveOutcome& outcome, const platform::ItemIdentity& now) {
    if (outcome.trashedDevice && outcome.trashedInode) {
        if (static_cast<int32_t>(now.device) != *outcome.trashedDevice || now.inode != *outcome.trashedInode)
            return false;
        // A freed inode number given to a newly made item: same numbers, another birth.
        const bool birthKnown = outcome.trashedBirth && *outcome.trashedBirth != 0 && now.bornNanoseconds;
        return !birthKnown || *now.bornNanoseconds == *outcome.trashedBirth;
    }
    // Its writer always records device and inode beside the birth time.
    if (outcome.trashedBirth) return false;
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
    outcome.trashedBirth = identity->bornNanoseconds.value_or(0);
}

TrashedItemState state(const MoveOutcome& outcome, std::optional<Date> runStartedAt, std::optional<Date> movedAt) {
    if (outcome.status != MoveOutcome::Status::moved || !outcome.trashedPath || !liesAt(*outcome.trashedPath))
        return TrashedItemState::gone;
    if (isSameItem(outcome, runStartedAt, movedAt) == false) return TrashedItemState::replaced;
    return placeState(outcome);
}

std::vector<WaitingItem> waitingItems(const std::vector<RunReceipt>& receipts) {
    std::vector<WaitingItem> items;
    for (const auto& receipt : receipts) {
        for (const auto& outcome : receipt.outcomes) {
            if (outcome.status != MoveOutcome::Status::moved || turnedOffBySecurity(outcome)) continue;
            if (!outcome.trashedPath || !liesAt(*outcome.trashedPath)) continue;
            if (isSameItem(outcome, receipt.startedAt, receipt.finishedAt) == false) continue;
            items.push_back({outcome, placeState(outcome), receipt.startedAt, receipt.finishedAt});
        }
    }
    return items;
}

}  // namespace TrashInspector

}  // namespace tesset
