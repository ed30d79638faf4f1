/*
 * Writes a personal file's facts as JSON and reads them back. Size and modification time are
 * required, while each other fact is left out when absent, and a missing key or a null reads as
 * absent. A value of the wrong kind throws instead of passing for absent.
 */
#include "core/scan/personal_file_check.h"

#include <nlohmann/json.hpp>

namespace tesset {

void to_json(nlohmann::json& j, const PersonalFileCheck& c) {
    j = nlohmann::json{{"size", c.size}, {"modified", c.modified}};
    if (c.contentHash) j["contentHash"] = *c.contentHash;
    if (c.keeper) j["keeper"] = *c.keeper;
    if (c.keeperSize) j["keeperSize"] = *c.keeperSize;
    if (c.keeperModified) j["keeperModified"] = *c.keeperModified;
}

template <typename T>
static std::optional<T> optionalField(const nlohmann::json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return std::nullopt;
    return it->get<T>();
}

void from_json(const nlohmann::json& j, PersonalFileCheck& c) {
    const auto& size = j.at("size");
    // The library's get would quietly cut a real number down to an integer, 12.5 to 12, so the
    // kind is checked first.
    if (!size.is_number_integer()) throw nlohmann::json::type_error::create(302, "size must be an integer", &j);
    c.size = size.get<int64_t>();
    const auto& modified = j.at("modified");
    if (!modified.is_number()) throw nlohmann::json::type_error::create(302, "modified must be a number", &j);
    c.modified = modified.get<double>();
    c.contentHash = optionalField<std::string>(j, "contentHash");
    c.keeper = optionalField<std::string>(j, "keeper");
    c.keeperSize = optionalField<int64_t>(j, "keeperSize");
    c.keeperModified = optionalField<double>(j, "keeperModified");
}

}  // namespace tesset
