/*
 * Answers every preference lookup with an absent value, whatever is asked.
 */
#include "platform/app_preferences.h"

namespace tesset::platform {

std::optional<std::string> appPreferenceString(std::string_view, std::string_view) { return std::nullopt; }

}  // namespace tesset::platform
