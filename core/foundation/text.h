#pragma once
#include <span>
#include <string>
#include <string_view>

namespace tesset::Text {

// Bytes that are not valid UTF-8 become U+FFFD, as the platform's lossy decoding does.
std::string repairUTF8(std::string_view bytes);
bool isValidUTF8(std::string_view bytes);

// Canonical precomposition (NFC). Invalid UTF-8 is repaired first.
std::string nfc(std::string_view s);
// Full Unicode lower-casing in the root locale.
std::string lowercased(std::string_view s);
// NFC, then lower-cased: the form every path comparison key uses.
std::string foldKey(std::string_view s);
bool isASCII(std::string_view s);
// ASCII-only lower-casing, byte for byte.
std::string asciiLowercased(std::string_view s);

bool startsWith(std::string_view s, std::string_view prefix);
bool endsWith(std::string_view s, std::string_view suffix);
bool contains(std::string_view s, std::string_view part);
std::string trimmed(std::string_view s);  // white space and newlines at both ends
// The pieces with `separator` between each two (empty pieces too).
std::string joined(std::span<const std::string> pieces, std::string_view separator);
// Blanks (Unicode space separators and the tab, no line breaks) off both ends; invalid UTF-8 counts
// as no blank.
std::string_view trimmedBlanks(std::string_view s);
// Bytes of the longest start of `s` whose characters all pass `keep`; a byte that is not UTF-8 ends it.
size_t leadingRun(std::string_view s, bool (*keep)(char32_t));
bool isBlank(char32_t c);

// Characters as people see them (extended grapheme clusters).
size_t characterCount(std::string_view s);
// The first `count` characters of `s` (all of it when it has fewer): their length in bytes and how
// many they are. Reads no further into `s` than that, so a long text costs what the prefix costs.
struct CharacterPrefix {
    size_t bytes = 0;
    size_t characters = 0;
};
CharacterPrefix characterPrefix(std::string_view s, size_t count);
// `s` without its first `count` characters; empty when it has no more.
std::string droppingFirst(std::string_view s, size_t count);

}  // namespace tesset::Text
