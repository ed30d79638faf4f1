// A repository's index file, read without git. The input is parsed as it stands (a mutated file
// mostly fails its checksum) and again with its last 20 bytes replaced by the right checksum, so
// the entries and extensions behind it are reached.
#include "core/git/git_index.h"
#include "tests/fuzz/fuzz_input.h"
#include "tests/support/git_index_bytes.h"

using namespace tesset;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto bytes = fuzz::text(data, size);
    (void)GitIndex::parse(bytes);
    if (bytes.size() >= 20) {
        const auto index = GitIndex::parse(testing::withIndexChecksum(bytes.substr(0, bytes.size() - 20)));
        if (index && (index->stamps.size() != index->paths.size() || index->submodules.size() > index->paths.size()))
            __builtin_trap();
    }
    return 0;
}
