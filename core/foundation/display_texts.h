#pragma once
#include "core/foundation/iso_date.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace tesset {

class Calendar;

// Dates and numbers as the finders' sentences show them (US English).
namespace DisplayTexts {

// `date` told relative to `now` in named form and wide units: "yesterday", "last year",
// "3 months ago", "in 2 weeks", "now". The largest whole calendar unit between the two counts.
std::string relative(Date date, Date now);
// "March 3, 2025" in the calendar's time zone.
std::string longDate(Date date, const Calendar& calendar);
// A whole number with its thousands grouped by ",": "1,234,567".
std::string grouped(int64_t value);
// Text from outside (names, tool output) made safe to print or show: C0 controls and DEL as "\x1b",
// C1 controls as "\u009b", bidirectional embeddings, overrides and isolates and the line and
// paragraph separators as "\u202e", bytes that aren't UTF-8 as U+FFFD. Applying it twice changes nothing.
std::string shown(std::string_view text);
// A tool's error output for a sentence: its first line that says something, shown as above and
// cut at 300 characters, then how many more lines there were ("… (and 241 more lines)").
std::string toolError(std::string_view errorOutput);

}  // namespace DisplayTexts

}  // namespace tesset
