// Property lists as launch agents, apps' Info.plist files and tools' output give them (XML or binary).
#include "platform/property_list.h"
#include "tests/fuzz/fuzz_input.h"

#include <stdexcept>

using tesset::platform::PropertyList;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto plist = PropertyList::parse(tesset::fuzz::text(data, size));
    if (!plist) return 0;
    try {
        (void)plist->xml();  // the writer takes whatever the reader gave
    } catch (const std::invalid_argument&) {
        // A kind or date the writer can't express, as documented.
    }
    return 0;
}
