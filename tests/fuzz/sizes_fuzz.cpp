// Sizes and counts as tools and files write them, and the byte text shown for what they read as.
#include "core/devrules/docker_usage.h"
#include "core/devrules/homebrew_cleanup_rule.h"
#include "core/foundation/byte_format.h"
#include "core/foundation/decimal_integer.h"
#include "core/git/git_client.h"
#include "core/kinds/question_reading.h"
#include "core/space/disk_ledger.h"
#include "tests/fuzz/fuzz_input.h"

#include <cstdlib>
#include <string>

using namespace tesset;

namespace {

void show(std::optional<int64_t> bytes) {
    if (bytes) (void)ByteFormat::parts(*bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto text = fuzz::text(data, size);
    if (const auto number = DecimalInteger::parse(text)) {
        // A whole number reads back from its own digits.
        if (DecimalInteger::parse(std::to_string(*number)) != number) std::abort();
        show(number);
    }
    show(DockerSize::bytes(std::string(text)));
    show(HomebrewCleanupRule::bytes(text));
    show(SwapUsage::fromMemInfo(text));
    (void)GitOutput::count(text);
    (void)QuestionReading::isSizeWord(text);
    return 0;
}
