/*
 * Turns version texts into lists of whole numbers and ranks those lists position by position. A
 * text is cut into runs of numeric characters, each run is converted by itself, and the shorter
 * list is padded with zeros when two are compared. isNewer and newest share this path, so both
 * rank texts alike.
 */
#include "core/devrules/version_number.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <limits>

namespace tesset::VersionNumber {

namespace {

std::optional<int64_t> decimal(std::string_view piece) {
    int64_t value = 0;
    for (char c : piece) {
        if (c < '0' || c > '9') return std::nullopt;
        int digit = c - '0';
        // Tested before multiplying, since signed overflow is undefined. For 9223372036854775808
        // the last digit gives the limit (max - 8) / 10 = 922337203685477579, which the value
        // 922337203685477580 exceeds; with a last 7 it still fits.
        if (value > (std::numeric_limits<int64_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// 1 when `a` is newer, -1 when `b` is, 0 when equally new.
int compare(const std::vector<int64_t>& a, const std::vector<int64_t>& b) {
    const size_t n = std::max(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        int64_t x = i < a.size() ? a[i] : 0;
        int64_t y = i < b.size() ? b[i] : 0;
        if (x != y) return x > y ? 1 : -1;
    }
    return 0;
}

}  // namespace

std::vector<int64_t> parts(std::string_view text) {
    std::vector<int64_t> out;
    std::string piece;
    auto flush = [&] {
        if (piece.empty()) return;
        // A refused run leaves no placeholder, so the numbers after it move up one position.
        if (auto value = decimal(piece)) out.push_back(*value);
        piece.clear();
    };
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t length = static_cast<int32_t>(std::min<size_t>(text.size(), std::numeric_limits<int32_t>::max()));
    int32_t i = 0;
    while (i < length) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        // Ill-formed UTF-8 makes c negative and ends the run.
        if (c >= 0 && u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE)
            piece.append(text.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
        else
            flush();
    }
    flush();
    return out;
}

bool isNewer(std::string_view a, std::string_view b) {
    return compare(parts(a), parts(b)) > 0;
}

std::optional<std::string> newest(const std::vector<std::string>& texts) {
    if (texts.empty()) return std::nullopt;
    size_t best = 0;
    std::vector<int64_t> bestParts = parts(texts[0]);
    for (size_t i = 1; i < texts.size(); ++i) {
        std::vector<int64_t> candidate = parts(texts[i]);
        if (compare(candidate, bestParts) > 0) {
            best = i;
            bestParts = std::move(candidate);
        }
    }
    return texts[best];
}

}  // namespace tesset::VersionNumber
