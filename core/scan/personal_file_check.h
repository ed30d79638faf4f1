#pragma once
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace tesset {

// Facts about a personal file a finder offered, checked again before it moves.
struct PersonalFileCheck {
    int64_t size = 0;
    double modified = 0;  // seconds since 1970, as file facts give it
    std::optional<std::string> contentHash;
    std::optional<std::string> keeper;
    std::optional<int64_t> keeperSize;
    std::optional<double> keeperModified;

    bool operator==(const PersonalFileCheck&) const = default;
};

void to_json(nlohmann::json& j, const PersonalFileCheck& check);
void from_json(const nlohmann::json& j, PersonalFileCheck& check);

}  // namespace tesset
