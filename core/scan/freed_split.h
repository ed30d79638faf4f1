#pragma once
#include "core/foundation/iso_date.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tesset {

// How much of what was removed is free now, how much local snapshots still hold, and what waits
// in the Trash.
struct FreedSplit {
    struct Item {
        int64_t bytes = 0;
        std::optional<Date> lastChange;  // absent when unknown: then held by any snapshot
    };

    int64_t removed = 0;
    int64_t heldBySnapshots = 0;  // part of `removed`
    int64_t stillInTrash = 0;     // not part of `removed`

    // An item is held when the newest snapshot was taken at or after its last change.
    static FreedSplit estimate(const std::vector<Item>& items, const std::vector<Date>& snapshots,
                               int64_t stillInTrash);

    int64_t freeNow() const;
    // The split in one or more sentences; empty when there is nothing to say.
    std::string sentence() const;

    bool operator==(const FreedSplit&) const = default;
};

}  // namespace tesset
