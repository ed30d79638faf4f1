#pragma once
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tesset {

// One process with at least one listening TCP socket, as the privileged helper reports it.
struct HelperListener {
    int32_t pid = 0;
    std::string name;
    std::optional<std::string> path;
    std::optional<uint32_t> user;
    std::vector<std::string> addresses;
    bool operator==(const HelperListener&) const = default;
};

// "path" and "user" are left out when absent; reading requires "pid", "name" and "addresses" and
// throws nlohmann::json::exception otherwise.
void to_json(nlohmann::json& json, const HelperListener& listener);
void from_json(const nlohmann::json& json, HelperListener& listener);

}  // namespace tesset
