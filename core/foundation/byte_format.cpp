/*
 * Turns a byte count into display text and splits that same text at its last white space, so the
 * number and unit cannot differ from the whole.
 */
#include "core/foundation/byte_format.h"

#include "platform/byte_count_text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace tesset::ByteFormat {

std::string string(int64_t bytes) { return bytes == 0 ? "0 KB" : platform::ByteCountText::string(bytes); }

Parts parts(int64_t bytes) {
    const std::string text = string(bytes);
    // The last white-space character of any kind (the platform may use a no-break space).
    size_t lastStart = std::string::npos, lastEnd = 0;
    int32_t i = 0;
    const auto length = static_cast<int32_t>(text.size());
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    while (i < length) {
        const int32_t start = i;
        UChar32 c;
        // U8_NEXT moves i past one character and gives a negative c for malformed UTF-8, which
        // must not reach the white-space test.
        U8_NEXT(s, i, length, c);
        if (c >= 0 && u_isUWhiteSpace(c)) {
            lastStart = static_cast<size_t>(start);
            lastEnd = static_cast<size_t>(i);
        }
    }
    // Without white space the whole text counts as the number.
    if (lastStart == std::string::npos) return {text, ""};
    return {text.substr(0, lastStart), text.substr(lastEnd)};
}

}  // namespace tesset::ByteFormat
