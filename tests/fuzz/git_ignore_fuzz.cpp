// A repository's ignore file and the folders matched against it, read without git. The input is
// the file, then after a NUL the folders to match, one a line.
#include "core/git/ignore_pattern.h"
#include "tests/fuzz/fuzz_input.h"

using namespace tesset;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto parts = fuzz::pieces(fuzz::text(data, size), 2);
    for (const std::string base : {"", "sub"}) {
        const auto patterns = IgnorePattern::parseFile(parts[0], base);
        if (!patterns) continue;
        std::vector<const IgnorePattern*> all;
        for (const auto& pattern : *patterns) all.push_back(&pattern);
        // A few folders each: a scan asks about each folder of a path once.
        std::string_view folders = parts[1];
        for (int asked = 0; asked < 8 && !folders.empty(); ++asked) {
            const size_t end = std::min(folders.find('\n'), folders.size());
            for (const bool fold : {false, true}) {
                bool negative = false;
                (void)IgnorePattern::lastMatch(all, folders.substr(0, end), fold, negative);
            }
            folders.remove_prefix(std::min(end + 1, folders.size()));
        }
    }
    return 0;
}
