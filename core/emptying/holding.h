#pragma once
#include "core/emptying/held_item.h"
#include "core/trash/holding_area.h"

#include <filesystem>
#include <vector>

// Finding the held items among the waiting items, and the lock that guards a held item.
namespace tesset::Holding {

// The waiting items lying directly in the area's folder, oldest movedAt first (items of one run keep
// their order); each held for `days` × 86,400 seconds from its move.
std::vector<HeldItem> heldFrom(const std::vector<WaitingItem>& items, const HoldingArea& area, int days);
// The same, reading the waiting items from the receipts first.
std::vector<HeldItem> heldIn(const std::vector<RunReceipt>& receipts, const HoldingArea& area, int days);
// The waiting items that are not in the holding folder, in their order.
std::vector<WaitingItem> inTrash(const std::vector<WaitingItem>& items, const HoldingArea& area);

// Clears the lock on the item itself when it is set. Never fails.
void unlock(const std::filesystem::path& url);
// True when the item can be examined and carries the lock.
bool isLocked(const std::filesystem::path& url);

}  // namespace tesset::Holding
