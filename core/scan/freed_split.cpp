/*
 * Splits removed bytes into what is free now and what local snapshots still hold, then words the
 * result for people. `estimate` fills the three totals, and `freeNow` and `sentence` derive their
 * answers from them.
 */
#include "core/scan/freed_split.h"

#include "core/foundation/byte_format.h"

#include <algorithm>

namespace tesset {

FreedSplit FreedSplit::estimate(const std::vector<Item>& items, const std::vector<Date>& snapshots,
                                int64_t stillInTrash) {
    std::optional<Date> newest;
    if (!snapshots.empty()) newest = *std::max_element(snapshots.begin(), snapshots.end());
    FreedSplit split;
    split.stillInTrash = stillInTrash;
    for (const auto& item : items) {
        split.removed += item.bytes;
        // With snapshots at 10:00 and 12:00, an item last changed at 11:00 or 12:00 is held and
        // one changed at 13:00 isn't. Without snapshots nothing is held, even when the last change
        // is unknown.
        if (newest && (!item.lastChange || *item.lastChange <= *newest)) split.heldBySnapshots += item.bytes;
    }
    return split;
}

int64_t FreedSplit::freeNow() const { return std::max<int64_t>(removed - heldBySnapshots, 0); }

std::string FreedSplit::sentence() const {
    std::vector<std::string> parts;
    if (heldBySnapshots <= 0) {
        if (removed > 0)
            parts.push_back(ByteFormat::string(removed) + " is free now; free space can take a minute to update.");
    } else {
        const int64_t free = removed - heldBySnapshots;
        // With 5 GB removed and 5 GB held, this says none of it is free yet.
        parts.push_back(free <= 0 ? "None of this is free yet." : "About " + ByteFormat::string(free) + " is free now.");
        parts.push_back("About " + ByteFormat::string(heldBySnapshots) +
                        " stays in local snapshots until macOS expires them, usually within a day.");
    }
    if (stillInTrash > 0)
        parts.push_back(ByteFormat::string(stillInTrash) +
                        " that Mivane moved is still in the Trash, and frees nothing until it leaves.");
    std::string out;
    for (const auto& part : parts) out += (out.empty() ? "" : " ") + part;
    return out;
}

}  // namespace tesset
