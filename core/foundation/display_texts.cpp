#include "core/foundation/display_texts.h"

#include "core/foundation/calendar.h"
#include "core/foundation/text.h"

#include <date/date.h>
#include <unicode/locid.h>
#include <unicode/reldatefmt.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unicode/unistr.h>

#include <algorithm>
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

namespace {

// Whether a code point past ASCII is written as an escape: C1 controls; what draws nothing yet may
// hide or join text (zero-width characters, soft hyphen, word joiners, tags, byte order mark, the
// other default-ignorable ones) or change its direction (marks, embeddings, overrides, isolates);
// and the line and paragraph separators. Variation selectors stay: they only pick a glyph's form.
bool isEscaped(UChar32 c) {
    if (c < 0xA0) return true;
    if (c == 0x2028 || c == 0x2029) return true;
    if ((c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0100 && c <= 0xE01EF) || (c >= 0x180B && c <= 0x180D) || c == 0x180F) {
        return false;
    }
    return u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT) != 0;
}

// `text` (UTF-8) filtered as shown() tells, and cut after `longest` code points of the result
// with its last one made "…" when it is longer.
std::string filtered(std::string_view text, size_t longest) {
    std::string repaired;
    if (!Text::isValidUTF8(text)) {
        repaired = Text::repairUTF8(text);
        text = repaired;
    }
    static const char hex[] = "0123456789abcdef";
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX));
    std::string out;
    out.reserve(std::min(text.size(), longest * 4) + 16);
    size_t count = 0;  // code points in `out`
    size_t cutAt = 0;  // the bytes of `out` that hold its first longest - 1 code points
    const auto add = [&](std::string_view piece, size_t points) {
        for (size_t k = 0; k < points; ++k) {
            if (++count < longest) cutAt = out.size() + (points == 1 ? piece.size() : k + 1);
        }
        out += piece;
    };
    for (int32_t i = 0; i < length && count <= longest;) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        if (c >= 0x20 && c != 0x7f && (c < 0x80 || !isEscaped(c))) {
            add(text.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)), 1);
            continue;
        }
        // An escape is plain ASCII, one code point a byte.
        std::string escape = "\\x";
        int shift = 4;
        if (c >= 0x80) {
            escape = c > 0xFFFF ? "\\U" : "\\u";
            shift = c > 0xFFFF ? 28 : 12;
        }
        for (; shift >= 0; shift -= 4) escape += hex[(c >> shift) & 0xf];
        add(escape, escape.size());
    }
    if (count > longest) {
        out.resize(cutAt);
        out += "\u2026";
    }
    return out;
}

}  // namespace

std::string shown(std::string_view text) { return filtered(text, std::string::npos); }

std::string shownName(std::string_view text) { return filtered(text, nameLength); }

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
