// lsof's field output, as the helper and the security review read it.
#include "core/helperlink/helper_parsing.h"
#include "core/security/security_check.h"
#include "tests/fuzz/fuzz_input.h"

using namespace tesset;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto text = fuzz::text(data, size);
    (void)HelperParsing::listeningPrograms(text, [](int32_t pid) -> std::optional<std::string> {
        if (pid % 2) return std::nullopt;  // gone before its record was complete
        return "/usr/bin/p" + std::to_string(pid);
    });
    (void)SecurityCheck::parseLsof(std::string(text));
    return 0;
}
