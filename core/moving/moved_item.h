#pragma once
#include "core/foundation/protection_policy.h"
#include "core/records/run_receipt.h"
#include "platform/opened_item.h"

// What a put-back acts on: the item a receipt recorded as moved, opened where it lies.
namespace tesset::MovedItem {

// The item at the outcome's trashed path, reached from its trusted start without following a link
// and checked to be the object the outcome recorded (device, inode and birth time, when recorded).
// Throws MoveError (trashedItemMissing, trashedItemReplaced), tesset::Error when a folder on the way
// is a link, platform::FileOperationError otherwise.
platform::OpenedItem open(const ProtectionPolicy& policy, const MoveOutcome& outcome);

}  // namespace tesset::MovedItem
