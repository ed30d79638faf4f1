#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Version texts read as lists of whole numbers, for keeping the newest of several installs.
namespace tesset::VersionNumber {

// The runs of numeric characters in `text`, each read as a decimal integer; runs that hold a
// non-ASCII digit or overflow 64 bits are left out. "gradle-8.5-rc-1" gives 8, 5, 1.
std::vector<int64_t> parts(std::string_view text);
// Whether `a` is strictly newer than `b`; missing positions count as 0, so 8.5 and 8.5.0 are equal.
bool isNewer(std::string_view a, std::string_view b);
// The newest text of the list, the earliest among equally new ones; absent for an empty list.
std::optional<std::string> newest(const std::vector<std::string>& texts);

}  // namespace tesset::VersionNumber
