/*
 * Looks up dictionary entries by key and hands them out only when they hold the asked-for kind.
 * The typed readers go through entryAs, which joins the lookup in entry with a check of the kind,
 * so a missing key and a wrong kind end the same way. Scalars are returned as copies, while
 * dictionaries are returned as pointers into the caller's property list, which must outlive them
 * unchanged.
 */
#include "core/scan/property_list_values.h"

#include <cmath>

namespace tesset::PropertyListValues {

using platform::PropertyList;

const PropertyList* entry(const Dictionary& dictionary, const std::string& key) {
    const auto found = dictionary.find(key);
    return found == dictionary.end() ? nullptr : &found->second;
}

template <typename T>
static const T* entryAs(const Dictionary& dictionary, const std::string& key) {
    const auto* value = entry(dictionary, key);
    return value ? std::get_if<T>(&value->value) : nullptr;
}

std::optional<bool> boolean(const Dictionary& dictionary, const std::string& key) {
    // The pointer is tested, not the value, so a stored false comes back as false and not as
    // absent.
    if (const auto* value = entryAs<bool>(dictionary, key)) return *value;
    return std::nullopt;
}

std::optional<int64_t> integer(const Dictionary& dictionary, const std::string& key) {
    if (const auto* value = entryAs<int64_t>(dictionary, key)) return *value;
    return std::nullopt;
}

std::optional<double> number(const Dictionary& dictionary, const std::string& key) {
    if (const auto* value = entryAs<double>(dictionary, key)) return *value;
    // Integers beyond 2^53 in size may be rounded, since a double can't hold each of them exactly.
    if (const auto* value = entryAs<int64_t>(dictionary, key)) return static_cast<double>(*value);
    return std::nullopt;
}

const Dictionary* dictionary(const Dictionary& dictionary, const std::string& key) {
    return entryAs<Dictionary>(dictionary, key);
}

std::optional<std::vector<const Dictionary*>> dictionaries(const PropertyList& list) {
    const auto* elements = list.array();
    if (!elements) return std::nullopt;
    std::vector<const Dictionary*> out;
    out.reserve(elements->size());
    for (const auto& element : *elements) {
        const auto* entries = element.dictionary();
        // One element of another kind rejects the whole list, so a caller never works on part of
        // it. An empty list passes and gives an empty vector, which differs from absent.
        if (!entries) return std::nullopt;
        out.push_back(entries);
    }
    return out;
}

std::optional<std::vector<const Dictionary*>> dictionaries(const Dictionary& dictionary, const std::string& key) {
    const auto* value = entry(dictionary, key);
    if (!value) return std::nullopt;
    return dictionaries(*value);
}

std::optional<std::vector<Date>> dates(const Dictionary& dictionary, const std::string& key) {
    const auto* elements = entryAs<PropertyList::Array>(dictionary, key);
    if (!elements) return std::nullopt;
    std::vector<Date> out;
    out.reserve(elements->size());
    for (const auto& element : *elements) {
        const auto* date = std::get_if<PropertyList::DateValue>(&element.value);
        // Converting an infinity or NaN to an integer is undefined, so such a date rejects the
        // list before the cast below.
        if (!date || !std::isfinite(date->secondsSince1970)) return std::nullopt;
        // Rounding down keeps times before 1970 in their own second: -0.5 becomes -1, where a bare
        // cast would give 0.
        out.push_back(IsoDate::fromUnix(static_cast<int64_t>(std::floor(date->secondsSince1970))));
    }
    return out;
}

}  // namespace tesset::PropertyListValues
