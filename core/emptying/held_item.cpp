/*
 * Does the time arithmetic for an item in the holding folder and words the reason it must still
 * wait for a backup. The current time comes in as an argument, so one caller can judge many items
 * against the same moment.
 */
#include "core/emptying/held_item.h"

#include <algorithm>

namespace tesset {

namespace {
constexpr int64_t kDay = 86'400;
}

int64_t HeldItem::daysLeft(Date now) const {
    const int64_t seconds = (until - now).count();
    if (seconds <= 0) return 0;
    // Adding a day less one second rounds up: 86,401 seconds give 2 days, 86,400 give exactly 1.
    return (seconds + kDay - 1) / kDay;
}

double HeldItem::progress(Date now) const {
    const auto period = (until - item.movedAt).count();
    if (period <= 0) return 1.0;
    const double share = static_cast<double>((now - item.movedAt).count()) / static_cast<double>(period);
    return std::clamp(share, 0.0, 1.0);
}

std::optional<std::string> HeldItem::backupWait(const std::optional<BackupStatus>& status,
                                                std::optional<Date> lastChange) {
    if (!status || status->destinations.empty() || !status->history) return std::nullopt;
    if (!status->history->lastFinished) return "Waiting for Time Machine to finish its first backup.";
    // Without a known last change, one finished backup is enough.
    if (lastChange && *lastChange > *status->history->lastFinished)
        return "Waiting for Time Machine: it hasn't finished a backup since this last changed.";
    return std::nullopt;
}

}  // namespace tesset
