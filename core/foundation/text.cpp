/*
 * Tests, repairs, normalises, trims and splits UTF-8 text, with ICU where plain bytes don't
 * suffice. Several functions take a short path for pure ASCII and turn to ICU only for the rest.
 * Text that goes to ICU as UTF-16 is run through repairUTF8 first, so that byte offsets worked out
 * afterwards fit the text they are applied to. A character is what the break iterator finds
 * between two boundaries and may hold several code points; that iterator is kept per thread and
 * must be given its text anew at each use.
 */
#include "core/foundation/text.h"
#include "core/foundation/text_characters.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unicode/utext.h>

#include <algorithm>
#include <climits>
#include <limits>
#include <memory>
#include <vector>

namespace tesset::Text {

bool isValidUTF8(std::string_view bytes) {
    int32_t i = 0;
    const auto length = static_cast<int32_t>(bytes.size());
    const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
    while (i < length) {
        UChar32 c;
        // U8_NEXT moves `i` past what it read and sets `c` below zero for an ill-formed sequence;
        // overlong forms and encoded surrogates count as such.
        U8_NEXT(s, i, length, c);
        if (c < 0) return false;
    }
    return true;
}

std::string repairUTF8(std::string_view bytes) {
    if (isValidUTF8(bytes)) return std::string(bytes);
    std::string out;
    // One bad byte becomes the three bytes of U+FFFD, so the text may grow: "a", 0xFF, "b" goes
    // from 3 bytes to 5. The extra 8 spares a reallocation when few bytes are bad.
    out.reserve(bytes.size() + 8);
    int32_t i = 0;
    const auto length = static_cast<int32_t>(bytes.size());
    const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
    while (i < length) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0) {
            out += "\xEF\xBF\xBD";
        } else {
            out.append(bytes.data() + start, static_cast<size_t>(i - start));
        }
    }
    return out;
}

bool isASCII(std::string_view s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

// The bytes of multi-byte characters are all 0x80 or above, so they pass through untouched.
std::string asciiLowercased(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// ASCII is already in composed form. "e" followed by U+0301 (3 bytes) becomes U+00E9 (2 bytes). If
// ICU can't supply or run the normaliser, the repaired text comes back uncomposed.
std::string nfc(std::string_view s) {
    if (isASCII(s)) return std::string(s);
    const std::string repaired = repairUTF8(s);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return repaired;
    icu::UnicodeString source = icu::UnicodeString::fromUTF8(repaired);
    icu::UnicodeString result = normalizer->normalize(source, status);
    if (U_FAILURE(status)) return repaired;
    std::string out;
    result.toUTF8String(out);
    return out;
}

std::string lowercased(std::string_view s) {
    if (isASCII(s)) return asciiLowercased(s);
    icu::UnicodeString source = icu::UnicodeString::fromUTF8(repairUTF8(s));
    // The root locale keeps the result the same whatever the user's language; Turkish rules would
    // lower "I" to a dotless letter.
    source.toLower(icu::Locale::getRoot());
    std::string out;
    source.toUTF8String(out);
    return out;
}

// Composing first makes both spellings of an accented letter give one key. This is lowering, not
// full case folding, so "ß" and "ss" stay apart.
std::string foldKey(std::string_view s) {
    if (isASCII(s)) return asciiLowercased(s);
    return lowercased(nfc(s));
}

bool startsWith(std::string_view s, std::string_view prefix) { return s.starts_with(prefix); }
bool endsWith(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }
bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// Line breaks are control characters and so are no blanks here, while the no-break space is one.
bool isBlank(char32_t c) { return c == U'\t' || u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR; }

// The answer is in bytes. `end` moves only after a whole character is kept, so the run never cuts
// one in two, and ill-formed bytes end it.
size_t leadingRun(std::string_view s, bool (*keep)(char32_t)) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
    const auto length = static_cast<int32_t>(s.size());
    int32_t end = 0;
    while (end < length) {
        int32_t next = end;
        UChar32 c;
        U8_NEXT(bytes, next, length, c);
        if (c < 0 || !keep(static_cast<char32_t>(c))) break;
        end = next;
    }
    return static_cast<size_t>(end);
}

// The result is a view into `s` and is good only as long as those bytes are. For " a " `start` is
// 1, `end` goes from 3 to 2 and "a" is left; for blanks alone `start` equals the length and the
// view is empty.
std::string_view trimmedBlanks(std::string_view s) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
    const auto length = static_cast<int32_t>(s.size());
    const auto start = static_cast<int32_t>(leadingRun(s, isBlank));
    int32_t end = length;
    while (end > start) {
        int32_t previous = end;
        UChar32 c;
        U8_PREV(bytes, start, previous, c);
        if (c < 0 || !isBlank(static_cast<char32_t>(c))) break;
        end = previous;
    }
    return s.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
}

