// File URLs and paths as state files and the front ends give them.
#include "core/foundation/file_url.h"
#include "tests/fuzz/fuzz_input.h"

#include <cstdlib>

using namespace tesset;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto text = fuzz::text(data, size);
    (void)FileURL::percentDecode(text);
    const auto parsed = FileURL::parse(text);
    if (!parsed) return 0;
    // What was read writes as a URL that reads as the same path.
    const auto again = FileURL::parse(FileURL::string(parsed->path, parsed->isDirectory));
    if (!again) std::abort();
    if (again->path != parsed->path) std::abort();
    return 0;
}
