#pragma once
#include <string>
#include <string_view>

namespace tesset::testing {

// `body` (an index file without its last 20 bytes) followed by its SHA-1, as git ends an index.
std::string withIndexChecksum(std::string_view body);

}  // namespace tesset::testing
