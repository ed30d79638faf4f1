#pragma once
#include <string>
#include <string_view>

namespace tesset {

// One word of a command shown to the user, ready to paste: plain words (letters, digits and
// . _ - / : @) stay as they are, every other word (the empty one too) is single-quoted.
std::string shellWord(std::string_view word);

}  // namespace tesset
