/*
 * Answers yes for every bundle identifier without looking anything up.
 */
#include "platform/app_registry.h"

namespace tesset::platform {

bool registryKnowsApp(std::string_view) { return true; }

}  // namespace tesset::platform
