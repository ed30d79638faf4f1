#pragma once
#include <string_view>

namespace tesset::platform {

// Whether the system's application registry knows at least one app with this bundle identifier.
// Linux has no such registry: the answer is always yes, so no caller takes an app's files for
// leftovers on a guess.
bool registryKnowsApp(std::string_view bundleIdentifier);

}  // namespace tesset::platform
