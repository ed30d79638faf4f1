/*
 * One table ties each button to its identifier and label, and the conversions read it, so putBack
 * is written "putBack" and shown as "Put Back"; later is the one button that leaves the
 * application in the background.
 */
#include "core/foundation/notification_action.h"

#include "core/foundation/enum_table.h"

namespace tesset {

namespace {
using A = NotificationAction;
constexpr auto actions = enumTable<A>({{A::review, "review", "Review"},
                                       {A::putBack, "putBack", "Put Back"},
                                       {A::later, "later", "Remind Me Later"}});
}  // namespace

std::string toString(NotificationAction action) { return actions.raw(action); }
std::optional<NotificationAction> parseNotificationAction(std::string_view raw) { return actions.parse(raw); }
std::string title(NotificationAction action) { return actions.title(action); }

bool opensTesset(NotificationAction action) { return action != NotificationAction::later; }

}  // namespace tesset
