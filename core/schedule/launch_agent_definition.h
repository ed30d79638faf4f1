#pragma once
#include "platform/property_list.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Everything that describes the agent's LaunchAgent, and its property list.
namespace tesset::LaunchAgentDefinition {

// The product identifier prefix followed by ".background".
std::string label();
std::string plistName();  // label() + ".plist"
inline constexpr std::string_view executableName = "tesset-agent";
inline constexpr int64_t checkIntervalSeconds = 900;
// File names of earlier definitions of the agent; none so far.
const std::vector<std::string>& formerPlistNames();

// The name without its last six characters; empty for a name of six characters or fewer.
std::string labelOfPlist(std::string_view name);
// The seven-key dictionary launchd reads.
platform::PropertyList plist(const std::string& appBundleIdentifier, const std::string& label);
// The same as an XML property list; throws tesset::Error when it can't be written.
std::string plistData(const std::string& appBundleIdentifier, const std::string& label);

}  // namespace tesset::LaunchAgentDefinition
