#include "core/foundation/display_texts.h"

#include "core/foundation/calendar.h"
#include "core/foundation/text.h"

#include <date/date.h>
#include <unicode/locid.h>
#include <unicode/reldatefmt.h>
#include <unicode/unistr.h>

#include <array>
#include <memory>
#include <mutex>

namespace tesset::DisplayTexts {

namespace {

struct Span {
    URelativeDateTimeUnit unit;
    int64_t count;
};

// The largest calendar unit that fits between the two moments at least once (UTC calendar).
Span largestUnit(Date earlier, Date later) {
    using namespace std::chrono;
    const auto earlierDay = floor<days>(earlier);
    const auto laterDay = floor<days>(later);
    const date::year_month_day from{earlierDay};
    const date::year_month_day to{laterDay};
    int64_t months = (static_cast<int>(to.year()) - static_cast<int>(from.year())) * 12 +
                     (static_cast<int>(static_cast<unsigned>(to.month())) -
                      static_cast<int>(static_cast<unsigned>(from.month())));
    // A month is whole only when the later day and time of day reach the earlier ones.
    const auto fromRest = std::make_pair(static_cast<unsigned>(from.day()), earlier - earlierDay);
    const auto toRest = std::make_pair(static_cast<unsigned>(to.day()), later - laterDay);
    if (toRest < fromRest) months -= 1;
    if (months >= 12) return {UDAT_REL_UNIT_YEAR, months / 12};
    if (months >= 1) return {UDAT_REL_UNIT_MONTH, months};
    const int64_t seconds = (later - earlier).count();
    if (seconds >= 7 * 86400) return {UDAT_REL_UNIT_WEEK, seconds / (7 * 86400)};
    if (seconds >= 86400) return {UDAT_REL_UNIT_DAY, seconds / 86400};
    if (seconds >= 3600) return {UDAT_REL_UNIT_HOUR, seconds / 3600};
    if (seconds >= 60) return {UDAT_REL_UNIT_MINUTE, seconds / 60};
    return {UDAT_REL_UNIT_SECOND, seconds};
}

// One formatter for the process: ICU formatters are not safe to share without a lock.
std::mutex formatterLock;

}  // namespace

std::string relative(Date date, Date now) {
    const bool past = date <= now;
    const Span span = past ? largestUnit(date, now) : largestUnit(now, date);
    static std::unique_ptr<icu::RelativeDateTimeFormatter> formatter = [] {
        UErrorCode status = U_ZERO_ERROR;
        auto made = std::make_unique<icu::RelativeDateTimeFormatter>(
            icu::Locale("en_US"), nullptr, UDAT_STYLE_LONG, UDISPCTX_CAPITALIZATION_NONE, status);
        if (U_FAILURE(status)) made.reset();
        return made;
    }();
    const double offset = static_cast<double>(past ? -span.count : span.count);
    if (formatter) {
        std::lock_guard guard(formatterLock);
        UErrorCode status = U_ZERO_ERROR;
        icu::UnicodeString text;
        formatter->format(offset, span.unit, text, status);
        if (U_SUCCESS(status)) {
            std::string out;
            text.toUTF8String(out);
            return out;
        }
    }
    // Without ICU's data: the plain numeric form.
    static const std::array<const char*, 8> names{"year", "quarter", "month", "week", "day", "hour", "minute", "second"};
    const std::string unit = names.at(static_cast<size_t>(span.unit));
    const std::string words = std::to_string(span.count) + " " + unit + (span.count == 1 ? "" : "s");
    return past ? words + " ago" : "in " + words;
}

std::string longDate(Date date, const Calendar& calendar) {
    static const std::array<const char*, 12> months{"January", "February", "March",     "April",   "May",      "June",
                                                    "July",    "August",   "September", "October", "November", "December"};
    const Calendar::Components parts = calendar.components(date);
    return std::string(months.at(static_cast<size_t>(parts.month - 1))) + " " + std::to_string(parts.day) + ", " +
           std::to_string(parts.year);
}

std::string grouped(int64_t value) {
    const uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    const std::string digits = std::to_string(magnitude);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return value < 0 ? "-" + out : out;
}

std::string shown(std::string_view text) {
    const auto isControl = [](unsigned char c) { return c < 0x20 || c == 0x7f; };
    // The length of an escaped code point other than a C0 control at `i`: C1 controls (2 bytes), the
    // bidirectional embeddings, overrides and isolates and the line and paragraph separators (3 bytes),
    // which could reorder a name on screen or break the line it sits in; 0 for anything else.
    const auto escapedLength = [](std::string_view s, size_t i) -> size_t {
        const auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
        if (at(i) == 0xC2 && i + 1 < s.size() && at(i + 1) >= 0x80 && at(i + 1) <= 0x9F) return 2;
        if (at(i) != 0xE2 || i + 2 >= s.size()) return 0;
        if (at(i + 1) == 0x80 && at(i + 2) >= 0xA8 && at(i + 2) <= 0xAE) return 3;  // U+2028...U+202E
        if (at(i + 1) == 0x81 && at(i + 2) >= 0xA6 && at(i + 2) <= 0xA9) return 3;  // U+2066...U+2069
        return 0;
    };
    std::string repaired;
    if (!Text::isValidUTF8(text)) {
        repaired = Text::repairUTF8(text);
        text = repaired;
    }
    bool clean = true;
    for (size_t i = 0; i < text.size() && clean; ++i)
        clean = !isControl(static_cast<unsigned char>(text[i])) && escapedLength(text, i) == 0;
    if (clean) return std::string(text);

    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() + 16);
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (isControl(c)) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 0xf];
        } else if (const size_t length = escapedLength(text, i)) {
            // The code point from its UTF-8 bytes, as four hex digits.
            const unsigned code = length == 2 ? static_cast<unsigned char>(text[i + 1])
                                              : 0x2000u | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 6 |
                                                    (static_cast<unsigned char>(text[i + 2]) & 0x3Fu);
            out += "\\u";
            for (int shift = 12; shift >= 0; shift -= 4) out += hex[(code >> shift) & 0xf];
            i += length - 1;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string toolError(std::string_view errorOutput) {
    constexpr size_t longest = 300;
    std::string first;
    size_t more = 0;
    for (size_t start = 0; start < errorOutput.size();) {
        size_t end = errorOutput.find('\n', start);
        if (end == std::string_view::npos) end = errorOutput.size();
        const std::string line = Text::trimmed(errorOutput.substr(start, end - start));
        start = end + 1;
        if (line.empty()) continue;
        if (first.empty()) {
            first = line;
        } else {
            ++more;
        }
    }
    const auto prefix = Text::characterPrefix(first, longest);
    std::string out = shown(std::string_view(first).substr(0, prefix.bytes));
    if (prefix.bytes < first.size()) out += "\u2026";
    if (more > 0) out += " (and " + grouped(static_cast<int64_t>(more)) + (more == 1 ? " more line)" : " more lines)");
    return out;
}

}  // namespace tesset::DisplayTexts
