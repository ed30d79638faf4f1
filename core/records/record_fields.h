#pragma once
// A stored record's fields are listed once, and its three encoders come from that list: the JSON tree
// (to_json), the strict reader (from_json) and the direct writer (appendJson, the bytes JsonIO::encode
// gives for the tree, written without one).
//
// A record's list is a function object that calls field(key, member) for every stored member, keys in
// sorted order (the direct writer writes them as listed, the encoder sorts them):
//
//     struct CheckFields {
//         template <class Check, class Field>
//         void operator()(Check& c, Field&& field) const {
//             field("filesChecked", c.filesChecked, RecordFields::notNegative);
//             field("repo", c.repo);
//         }
//     };
//
// An optional member is left out when absent and may be missing or null when read; any other member
// is required. A third argument adjusts what was read (a damaged size reads as 0). Values are stored
// by their Codec: texts, integers, booleans, dates ("yyyy-MM-ddTHH:mm:ssZ"), enums through
// toString and the parse function given to EnumCodec, lists, and records with their own encoders.
#include "core/foundation/error.h"
#include "core/foundation/iso_date.h"
#include "core/foundation/json_io.h"
#include "core/foundation/strict_json.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace tesset::RecordFields {

using nlohmann::json;

// A size below zero only a damaged record holds: it reads as 0, so it can't lower a total.
inline constexpr struct {
    void operator()(int64_t& size) const {
        if (size < 0) size = 0;
    }
    void operator()(std::optional<int64_t>& size) const {
        if (size && *size < 0) *size = 0;
    }
} notNegative{};

// How a value of type T is put into a tree, read strictly from one, and written directly. The
// general form is a nested record with its own to_json, from_json and appendJson.
template <class T>
struct Codec {
    static void put(json& j, const char* key, const T& value) { j[key] = value; }
    static T read(const json& j, const char* key) { return StrictJson::required(j, key).get<T>(); }
    static void append(JsonIO::ObjectText& object, const char* key, const T& value) {
        appendJson(object.key(key), value);
    }
};

template <>
struct Codec<std::string> {
    static void put(json& j, const char* key, const std::string& value) { j[key] = value; }
    static std::string read(const json& j, const char* key) { return StrictJson::string(j, key); }
    static void append(JsonIO::ObjectText& object, const char* key, const std::string& value) {
        object.string(key, value);
    }
};

template <>
struct Codec<int64_t> {
    static void put(json& j, const char* key, int64_t value) { j[key] = value; }
    static int64_t read(const json& j, const char* key) { return StrictJson::int64(j, key); }
    static void append(JsonIO::ObjectText& object, const char* key, int64_t value) { object.integer(key, value); }
};

template <>
struct Codec<uint64_t> {
    static void put(json& j, const char* key, uint64_t value) { j[key] = value; }
    static uint64_t read(const json& j, const char* key) {
        if (auto value = StrictJson::optionalUInt64(j, key)) return *value;
        StrictJson::required(j, key);  // throws: the key is missing or null
        return 0;
    }
    static void append(JsonIO::ObjectText& object, const char* key, uint64_t value) {
        object.unsignedInteger(key, value);
    }
};

template <>
struct Codec<bool> {
    static void put(json& j, const char* key, bool value) { j[key] = value; }
    static bool read(const json& j, const char* key) { return StrictJson::boolean(j, key); }
    static void append(JsonIO::ObjectText& object, const char* key, bool value) { object.boolean(key, value); }
};

template <>
struct Codec<Date> {
    static void put(json& j, const char* key, Date value) { j[key] = IsoDate::format(value); }
    static Date read(const json& j, const char* key) { return StrictJson::date(j, key); }
    static void append(JsonIO::ObjectText& object, const char* key, Date value) {
        object.string(key, IsoDate::format(value));
    }
};

