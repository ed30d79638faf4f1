// The disk utility's APFS listing (a property list, XML or binary).
#include "core/space/apfs_container.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    (void)tesset::APFSContainer::parse(tesset::fuzz::text(data, size));
    return 0;
}
