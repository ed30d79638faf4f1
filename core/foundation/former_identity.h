#pragma once
#include "core/foundation/command_running.h"

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// Identifiers of the product's former name, and what is done when a Mac still carries it.
namespace tesset::FormerIdentity {

inline constexpr std::string_view idPrefix = TESSET_FORMER_ID_PREFIX;
inline constexpr std::string_view bundleIdentifier = TESSET_FORMER_ID_PREFIX ".Tesset";
inline constexpr std::string_view helperLabel = TESSET_FORMER_ID_PREFIX ".helper";
inline constexpr std::string_view launchctl = "/bin/launchctl";
// The former per-user agents' launchd labels.
const std::vector<std::string>& agentLabels();

// Boots out every former agent loaded in this user's GUI domain; the labels stopped, in order.
std::vector<std::string> stopFormerAgents(const CommandRunning& runner);
// Boots out the former helper from the system domain (needs root); true when it was stopped.
bool stopFormerHelper(const CommandRunning& runner);
// The entries of the former preferences (a JSON object) that the current ones should take over:
// not already set, not the former agent's registration, not "NS…" or "Apple…" system keys.
nlohmann::json preferencesToCarry(const nlohmann::json& old, const nlohmann::json& current);

}  // namespace tesset::FormerIdentity
