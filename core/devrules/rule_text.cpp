/*
 * Splits raw text into lines and joins names into an English list. Both work on UTF-8 bytes: the
 * splitter matches multi-byte separators by hand, and the joiner goes through ICU with a plain
 * fallback.
 */
#include "core/devrules/rule_text.h"

#include <unicode/listformatter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <memory>

namespace tesset::RuleText {

// Empty lines are dropped in flush, which is why CRLF needs no case of its own: the LF finds
// nothing collected.
std::vector<std::string> lines(std::string_view text) {
    std::vector<std::string> out;
    std::string current;
    auto flush = [&] {
        if (!current.empty()) out.push_back(current);
        current.clear();
    };
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Reads past the end give 0, so a separator cut off at the end of the text matches nothing
        // and its bytes are kept.
        auto at = [&](size_t k) { return k < text.size() ? static_cast<unsigned char>(text[k]) : 0; };
        if (c == '\n' || c == '\r' || c == '\v' || c == '\f') {
            flush();
        } else if (c == 0xC2 && at(i + 1) == 0x85) {
            flush();  // next line
            i += 1;
        } else if (c == 0xE2 && at(i + 1) == 0x80 && (at(i + 2) == 0xA8 || at(i + 2) == 0xA9)) {
            flush();  // line and paragraph separators
            i += 2;
        } else {
            current += static_cast<char>(c);
        }
    }
    flush();
    return out;
}

// If ICU fails at either step, the loop below builds the list itself with the same wording.
std::string list(const std::vector<std::string>& names) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::ListFormatter> formatter(icu::ListFormatter::createInstance(icu::Locale::getEnglish(), status));
    if (U_SUCCESS(status) && formatter) {
        std::vector<icu::UnicodeString> items;
        for (const auto& name : names) items.push_back(icu::UnicodeString::fromUTF8(name));
        icu::UnicodeString joined;
        formatter->format(items.data(), static_cast<int32_t>(items.size()), joined, status);
        if (U_SUCCESS(status)) {
            std::string out;
            return joined.toUTF8String(out);
        }
    }
    std::string out;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += names.size() == 2 ? " and " : (i + 1 == names.size() ? ", and " : ", ");
        out += names[i];
    }
    return out;
}

}  // namespace tesset::RuleText
