#pragma once
#include "core/foundation/command_running.h"
#include "core/security/assessment.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tesset {

// One system extension macOS has registered.
struct SystemExtension {
    std::string category;
    std::string bundleID;
    std::optional<std::string> version;
    std::string name;
    std::optional<std::string> teamID;
    bool enabled = false;
    bool active = false;
    std::string state;
    std::optional<std::string> howToChange;
    std::optional<std::filesystem::path> app;
    Assessment assessment = Assessment::trusted("");

    std::string id() const { return category + "|" + bundleID; }
    // One sentence about what such an extension can do.
    std::string kind() const;
    bool operator==(const SystemExtension&) const = default;
};

namespace SystemExtensions {

inline const std::filesystem::path tool = "/usr/bin/systemextensionsctl";
inline constexpr double timeout = 20;

// Runs the tool, parses its list, finds each extension's app among `apps` and judges it. Never fails.
std::vector<SystemExtension> scan(const CommandRunning& runner, const std::vector<std::filesystem::path>& apps);
std::vector<SystemExtension> parse(const std::string& output);

}  // namespace SystemExtensions

}  // namespace tesset
