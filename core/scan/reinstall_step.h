#pragma once
#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tesset {

// How a project's moved dependencies come back: the commands and the folder they run in.
struct ReinstallStep {
    std::string folder;
    std::optional<std::string> repository;
    std::vector<std::vector<std::string>> steps;

    // Each step's arguments joined by spaces, the steps joined by " && ".
    std::string display() const;

    // Splits a command line at " && " and at single spaces. None when a space-safe text holds
    // white space, or when the command or one of its parts is empty.
    static std::optional<ReinstallStep> make(const std::string& command, const std::filesystem::path& folder,
                                             const std::optional<std::filesystem::path>& repository,
                                             const std::vector<std::string>& spaceSafe);

    bool operator==(const ReinstallStep&) const = default;
};

void to_json(nlohmann::json& j, const ReinstallStep& step);
void from_json(const nlohmann::json& j, ReinstallStep& step);

}  // namespace tesset
