#include "platform/main_bundle.h"

namespace tesset::platform {

std::optional<std::string> mainBundleIdentifier() { return std::nullopt; }

}  // namespace tesset::platform
