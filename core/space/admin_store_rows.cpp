/*
 * Turns the helper's totals into closed browser rows, after taking away bytes that other rows
 * already show. The rosetta figure is looked up before the loop, so the order of the totals
 * doesn't affect the result.
 */
#include "core/space/admin_store_rows.h"

#include "core/foundation/data_volume.h"

#include <algorithm>
#include <limits>

namespace tesset::AdminStores {

std::vector<ExplorerEntry> rows(const std::vector<AdminStoreTotal>& totals, int64_t measuredPrivate,
                                int64_t measuredLibrary) {
    int64_t rosetta = 0;
    const auto first = std::find_if(totals.begin(), totals.end(), [](const auto& t) { return t.id == "rosetta"; });
    if (first != totals.end()) rosetta = first->bytes;

    std::vector<ExplorerEntry> out;
    for (const auto& total : totals) {
        // Totals come over the wire from the helper: work wide so odd figures can't overflow.
        __int128 net = total.bytes;
        // With 100 bytes in private, 30 in rosetta and 50 already measured, 20 remain. The cast
        // widens before the addition, which could otherwise overflow by itself.
        if (total.id == "private") net -= static_cast<__int128>(rosetta) + measuredPrivate;
        else if (total.id == "library") net -= measuredLibrary;
        if (net <= 0) continue;
        const auto words = wording().find(total.id);
        if (words == wording().end()) continue;

        // Subtracting a negative figure can push the net above the 64-bit range, so it is capped
        // before narrowing.
        const int64_t bytes = static_cast<int64_t>(std::min<__int128>(net, std::numeric_limits<int64_t>::max()));
        ExplorerEntry entry(DataVolume::root(), words->second.first, ExplorerEntry::Kind::reported, std::nullopt,
                            ExplorerEntry::Access::closed(words->second.second), bytes, "macOS looks after this.");
        entry.fixedID = "admin:" + total.id;
        entry.incomplete = !total.complete;
        out.push_back(std::move(entry));
    }
    return out;
}

}  // namespace tesset::AdminStores
