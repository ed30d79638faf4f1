#pragma once
#include "core/foundation/iso_date.h"
#include "platform/property_list.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tesset::PropertyListValues {

// Typed reads of a dictionary's entries: a missing key and a value of another kind both give
// absent.
using Dictionary = platform::PropertyList::Dictionary;

const platform::PropertyList* entry(const Dictionary& dictionary, const std::string& key);
std::optional<bool> boolean(const Dictionary& dictionary, const std::string& key);
std::optional<int64_t> integer(const Dictionary& dictionary, const std::string& key);
// A real, or an integer taken as one.
std::optional<double> number(const Dictionary& dictionary, const std::string& key);
const Dictionary* dictionary(const Dictionary& dictionary, const std::string& key);
// A list whose every element is a dictionary; absent when any element is something else.
std::optional<std::vector<const Dictionary*>> dictionaries(const platform::PropertyList& list);
std::optional<std::vector<const Dictionary*>> dictionaries(const Dictionary& dictionary, const std::string& key);
// A list whose every element is a date (fractions of a second dropped).
std::optional<std::vector<Date>> dates(const Dictionary& dictionary, const std::string& key);

}  // namespace tesset::PropertyListValues
