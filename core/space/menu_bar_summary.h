#pragma once
#include "core/foundation/iso_date.h"
#include "core/foundation/volume_space.h"
#include "core/schedule/trash_reminder.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tesset {

struct WaitingItem;

// The menu bar's status item: free space and how urgent it is, and what still waits in the Trash.
struct MenuBarSummary {
    enum class Level { ok, low, critical };
    static constexpr int64_t criticalBytes = 5'000'000'000;

    std::optional<VolumeSpace> space;
    Level level = Level::ok;
    int waitingCount = 0;
    int64_t waitingBytes = 0;
    std::optional<int64_t> oldestWaitingDays;  // whole days, a future move counts 0
    std::optional<TrashReminder::Reminder> reminder;

    // Critical below 5 GB free whatever the threshold, else low below `lowSpaceBytes`.
    MenuBarSummary(std::optional<VolumeSpace> space, const std::vector<WaitingItem>& waiting,
                   std::optional<TrashReminder::Reminder> reminder, int64_t lowSpaceBytes, Date now);

    bool needsAttention() const { return level != Level::ok || reminder.has_value(); }
    std::optional<std::string> compactFree() const;
    // "999 MB", "9.9 GB" (the tenth cut), "10 GB", "1.0 TB": "." and no grouping in any locale.
    static std::string compact(int64_t bytes);
    // "3 items · waited 2 days"; absent when nothing waits.
    std::optional<std::string> trashDetail() const;
    // For assistive speech: "Mivane, 4.2 GB free, free space is very low, a Trash reminder".
    std::string spoken() const;

    bool operator==(const MenuBarSummary&) const = default;

private:
    bool hasSpace() const { return space && space->totalBytes >= 1; }
};

}  // namespace tesset
