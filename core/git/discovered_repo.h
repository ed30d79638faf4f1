#pragma once
#include <nlohmann/json_fwd.hpp>

#include <filesystem>

namespace tesset {

// A repository found under the project folders.
struct DiscoveredRepo {
    std::filesystem::path root;     // the folder that holds ".git", links of the walked folder resolved
    bool isLinkedWorktree = false;  // ".git" is a file: a linked worktree or a submodule

    bool operator==(const DiscoveredRepo&) const = default;
};

void to_json(nlohmann::json& j, const DiscoveredRepo& repo);
void from_json(const nlohmann::json& j, DiscoveredRepo& repo);

}  // namespace tesset
