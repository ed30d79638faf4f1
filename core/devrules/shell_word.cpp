/*
 * Quotes a word for a POSIX shell unless every character is on a short plain list.
 */
#include "core/devrules/shell_word.h"

namespace tesset {

namespace {
bool isPlain(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-' || c == '/' || c == ':' || c == '@';
}
}  // namespace

std::string shellWord(std::string_view word) {
    // An empty word counts as not plain and becomes '', so it still stands as an argument.
    bool plain = !word.empty();
    for (unsigned char c : word) plain = plain && isPlain(c);
    if (plain) return std::string(word);
    std::string quoted = "'";
    for (char c : word) {
        // Nothing can be escaped inside single quotes, so the quote is closed, escaped and
        // reopened: it's becomes 'it'\''s'.
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

}  // namespace tesset
