#pragma once
#include "core/foundation/notifications.h"
#include "core/records/run_receipt.h"
#include "core/schedule/scheduled_runner.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tesset {

// The notice after a scheduled check: what a run moved, or that a run waits for review.
namespace RunNotifications {
// Absent for outcomes that need no notice. `limitBytes` is the size limit to quote for a held run.
std::optional<TessetNotification> notification(const ScheduledRunner::Outcome& outcome,
                                               std::optional<int64_t> limitBytes);
// "DerivedData, node_modules and Caches": names before " · ", largest total first.
std::string names(const std::vector<MoveOutcome>& outcomes);
}  // namespace RunNotifications

// One notification of each kind with made-up numbers, to try them out.
namespace NotificationSamples {
std::vector<TessetNotification> all(Date now);
}

// What the front end should do for a button press or a tap on a notification.
struct NotificationAnswer {
    enum class Screen { overview, schedule, trash, history };
    enum class Kind { open, putBack, remindLater };
    Kind kind = Kind::open;
    Screen screen = Screen::overview;  // open
    std::string runID;                 // putBack

    static NotificationAnswer open(Screen screen) { return {Kind::open, screen, {}}; }
    static NotificationAnswer putBack(std::string runID) { return {Kind::putBack, Screen::overview, std::move(runID)}; }
    static NotificationAnswer remindLater() { return {Kind::remindLater, Screen::overview, {}}; }

    // The action identifier the system sends when the user dismisses a notification.
    static constexpr std::string_view dismissAction = "com.apple.UNNotificationDismissActionIdentifier";

    // `userInfo` is the notification's user info as a JSON object ("kind", "runID").
    static std::optional<NotificationAnswer> from(std::string_view action, const nlohmann::json& userInfo);

    bool operator==(const NotificationAnswer&) const = default;
};

std::string toString(NotificationAnswer::Screen screen);
std::optional<NotificationAnswer::Screen> parseNotificationScreen(std::string_view raw);

}  // namespace tesset
