#pragma once
#include <string>
#include <string_view>

// What the helper program and its callers share: names, the protocol version, the caller's
// requirement and the LaunchDaemon property list.
namespace tesset::HelperConstants {

// The service name callers connect to; also the launchd label.
inline constexpr std::string_view machService = TESSET_APP_ID_PREFIX ".helper";
inline constexpr std::string_view plistName = TESSET_APP_ID_PREFIX ".helper.plist";
inline constexpr std::string_view executable = "tesset-helper";
inline constexpr std::string_view version = "3";

// The code requirement every caller must satisfy: the app with this identifier, signed by this team.
std::string clientRequirement(std::string_view team, std::string_view identifier);
// The LaunchDaemon property list (XML) that starts the helper for the app `appIdentifier`.
std::string plistData(std::string_view appIdentifier);

}  // namespace tesset::HelperConstants
