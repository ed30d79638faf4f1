#pragma once
#include "core/foundation/iso_date.h"
#include "core/records/run_receipt.h"

#include <optional>
#include <string>
#include <string_view>

namespace tesset {

// Where an item a run moved stands now.
enum class TrashedItemState {
    waiting,   // still at its trashed path, the same item, and nothing at its original path
    rebuilt,   // still at its trashed path, but something exists again at its original path
    gone,      // not moved, no trashed path, or nothing at the trashed path any more
    replaced,  // something else lies at the trashed path
    unseen,    // its trashed path couldn't be looked at (no access, a drive away): still waiting as far as known
};
std::string toString(TrashedItemState state);
std::optional<TrashedItemState> parseTrashedItemState(std::string_view raw);

// One moved item that still waits where its run put it.
struct WaitingItem {
    MoveOutcome outcome;
    TrashedItemState state = TrashedItemState::waiting;  // waiting, rebuilt or unseen
    Date runStartedAt{};
    Date movedAt{};     // the receipt's finishedAt: holding periods and reminders count from here
    int lookError = 0;  // of unseen: why its place couldn't be looked at

    std::string id() const { return outcome.id(); }
    bool operator==(const WaitingItem&) const = default;
};

}  // namespace tesset
