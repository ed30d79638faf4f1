#include "core/foundation/base64.h"

#include <openssl/evp.h>

#include <algorithm>

namespace tesset::Base64 {

namespace {

// OpenSSL's block functions count in int, so long input goes through in whole groups of this many.
constexpr size_t chunkGroups = size_t{1} << 20;

bool inAlphabet(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

}  // namespace

std::string encode(std::string_view bytes) {
    std::string out((bytes.size() + 2) / 3 * 4 + 1, '\0');  // the encoder ends with a NUL
    size_t written = 0;
    for (size_t at = 0; at < bytes.size(); at += chunkGroups * 3) {
        const size_t length = std::min(bytes.size() - at, chunkGroups * 3);
        written += static_cast<size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + written),
                                                       reinterpret_cast<const unsigned char*>(bytes.data() + at),
                                                       static_cast<int>(length)));
    }
    out.resize(written);
    return out;
}

std::optional<std::string> decode(std::string_view text) {
    // OpenSSL's decoder forgives white space around the text and "=" inside it, so the strict form is
    // checked here first.
    if (text.size() % 4 != 0) return std::nullopt;
    size_t padding = 0;
    if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
    if (!std::all_of(text.begin(), text.end() - static_cast<std::ptrdiff_t>(padding), inAlphabet)) return std::nullopt;

    std::string out(text.size() / 4 * 3, '\0');
    for (size_t at = 0; at < text.size(); at += chunkGroups * 4) {
        const size_t length = std::min(text.size() - at, chunkGroups * 4);
        const int decoded = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data() + at / 4 * 3),
                                            reinterpret_cast<const unsigned char*>(text.data() + at),
                                            static_cast<int>(length));
        if (decoded != static_cast<int>(length / 4 * 3)) return std::nullopt;
    }
    // The decoder writes three bytes for every group, the padded ones included.
    out.resize(out.size() - padding);
    return out;
}

}  // namespace tesset::Base64
