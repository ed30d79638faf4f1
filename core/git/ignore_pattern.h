#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tesset {

// One line of a git ignore file in the plain forms read without git: "*", "?" and "**", a leading
// "!" or "/", a final "/". Files with character classes, escapes, carriage returns or a byte-order
// mark are left to git, as are matches that would cost too much to work out. Never throws.
struct IgnorePattern {
    std::string text;  // without "!", a leading "/" and a final "/"
    std::string base;  // the folder of its ignore file below the top, "" for the top and the global files
    bool negative = false;
    bool onlyFolders = false;
    bool anyLevel = false;  // no "/" in it: matched against the last name only

    // The patterns of one ignore file in the folder `base`; absent when a line can't be read with certainty.
    static std::optional<std::vector<IgnorePattern>> parseFile(std::string_view text, const std::string& base);

    enum class Match { no, yes, unsure };
    // Whether `path` (a folder below the top) matches, by the last of `patterns` that matches it, with
    // ASCII letters folded when `fold` (core.ignorecase); `negative` is set to that pattern's "!".
    static Match lastMatch(const std::vector<const IgnorePattern*>& patterns, std::string_view path, bool fold,
                           bool& negative);

    // An ASCII letter in lower case when `fold`, as git compares paths under core.ignorecase.
    static char folded(char c, bool fold) {
        return fold && c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
};

}  // namespace tesset