// An enum stored as its name; a name `parse` doesn't know is refused.
template <class E, std::optional<E> (*parse)(std::string_view)>
struct EnumCodec {
    static void put(json& j, const char* key, E value) { j[key] = toString(value); }
    static E read(const json& j, const char* key) {
        if (auto value = parse(StrictJson::string(j, key))) return *value;
        throw Error(std::string("The stored value of \"") + key + "\" is of no known kind.");
    }
    static void append(JsonIO::ObjectText& object, const char* key, E value) { object.string(key, toString(value)); }
};

// Integers whose stored range is narrower than the tree's: the strict reader checks it.
template <class Integer, std::optional<Integer> (*readOptional)(const json&, const char*)>
struct OptionalIntegerCodec {
    static void put(json& j, const char* key, const std::optional<Integer>& value) {
        if (value) j[key] = *value;
    }
    static std::optional<Integer> read(const json& j, const char* key) { return readOptional(j, key); }
    static void append(JsonIO::ObjectText& object, const char* key, const std::optional<Integer>& value) {
        if (!value) return;
        if constexpr (std::is_signed_v<Integer>)
            object.integer(key, *value);
        else
            object.unsignedInteger(key, *value);
    }
};
template <>
struct Codec<std::optional<int64_t>> : OptionalIntegerCodec<int64_t, StrictJson::optionalInt64> {};
template <>
struct Codec<std::optional<int32_t>> : OptionalIntegerCodec<int32_t, StrictJson::optionalInt32> {};
template <>
struct Codec<std::optional<uint64_t>> : OptionalIntegerCodec<uint64_t, StrictJson::optionalUInt64> {};

template <class T>
struct Codec<std::optional<T>> {
    static void put(json& j, const char* key, const std::optional<T>& value) {
        if (value) Codec<T>::put(j, key, *value);
    }
    static std::optional<T> read(const json& j, const char* key) {
        if (!StrictJson::optional(j, key)) return std::nullopt;
        return Codec<T>::read(j, key);
    }
    static void append(JsonIO::ObjectText& object, const char* key, const std::optional<T>& value) {
        if (value) Codec<T>::append(object, key, *value);
    }
};

template <class T>
struct Codec<std::vector<T>> {
    static void put(json& j, const char* key, const std::vector<T>& values) { j[key] = values; }
    static std::vector<T> read(const json& j, const char* key) {
        const json& list = StrictJson::required(j, key);
        if (!list.is_array()) throw Error(std::string("The stored value of \"") + key + "\" isn't a list.");
        std::vector<T> out;
        out.reserve(list.size());
        for (const auto& item : list) out.push_back(item.get<T>());
        return out;
    }
    static void append(JsonIO::ObjectText& object, const char* key, const std::vector<T>& values) {
        std::string& out = object.key(key);
        out.push_back('[');
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (i) out.push_back(',');
            if constexpr (std::is_same_v<T, std::string>)
                JsonIO::appendString(out, values[i]);
            else
                appendJson(out, values[i]);
        }
        out.push_back(']');
    }
};

template <class T>
using CodecOf = Codec<std::remove_cvref_t<T>>;

// The tree of `record`, every listed field in it.
template <class Record, class Fields>
void put(json& j, const Record& record, Fields fields) {
    j = json::object();
    fields(record, [&](const char* key, const auto& value, auto&&...) { CodecOf<decltype(value)>::put(j, key, value); });
}

// The record `j` holds; throws (tesset::Error or a JSON error) for anything its form does not allow.
// `what` names the record in the sentence for a value that is no object.
template <class Record, class Fields>
Record read(const json& j, const char* what, Fields fields) {
    StrictJson::requireObject(j, what);
    Record record;
    fields(record, [&](const char* key, auto& value, auto&&... adjust) {
        value = CodecOf<decltype(value)>::read(j, key);
        (adjust(value), ...);
    });
    return record;
}

// `record` appended to `out` as the encoder would write its tree.
template <class Record, class Fields>
void append(std::string& out, const Record& record, Fields fields) {
    JsonIO::ObjectText object(out);
    fields(record, [&](const char* key, const auto& value, auto&&...) {
        CodecOf<decltype(value)>::append(object, key, value);
    });
    object.close();
}

}  // namespace tesset::RecordFields
