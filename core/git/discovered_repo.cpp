/*
 * Turns a found repository into JSON and back, with its root as a file URL; reading throws a JSON
 * error when a key is missing, mistyped or no file URL.
 */
#include "core/git/discovered_repo.h"

#include "core/foundation/file_url.h"

#include <nlohmann/json.hpp>

namespace tesset {

void to_json(nlohmann::json& j, const DiscoveredRepo& repo) {
    j = nlohmann::json{{"root", FileURL::string(repo.root, true)}, {"isLinkedWorktree", repo.isLinkedWorktree}};
}

void from_json(const nlohmann::json& j, DiscoveredRepo& repo) {
    auto url = FileURL::parse(j.at("root").get<std::string>());
    if (!url) throw nlohmann::json::type_error::create(302, "root is not a file URL", &j);
    repo.root = url->path;
    repo.isLinkedWorktree = j.at("isLinkedWorktree").get<bool>();
}

}  // namespace tesset
