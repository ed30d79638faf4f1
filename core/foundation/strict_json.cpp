/*
 * Reads typed values out of a parsed record and throws a sentence naming the key when one doesn't
 * fit. Each typed reader finds its key through `required` or `optional` and checks the type before
 * get, so a wrong type surfaces as tesset::Error and not as the JSON library's own exception. Call
 * requireObject first: `find` on a value that is not an object finds nothing, so every key would
 * look missing.
 */
#include "core/foundation/strict_json.h"

#include "core/foundation/error.h"

#include <nlohmann/json.hpp>

#include <limits>

namespace tesset::StrictJson {

using nlohmann::json;

// It never returns, so the code after a failed check may rely on that check having passed.
[[noreturn]] static void refuse(const char* key, const char* what) {
    throw Error(std::string("The stored value of \"") + key + "\" isn't " + what + ".");
}

void requireObject(const json& j, const char* record) {
    if (!j.is_object()) throw Error(std::string("The stored ") + record + " isn't a JSON object.");
}

// The pointer leads into `j` and holds only while `j` lives unchanged.
const json* optional(const json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return nullptr;
    return &*it;
}

const json& required(const json& j, const char* key) {
    const json* value = optional(j, key);
    if (!value) throw Error(std::string("The stored record has no \"") + key + "\".");
    return *value;
}

static std::string asString(const json& value, const char* key) {
    if (!value.is_string()) refuse(key, "text");
    return value.get<std::string>();
}

// A number written as 1.0, or one too large for 64 bits, is parsed as floating point and refused.
// 9223372036854775808 still fits the unsigned form, so it is compared before the cast that would
// make it negative.
static int64_t asInt64(const json& value, const char* key) {
    if (value.is_number_unsigned()) {
        auto v = value.get<uint64_t>();
        if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) refuse(key, "a 64-bit whole number");
        return static_cast<int64_t>(v);
    }
    if (!value.is_number_integer()) refuse(key, "a whole number");
    return value.get<int64_t>();
}

std::string string(const json& j, const char* key) { return asString(required(j, key), key); }

std::optional<std::string> optionalString(const json& j, const char* key) {
    const json* value = optional(j, key);
    if (!value) return std::nullopt;
    return asString(*value, key);
}

int64_t int64(const json& j, const char* key) { return asInt64(required(j, key), key); }

std::optional<int64_t> optionalInt64(const json& j, const char* key) {
    const json* value = optional(j, key);
    if (!value) return std::nullopt;
    return asInt64(*value, key);
}

std::optional<int32_t> optionalInt32(const json& j, const char* key) {
    const json* value = optional(j, key);
    if (!value) return std::nullopt;
    int64_t v = asInt64(*value, key);
    // 2147483648 is refused here; the cast alone would turn it into -2147483648.
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
        refuse(key, "a 32-bit whole number");
    return static_cast<int32_t>(v);
}

std::optional<uint64_t> optionalUInt64(const json& j, const char* key) {
    const json* value = optional(j, key);
    if (!value) return std::nullopt;
    if (value->is_number_unsigned()) return value->get<uint64_t>();
    // The type is tested before get<int64_t>, which would throw the library's own exception on
    // text.
    if (!value->is_number_integer() || value->get<int64_t>() < 0) refuse(key, "a whole number of zero or more");
    return static_cast<uint64_t>(value->get<int64_t>());
}

bool boolean(const json& j, const char* key) {
    const json& value = required(j, key);
    if (!value.is_boolean()) refuse(key, "true or false");
    return value.get<bool>();
}

Date date(const json& j, const char* key) {
    const std::string text = asString(required(j, key), key);
    // IsoDate::parse also takes offsets; stored dates are always UTC with a final "Z".
    if (text.size() != 20 || text.back() != 'Z') refuse(key, "an ISO-8601 date");
    // Only twenty characters ending in "Z" get here, which shuts out a fraction (at least 22) and
    // an offset such as "+00:00"; parse then has the last word.
    auto parsed = IsoDate::parse(text);
    if (!parsed) refuse(key, "an ISO-8601 date");
    return *parsed;
}

}  // namespace tesset::StrictJson