// Unlike trimmedBlanks this removes line breaks too, but it knows only ASCII spaces, so a no-break
// space stays.
std::string trimmed(std::string_view s) {
    auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    size_t b = 0, e = s.size();
    while (b < e && isSpace(s[b])) ++b;
    while (e > b && isSpace(s[e - 1])) --e;
    return std::string(s.substr(b, e - b));
}

std::string joined(std::span<const std::string> pieces, std::string_view separator) {
    std::string out;
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) out += separator;
        out += pieces[i];
    }
    return out;
}

namespace {

// One character break iterator per thread: building one costs more than most texts it breaks.
icu::BreakIterator* characterBreaks() {
    // The outcome is kept even when it is null, so a thread that once failed to get break data
    // counts code points from then on.
    thread_local const std::unique_ptr<icu::BreakIterator> breaks = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        return U_SUCCESS(status) ? std::move(made) : nullptr;
    }();
    return breaks.get();
}

// Byte offsets just past each of the first `limit` characters of valid UTF-8 text.
std::vector<size_t> characterEnds(const std::string& s, size_t limit) {
    std::vector<size_t> ends;
    // CR LF is one character of two bytes, so text holding a CR can't be counted byte by byte.
    if (isASCII(s) && s.find('\r') == std::string::npos) {
        for (size_t i = 1; i <= s.size() && ends.size() < limit; ++i) ends.push_back(i);
        return ends;
    }
    icu::BreakIterator* const breaks = characterBreaks();
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(s);
    if (!breaks) {
        // No break data: count code points.
        int32_t i = 0;
        const auto length = static_cast<int32_t>(s.size());
        while (i < length && ends.size() < limit) {
            U8_FWD_1(reinterpret_cast<const uint8_t*>(s.data()), i, length);
            ends.push_back(static_cast<size_t>(i));
        }
        return ends;
    }
    breaks->setText(text);
    breaks->first();
    int32_t previous = 0;
    size_t byteOffset = 0;
    for (int32_t next = breaks->next(); next != icu::BreakIterator::DONE && ends.size() < limit;
         next = breaks->next()) {
        // Boundaries come in UTF-16 units, so each piece is turned back into UTF-8 to learn its
        // bytes: U+1F600 is 2 units but 4 bytes.
        std::string piece;
        text.tempSubStringBetween(previous, next).toUTF8String(piece);
        byteOffset += piece.size();
        ends.push_back(byteOffset);
        previous = next;
    }
    return ends;
}

}  // namespace

