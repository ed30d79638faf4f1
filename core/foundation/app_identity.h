#pragma once
#include <string_view>

// Identifiers of the current product; the prefix is a build setting.
namespace tesset::AppIdentity {

inline constexpr std::string_view idPrefix = TESSET_APP_ID_PREFIX;
inline constexpr std::string_view bundleIdentifier = TESSET_APP_ID_PREFIX ".Mivane";
inline constexpr std::string_view updaterBundleIdentifier = TESSET_APP_ID_PREFIX ".updater";

}  // namespace tesset::AppIdentity
