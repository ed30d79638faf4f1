/*
 * Turns a disk reading, the items waiting in the Trash and an optional reminder into the urgency
 * level and short texts of a status item. The constructor works out the counts, the age and the
 * level once, and the text methods only read those results. A reading whose total is below one
 * byte counts as no reading: it gives no free-space text and leaves the level at ok.
 */
#include "core/space/menu_bar_summary.h"

#include "core/foundation/byte_format.h"
#include "core/foundation/saturating.h"
#include "core/records/waiting_item.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace tesset {

MenuBarSummary::MenuBarSummary(std::optional<VolumeSpace> space, const std::vector<WaitingItem>& waiting,
                               std::optional<TrashReminder::Reminder> reminder, int64_t lowSpaceBytes, Date now)
    : space(std::move(space)), reminder(std::move(reminder)) {
    waitingCount = static_cast<int>(waiting.size());
    for (const auto& item : waiting) waitingBytes = Saturating::add(waitingBytes, item.outcome.bytes);
    if (!waiting.empty()) {
        Date oldest = waiting.front().movedAt;
        for (const auto& item : waiting) oldest = std::min(oldest, item.movedAt);
        // Cut to whole days: 172,799 seconds give 1 and 172,800 give 2. The clamp stops a move
        // dated after now from giving a negative age.
        oldestWaitingDays = std::max<int64_t>((now - oldest).count() / 86400, 0);
    }
    if (hasSpace()) {
        // Tested first, so a user threshold below 5 GB can't hide a critical disk. Both limits are
        // exclusive: exactly 5,000,000,000 bytes is not critical.
        if (this->space->availableBytes < criticalBytes) level = Level::critical;
        else if (this->space->availableBytes < lowSpaceBytes) level = Level::low;
    }
}

std::optional<std::string> MenuBarSummary::compactFree() const {
    if (!hasSpace()) return std::nullopt;
    return compact(space->availableBytes);
}

// One decimal with "." whatever the locale (printf would follow LC_NUMERIC).
static std::string oneDecimal(double value) {
    char buffer[64];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 1);
    return error == std::errc{} ? std::string(buffer, end) : std::string("0.0");
}

std::string MenuBarSummary::compact(int64_t bytes) {
    const double g = static_cast<double>(bytes) / 1'000'000'000.0;
    if (g >= 1000) return oneDecimal(g / 1000) + " TB";
    if (g >= 10) return std::to_string(static_cast<int64_t>(std::floor(g))) + " GB";
    // Floored before formatting because to_chars rounds: 9.96 would otherwise read "10.0 GB" here.
    // The TB branch does round, so 1,960 GB reads "2.0 TB".
    if (g >= 1) return oneDecimal(std::floor(g * 10) / 10) + " GB";
    return std::to_string(static_cast<int64_t>(std::floor(g * 1000))) + " MB";
}

std::optional<std::string> MenuBarSummary::trashDetail() const {
    if (waitingCount <= 0) return std::nullopt;
    std::string text = std::to_string(waitingCount) + " item" + (waitingCount == 1 ? "" : "s");
    if (oldestWaitingDays) {
        text += " \u00b7 ";
        if (*oldestWaitingDays == 0) text += "moved today";
        else text += "waited " + std::to_string(*oldestWaitingDays) + " day" + (*oldestWaitingDays == 1 ? "" : "s");
    }
    return text;
}

std::string MenuBarSummary::spoken() const {
    std::string text = "Mivane";
    if (hasSpace()) text += ", " + ByteFormat::string(space->availableBytes) + " free";
    if (level == Level::low) text += ", free space is low";
    if (level == Level::critical) text += ", free space is very low";
    if (reminder) text += ", a Trash reminder";
    return text;
}

}  // namespace tesset
