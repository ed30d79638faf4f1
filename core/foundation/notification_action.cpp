#include "core/foundation/notification_action.h"

namespace tesset {

std::string toString(NotificationAction action) {
    switch (action) {
        case NotificationAction::review: return "review";
        case NotificationAction::putBack: return "putBack";
        case NotificationAction::later: return "later";
    }
    return "review";
}

std::optional<NotificationAction> parseNotificationAction(std::string_view raw) {
    for (NotificationAction action : NotificationActions::allCases) {
        if (toString(action) == raw) return action;
    }
    return std::nullopt;
}

std::string title(NotificationAction action) {
    switch (action) {
        case NotificationAction::review: return "Review";
        case NotificationAction::putBack: return "Put Back";
        case NotificationAction::later: return "Remind Me Later";
    }
    return "Review";
}

bool opensTesset(NotificationAction action) { return action != NotificationAction::later; }

}  // namespace tesset
