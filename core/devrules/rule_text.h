#pragma once
#include <string>
#include <string_view>
#include <vector>

// Text helpers the developer-tool rules share.
namespace tesset::RuleText {

// The non-empty lines of a text, split at every Unicode line break (LF, CR, CRLF, VT, FF, NEL,
// LS, PS). Bytes are kept as they are.
std::vector<std::string> lines(std::string_view text);
// Names joined as an English list: "A", "A and B", "A, B, and C".
std::string list(const std::vector<std::string>& names);

}  // namespace tesset::RuleText
