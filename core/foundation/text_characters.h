#pragma once
#include <string>
#include <string_view>
#include <vector>

// Characters one by one and pieces, for readers that split text into words (defined in text.cpp).
namespace tesset::Text {

// The characters (grapheme clusters) of `s`, each as its own UTF-8 text.
std::vector<std::string> characters(std::string_view s);
// Classes of one character, judged by its first scalar as Unicode's general categories say:
// letters (L*), numbers (N*), upper- and lower-case letters.
bool isLetter(std::string_view character);
bool isNumber(std::string_view character);
bool isUppercase(std::string_view character);
bool isLowercase(std::string_view character);
// `s` split at every `separator`, empty pieces dropped ("a//b/" gives "a", "b").
std::vector<std::string> pieces(std::string_view s, char separator);

}  // namespace tesset::Text
