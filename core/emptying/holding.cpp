/*
 * Splits the waiting items by asking the area whether it holds their outcome: heldFrom keeps those
 * it holds, inTrash the others, so the two lists complement each other. The lock functions work on
 * the item's user lock flag.
 */
#include "core/emptying/holding.h"

#include "core/records/trash_inspector.h"
#include "platform/file_flags.h"

#include <algorithm>
#include <chrono>

namespace tesset::Holding {

std::vector<HeldItem> heldFrom(const std::vector<WaitingItem>& items, const HoldingArea& area, int days) {
    std::vector<HeldItem> held;
    // Widened before multiplying: 24,856 days are 2,147,558,400 seconds, more than a 32-bit int
    // can hold.
    const auto period = std::chrono::seconds(int64_t{days} * 86'400);
    for (const auto& item : items) {
        if (area.holds(item.outcome)) held.push_back({item, item.movedAt + period});
    }
    std::stable_sort(held.begin(), held.end(),
                     [](const HeldItem& a, const HeldItem& b) { return a.item.movedAt < b.item.movedAt; });
    return held;
}

std::vector<HeldItem> heldIn(const std::vector<RunReceipt>& receipts, const HoldingArea& area, int days) {
    return heldFrom(TrashInspector::waitingItems(receipts), area, days);
}

std::vector<WaitingItem> inTrash(const std::vector<WaitingItem>& items, const HoldingArea& area) {
    std::vector<WaitingItem> rest;
    std::copy_if(items.begin(), items.end(), std::back_inserter(rest),
                 [&area](const WaitingItem& item) { return !area.holds(item.outcome); });
    return rest;
}

void unlock(const std::filesystem::path& url) {
    // The flag is written only when it reads as set, so an unlocked item is left untouched.
    if (platform::isUserLocked(url) == true) platform::setUserLocked(url, false);
}

bool isLocked(const std::filesystem::path& url) { return platform::isUserLocked(url) == true; }

}  // namespace tesset::Holding
