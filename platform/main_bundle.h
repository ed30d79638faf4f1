#pragma once
#include <optional>
#include <string>

namespace tesset::platform {

// The identifier of the application bundle this process runs from. Stand-in: Linux has no
// bundles, so there is never one.
std::optional<std::string> mainBundleIdentifier();

}  // namespace tesset::platform
