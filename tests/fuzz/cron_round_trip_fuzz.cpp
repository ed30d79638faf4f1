// A crontab line turned off and put back: the table comes back byte for byte, and a put-back into
// the table as it was adds nothing. Input: the line, a NUL, the table.
#include "core/helperlink/cron_removal.h"
#include "tests/fuzz/fuzz_input.h"

#include <cstdlib>

using namespace tesset;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto parts = fuzz::pieces(fuzz::text(data, size), 2);
    const std::string_view line = CronRemoval::compared(parts[0]);
    const std::string_view table = parts[1];
    auto removed = CronRemoval::removal(line, table);
    if (!removed) return 0;
    if (CronRemoval::puttingBack(line, removed->kept, removed->text, removed->place) != table) std::abort();
    if (CronRemoval::puttingBack(line, removed->kept, table, removed->place)) std::abort();
    // A second line off the table the first left comes back as well.
    if (auto again = CronRemoval::removal(line, removed->text)) {
        auto first = CronRemoval::puttingBack(line, again->kept, again->text, again->place);
        if (!first || *first != removed->text) std::abort();
    }
    return 0;
}
