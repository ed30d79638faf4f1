// The shared JSON decoder every state file, record and outside document goes through.
#include "core/foundation/json_io.h"
#include "tests/fuzz/fuzz_input.h"

#include <nlohmann/json.hpp>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto value = tesset::JsonIO::decode(tesset::fuzz::text(data, size));
    if (!value) return 0;
    // Both encoders take any decoded value, and the compact form decodes again.
    (void)tesset::JsonIO::encodePretty(*value);
    if (!tesset::JsonIO::decode(tesset::JsonIO::encode(*value))) std::abort();
    return 0;
}
