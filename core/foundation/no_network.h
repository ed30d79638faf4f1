#pragma once
#include "core/foundation/command_running.h"
#include "platform/network_lock.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Keeps the process, or single tool runs, away from the network.
namespace tesset::NoNetwork {

// The profile handed to the wrapper after "-p".
inline constexpr std::string_view profile = platform::NetworkLock::noNetworkProfile;

// The environment of every query run through `run`: no self-updates, analytics, hints or logs.
const Environment& quiet();
// The wrapper program that runs one tool without network (argument shape: "-p", profile, tool, arguments).
const std::filesystem::path& sandboxExec();

// Cuts this process and all it starts afterwards off the network, once. Absent on success or when
// already locked down, else why it failed (a later call tries again).
std::optional<std::string> lockDown();
bool isLockedDown();
// Whether this process is refused a network connection right now.
bool isRefusedByMacOS();
// When TESSET_REPORT_NETWORK names an absolute path, writes the lock's state there (replacing a final
// symbolic link, never writing through it); then ends the process with status 0 when
// TESSET_REPORT_NETWORK_QUIT is set. `failure` is what lockDown() returned.
void reportIfAsked(const std::optional<std::string>& failure);

// Runs one tool with the quiet environment (the caller's entries win) and, unless `lockedDown`, inside
// the wrapper. When the process is not locked down and the wrapper is missing, the tool is not started:
// the result is a launch failure. Callers pass isLockedDown().
ProcessResult run(const CommandRunning& runner, const std::filesystem::path& executable,
                  const std::vector<std::string>& arguments,
                  const std::optional<std::filesystem::path>& currentDirectory, const Environment& environment,
                  double timeout, bool lockedDown);
// The same with another wrapper program.
ProcessResult run(const CommandRunning& runner, const std::filesystem::path& executable,
                  const std::vector<std::string>& arguments,
                  const std::optional<std::filesystem::path>& currentDirectory, const Environment& environment,
                  double timeout, bool lockedDown, const std::filesystem::path& wrapper);

}  // namespace tesset::NoNetwork
