#pragma once
#include <string_view>

namespace tesset::NumericText {

// Compares two texts with every run of ASCII digits taken as one number ("1.10" after "1.9",
// "007" equal to "7" as a number); other bytes compare as they are. Negative, zero or positive.
int compare(std::string_view a, std::string_view b);
inline bool less(std::string_view a, std::string_view b) { return compare(a, b) < 0; }

}  // namespace tesset::NumericText
