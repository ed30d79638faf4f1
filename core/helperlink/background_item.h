#pragma once
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace tesset {

// One login or background item from the system's background-task list, as the helper reports it.
struct BackgroundItem {
    std::optional<int64_t> uid;
    std::string name;
    std::optional<std::string> developer;
    std::optional<std::string> teamIdentifier;
    std::string type;
    bool enabled = false;
    std::optional<std::string> identifier;
    std::optional<std::string> url;
    std::optional<std::string> executable;

    // Its identity in lists: uid (or -1), identifier (or name), url, joined by colons.
    std::string id() const;
    // The type without a parenthesised suffix.
    std::string kind() const;
    bool isApples() const;
    // Vouched for by a team other than Apple's.
    bool isThirdParty() const;
    // Enabled, vouched for by no team, and not Apple's own.
    bool isWorthALook() const;
    bool operator==(const BackgroundItem&) const = default;
};

// Optional fields are left out when absent; reading requires "name", "type" and "enabled" and
// throws nlohmann::json::exception otherwise.
void to_json(nlohmann::json& json, const BackgroundItem& item);
void from_json(const nlohmann::json& json, BackgroundItem& item);

}  // namespace tesset
