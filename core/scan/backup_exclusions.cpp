/*
 * Selects the cleanup items that a backup need not hold and returns their paths in order of size,
 * with the sum of their freeable bytes.
 */
#include "core/scan/backup_exclusions.h"

#include "core/foundation/paths.h"

#include <algorithm>

namespace tesset::BackupExclusions {

namespace {

bool needsNoBackup(const CleanupItem& item) {
    // Passing this test is what lets `of` dereference the location without checking it again.
    if (!item.url || item.tier == Tier::protected_ || !item.comeback) return false;
    switch (*item.comeback) {
    case Comeback::nothing:
    case Comeback::byItself:
    case Comeback::download:
    case Comeback::rebuild:
        return true;
    case Comeback::reinstall:
    case Comeback::gone:
        return false;
    }
    // Reached only by a value outside the enumerators; false keeps such an item off the list.
    return false;
}

int64_t freeable(const CleanupItem& item) { return item.size ? item.size->freeableBytes : 0; }

}  // namespace

Candidates of(const std::vector<CleanupItem>& items) {
    std::vector<const CleanupItem*> kept;
    for (const auto& item : items)
        if (needsNoBackup(item)) kept.push_back(&item);
    // Stable, so items of equal size, including those without one, stay in input order.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const CleanupItem* a, const CleanupItem* b) { return freeable(*a) > freeable(*b); });
    Candidates out;
    for (const auto* item : kept) {
        // A folder's location keeps its final "/"; its path does not.
        out.paths.push_back(Paths::plainPath(*item->url));
        out.bytes += freeable(*item);
    }
    return out;
}

}  // namespace tesset::BackupExclusions
