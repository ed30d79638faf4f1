#pragma once
#include "core/records/waiting_item.h"
#include "core/scan/backup_status.h"

#include <cstdint>
#include <optional>
#include <string>

namespace tesset {

// A waiting item that lies in the holding folder, with the end of its holding period.
struct HeldItem {
    WaitingItem item;
    Date until{};  // item.movedAt plus the holding days × 86,400 seconds

    std::string id() const { return item.id(); }
    bool isCooledOff(Date now) const { return now >= until; }
    // Whole days left, rounded up, never below 0.
    int64_t daysLeft(Date now) const;
    // The share of the holding period passed, 0 to 1; 1 for a period of no length.
    double progress(Date now) const;
    // Why the item must wait for a Time Machine backup before it counts as cooled off; absent when
    // it need not (no status, Time Machine not set up, or no history to go by).
    static std::optional<std::string> backupWait(const std::optional<BackupStatus>& status,
                                                 std::optional<Date> lastChange);

    bool operator==(const HeldItem&) const = default;
};

}  // namespace tesset
