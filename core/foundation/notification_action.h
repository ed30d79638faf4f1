#pragma once
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace tesset {

// The buttons a notification can carry; the raw text is the button identifier.
enum class NotificationAction { review, putBack, later };

namespace NotificationActions {
inline constexpr std::array<NotificationAction, 3> allCases{NotificationAction::review, NotificationAction::putBack,
                                                            NotificationAction::later};
}

std::string toString(NotificationAction action);
std::optional<NotificationAction> parseNotificationAction(std::string_view raw);
// The button text.
std::string title(NotificationAction action);
// Whether pressing it brings the application to the foreground.
bool opensTesset(NotificationAction action);

}  // namespace tesset
