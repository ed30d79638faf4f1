/*
 * Cuts a fuzz input into views of the caller's bytes without copying, so those bytes must outlive
 * the pieces.
 */
#include "tests/fuzz/fuzz_input.h"

namespace tesset::fuzz {

std::vector<std::string_view> pieces(std::string_view input, size_t count) {
    std::vector<std::string_view> out;
    while (out.size() + 1 < count) {
        const size_t nul = input.find('\0');
        if (nul == std::string_view::npos) break;
        out.push_back(input.substr(0, nul));
        input.remove_prefix(nul + 1);
    }
    out.push_back(input);
    out.resize(count);
    return out;
}

}  // namespace tesset::fuzz