CharacterPrefix characterPrefix(std::string_view s, size_t count) {
    CharacterPrefix prefix;
    // ASCII: a character is a byte, or CR LF; a byte past 0x7F may join the one before, so it sends
    // the whole prefix to the break iterator.
    while (prefix.characters < count && prefix.bytes < s.size() && static_cast<unsigned char>(s[prefix.bytes]) < 0x80 &&
           (prefix.bytes + 1 == s.size() || static_cast<unsigned char>(s[prefix.bytes + 1]) < 0x80)) {
        // For "a", CR LF, "b" the byte count goes 1, 3, 4 over three characters. At the last byte
        // compare looks at just that one and finds no match.
        prefix.bytes += s.compare(prefix.bytes, 2, "\r\n") == 0 ? 2 : 1;
        ++prefix.characters;
    }
    if (prefix.characters == count || prefix.bytes == s.size()) return prefix;
    // The break iterator walks the UTF-8 in place (ill-formed bytes read as U+FFFD), only as far as needed.
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UText, decltype(&utext_close)> text(
        utext_openUTF8(nullptr, s.data(), static_cast<int64_t>(s.size()), &status), utext_close);
    icu::BreakIterator* const breaks = characterBreaks();
    // The iterator starts again from the beginning of `s`, so what the ASCII loop counted is
    // dropped, or it would be counted twice.
    prefix = {};
    if (U_FAILURE(status) || !text || !breaks) {
        // No break data: count code points.
        const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
        const auto length = static_cast<int32_t>(std::min<size_t>(s.size(), INT32_MAX));
        for (int32_t i = 0; i < length && prefix.characters < count; ++prefix.characters) {
            U8_FWD_1(bytes, i, length);
            prefix.bytes = static_cast<size_t>(i);
        }
        return prefix;
    }
    breaks->setText(text.get(), status);
    for (int32_t next = breaks->next(); next != icu::BreakIterator::DONE && prefix.characters < count;
         next = breaks->next()) {
        // A UText opened on UTF-8 gives its boundaries in bytes, so no conversion is needed as in
        // characterEnds.
        prefix.bytes = static_cast<size_t>(next);
        ++prefix.characters;
    }
    return prefix;
}

size_t characterCount(std::string_view s) {
    return characterEnds(repairUTF8(s), std::numeric_limits<size_t>::max()).size();
}

std::string droppingFirst(std::string_view s, size_t count) {
    // With a count of zero `ends` would be empty and have no last element. The text is returned as
    // it came, ill-formed bytes included.
    if (count == 0) return std::string(s);
    const std::string text = repairUTF8(s);
    const auto ends = characterEnds(text, count);
    // Fewer ends than `count` means the text ran out. For "héllo" and 2 the ends are 1 and 3, so
    // "llo" is left; when the text has exactly `count` characters, substr starts at its end and
    // gives an empty string.
    if (ends.size() < count) return {};
    return text.substr(ends.back());
}

// Put together again, the pieces give the repaired text, which differs from `s` where that held
// ill-formed bytes.
std::vector<std::string> characters(std::string_view s) {
    const std::string text = repairUTF8(s);
    std::vector<std::string> out;
    size_t start = 0;
    for (const size_t end : characterEnds(text, std::numeric_limits<size_t>::max())) {
        out.push_back(text.substr(start, end - start));
        start = end;
    }
    return out;
}

// The answer is below zero for an empty or ill-formed character; the callers test for that before
// they look up a property.
static UChar32 firstScalar(std::string_view character) {
    if (character.empty()) return -1;
    int32_t i = 0;
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(character.data()), i, static_cast<int32_t>(character.size()), c);
    return c;
}

// The first code point alone decides, so "e" with a combining accent after it is a letter.
bool isLetter(std::string_view character) {
    const UChar32 c = firstScalar(character);
    return c >= 0 && (U_GET_GC_MASK(c) & U_GC_L_MASK) != 0;
}

// All the number categories count, so "½" passes as well as the digits.
bool isNumber(std::string_view character) {
    const UChar32 c = firstScalar(character);
    return c >= 0 && (U_GET_GC_MASK(c) & U_GC_N_MASK) != 0;
}

bool isUppercase(std::string_view character) {
    const UChar32 c = firstScalar(character);
    return c >= 0 && u_isUUppercase(c);
}

bool isLowercase(std::string_view character) {
    const UChar32 c = firstScalar(character);
    return c >= 0 && u_isULowercase(c);
}

// Empty pieces are dropped: "a,,b," gives "a" and "b". `start` may equal the size, where find
// answers npos and the empty rest is skipped; the next `start`, one past the size, ends the loop.
std::vector<std::string> pieces(std::string_view s, char separator) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= s.size()) {
        size_t end = s.find(separator, start);
        if (end == std::string_view::npos) end = s.size();
        if (end > start) out.emplace_back(s.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

}  // namespace tesset::Text
