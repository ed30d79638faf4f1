/*
 * Walks two texts side by side and settles on the first difference, taking a digit run on both
 * sides as one step and any other pair of bytes as another.
 */
#include "core/foundation/numeric_text.h"

namespace tesset::NumericText {

namespace {
bool isDigit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

int compare(std::string_view a, std::string_view b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            size_t ai = i, bj = j;
            while (ai < a.size() && a[ai] == '0') ++ai;
            while (bj < b.size() && b[bj] == '0') ++bj;
            size_t ae = ai, be = bj;
            while (ae < a.size() && isDigit(a[ae])) ++ae;
            while (be < b.size() && isDigit(b[be])) ++be;
            // Without leading zeros, a longer run is a larger number.
            if (ae - ai != be - bj) return ae - ai < be - bj ? -1 : 1;
            // Runs of equal length order as text just as they do as numbers, so nothing is
            // converted and no run is too long.
            if (int c = a.substr(ai, ae - ai).compare(b.substr(bj, be - bj)); c != 0) return c < 0 ? -1 : 1;
            i = ae;
            j = be;
            continue;
        }
        if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]) ? -1 : 1;
        ++i;
        ++j;
    }
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    // Zero doesn't mean identical texts: "007" and "7" both end here.
    return 0;
}

}  // namespace tesset::NumericText
