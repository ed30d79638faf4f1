#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace tesset::platform {

// The current user's string value of `key` in an application's preferences domain, read only.
// Linux keeps no such store: always absent here.
std::optional<std::string> appPreferenceString(std::string_view domain, std::string_view key);

}  // namespace tesset::platform
