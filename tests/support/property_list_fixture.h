#pragma once
#include <string>
#include <string_view>

namespace tesset::testing {

// A whole XML property list around `body` (one top-level element).
std::string xmlPropertyList(std::string_view body);
// The binary form of an XML property list; empty when the XML does not parse.
std::string binaryPropertyList(const std::string& xml);

}  // namespace tesset::testing
