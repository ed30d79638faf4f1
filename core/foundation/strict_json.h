#pragma once
// Readers of stored records that refuse what the record's form does not allow: a required key
// that is missing or null, any value of the wrong type, a date of another shape. Each throws
// tesset::Error; optional keys may be missing or null.
#include "core/foundation/iso_date.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace tesset::StrictJson {

// The object itself must be a JSON object.
void requireObject(const nlohmann::json& j, const char* record);

std::string string(const nlohmann::json& j, const char* key);
std::optional<std::string> optionalString(const nlohmann::json& j, const char* key);
int64_t int64(const nlohmann::json& j, const char* key);
std::optional<int64_t> optionalInt64(const nlohmann::json& j, const char* key);
std::optional<int32_t> optionalInt32(const nlohmann::json& j, const char* key);
std::optional<uint64_t> optionalUInt64(const nlohmann::json& j, const char* key);
bool boolean(const nlohmann::json& j, const char* key);
// "yyyy-MM-ddTHH:mm:ssZ" only: no fraction, no other offset.
Date date(const nlohmann::json& j, const char* key);
// The value of a required key (present and not null), for records and arrays read by their own converters.
const nlohmann::json& required(const nlohmann::json& j, const char* key);
// The value of an optional key, or null when it is missing or null.
const nlohmann::json* optional(const nlohmann::json& j, const char* key);

}  // namespace tesset::StrictJson
