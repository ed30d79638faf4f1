#pragma once
#include "core/foundation/iso_date.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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
// C1 controls as "\u009b", characters that draw nothing yet may hide or join text (zero-width ones,
// soft hyphen, word joiners, byte order mark, tags as "\U000e0041", every other default-ignorable
// one but the variation selectors), those that change direction (marks, embeddings, overrides,
// isolates) and the line and paragraph separators as "\u202e", bytes that aren't UTF-8 as U+FFFD.
// Applying it twice changes nothing.
std::string shown(std::string_view text);
// The most characters (code points) a shown name has.
inline constexpr size_t nameLength = 300;
// A name as shown(), cut to nameLength characters, its last one then "…". Applying it twice changes nothing.
std::string shownName(std::string_view text);

// Text kept as it is shown: whatever is given to it goes through `filter` first, so no way of
// setting it stores raw outside text. It reads as the std::string it holds.
template <std::string (*filter)(std::string_view)>
class Filtered : public std::string {
public:
    Filtered() = default;
    Filtered(std::string_view text) : std::string(filter(text)) {}
    Filtered(const std::string& text) : std::string(filter(text)) {}
    Filtered(const char* text) : std::string(filter(text)) {}
    Filtered& operator=(std::string_view text) { return assignFiltered(text); }
    Filtered& operator=(const std::string& text) { return assignFiltered(text); }
    Filtered& operator=(const char* text) { return assignFiltered(text); }
    Filtered& operator+=(std::string_view more) { return assignFiltered(std::string(*this).append(more)); }

private:
    Filtered& assignFiltered(std::string_view text) {
        std::string::operator=(filter(text));
        return *this;
    }
    // Every change goes through the filter.
    using std::string::append;
    using std::string::assign;
    using std::string::insert;
    using std::string::push_back;
    using std::string::replace;
    using std::string::resize;
};

// A tool's error output for a sentence: its first line that says something, shown as above and
// cut at 300 characters, then how many more lines there were ("… (and 241 more lines)").
std::string toolError(std::string_view errorOutput);

}  // namespace DisplayTexts

using ShownText = DisplayTexts::Filtered<&DisplayTexts::shown>;
using ShownName = DisplayTexts::Filtered<&DisplayTexts::shownName>;

// Lines of shown text, each filtered as it is added.
class ShownTexts : public std::vector<ShownText> {
public:
    using std::vector<ShownText>::vector;
    ShownTexts(const std::vector<std::string>& texts) : std::vector<ShownText>(texts.begin(), texts.end()) {}
    friend bool operator==(const ShownTexts& a, const std::vector<std::string>& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }
};

}  // namespace tesset
