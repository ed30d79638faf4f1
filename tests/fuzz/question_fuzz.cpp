// A question typed for the Old files finder, read word by word.
#include "core/kinds/question_reading.h"
#include "tests/fuzz/fuzz_input.h"

using namespace tesset;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QuestionReading reading(fuzz::text(data, size));
    (void)reading.namedPlace();
    (void)reading.namedKinds();
    (void)reading.statedYear(2026);
    (void)reading.allowsYear(2020, 2026);
    (void)reading.statedMonths();
    (void)reading.mentionsTime();
    (void)reading.statedSize();
    (void)reading.mentionsSize();
    (void)reading.asksWhatStays();
    (void)reading.mentionsSafety();
    return 0;
}
