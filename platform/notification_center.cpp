/*
 * Answers with a null pointer, so callers must test it first.
 */
#include "platform/notification_center.h"

namespace tesset::platform {

std::shared_ptr<NotificationCenter> currentNotificationCenter() { return nullptr; }

}  // namespace tesset::platform
