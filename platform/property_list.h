#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tesset::platform {

// One value of a property list read from its XML or binary form.
struct PropertyList {
    struct Data {
        std::vector<uint8_t> bytes;
        bool operator==(const Data&) const = default;
    };
    struct DateValue {
        double secondsSince1970 = 0;
        bool operator==(const DateValue&) const = default;
    };
    using Array = std::vector<PropertyList>;
    using Dictionary = std::map<std::string, PropertyList>;
    // monostate stands for a kind this reader does not take apart (keyed-archive UIDs).
    std::variant<std::monostate, bool, int64_t, double, std::string, Data, DateValue, Array, Dictionary> value;

    // The value when it is of that kind, else null.
    const std::string* string() const { return std::get_if<std::string>(&value); }
    const Dictionary* dictionary() const { return std::get_if<Dictionary>(&value); }
    const Array* array() const { return std::get_if<Array>(&value); }
    // A dictionary's string entry; absent when this is no dictionary, the key is missing or holds
    // another kind.
    std::optional<std::string> string(const std::string& key) const;

    // Absent when the bytes are no property list, are larger than `maximumFileBytes`, nest deeper
    // than `maximumDepth` or, in the binary form, would have more than `maximumBinaryObjects` read
    // (an object referenced twice counts twice). These are checked without recursion before the
    // bytes are decoded.
    static std::optional<PropertyList> parse(std::string_view bytes);
    // Reads a regular file (a link is followed; a FIFO or device is never opened for reading) of at
    // most `maximumFileBytes`; absent on any problem.
    static std::optional<PropertyList> read(const std::filesystem::path& file);

    // The value as an XML property list (version 1.0, tab indentation, dictionary keys in
    // ascending order). Throws std::invalid_argument for a value of a kind the writer can't
    // express (monostate) or a date outside the format's range or with a fraction of a second,
    // which the XML form can't hold.
    std::string xml() const;

    static constexpr int maximumDepth = 256;
    // The largest lists read are the system's install history and tools' answers, a few MB on a
    // long-used Mac; an app's Info.plist or a launch agent is a few KB.
    static constexpr int64_t maximumFileBytes = 8 * 1024 * 1024;
    static constexpr uint64_t maximumBinaryObjects = 1 << 18;

    bool operator==(const PropertyList&) const = default;
};

}  // namespace tesset::platform
