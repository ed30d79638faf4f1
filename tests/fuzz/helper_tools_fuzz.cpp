// The other root-only tools' text the helper reads: the background-task dump and the profiles list.
#include "core/helperlink/helper_parsing.h"
#include "tests/fuzz/fuzz_input.h"

using namespace tesset;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto text = fuzz::text(data, size);
    (void)HelperParsing::backgroundItems(text);
    (void)HelperParsing::profileIdentifiers(text);
    return 0;
}
