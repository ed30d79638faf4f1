#pragma once
#include "core/git/discovered_repo.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

// Which Node and Gradle versions the user's repositories ask for, read from their root and the
// folders directly inside it.
namespace tesset::ProjectRequests {

struct Place {
    std::string project;  // "shop" or "shop/api"
    std::filesystem::path folder;
    bool operator==(const Place&) const = default;
};

struct NodeRequest {
    std::string project;
    std::string request;  // as written: "18", "lts/*", "20.11.1"
    std::string file;     // ".nvmrc" or ".node-version"
    bool operator==(const NodeRequest&) const = default;
};

std::vector<Place> places(const std::vector<DiscoveredRepo>& repos);
// At most one request per place; ".nvmrc" before ".node-version".
std::vector<NodeRequest> node(const std::vector<DiscoveredRepo>& repos);
// Wrapper distribution name ("gradle-8.5-bin") to the projects whose wrapper asks for it.
std::map<std::string, std::vector<std::string>> gradle(const std::vector<DiscoveredRepo>& repos);
// The first non-empty line of a regular file under 1,024 bytes, trimmed; absent otherwise.
std::optional<std::string> firstLine(const std::filesystem::path& file);

}  // namespace tesset::ProjectRequests
