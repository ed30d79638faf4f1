// A process's argument and environment blocks as the kernel gives them (what ps shows).
#include "core/scan/process_list.h"
#include "tests/fuzz/fuzz_input.h"

using namespace tesset;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The blocks hold NULs themselves: the first byte says where the command line ends.
    const auto input = fuzz::text(data, size);
    if (input.empty()) return 0;
    const auto blocks = input.substr(1);
    const size_t split = blocks.size() * static_cast<uint8_t>(input[0]) / 255;
    static const std::set<std::string> keys{"PATH", "HOME", "VIRTUAL_ENV", "NODE_ENV", ""};
    (void)ProcessList::parseBlocks(blocks.substr(0, split), blocks.substr(split), keys);
    (void)ProcessList::parseBlocks(blocks, {}, {});
    return 0;
}
