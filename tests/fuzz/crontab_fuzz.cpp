// Cron tables (the system's and the users' as the helper reads them) and what their lines run.
#include "core/helperlink/cron_tab.h"
#include "core/security/cron_job.h"
#include "tests/fuzz/fuzz_input.h"

using namespace tesset;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto text = fuzz::text(data, size);
    // Every path a line names exists and runs: the deepest reading of each command.
    static const FileProbe everything{[](const std::string&) { return true; }, [](const std::string&) { return true; },
                                      [](const std::string&) { return true; }};
    for (const bool hasUserField : {false, true}) {
        for (const auto& entry : CronTab::entries(text, hasUserField)) {
            (void)CronTab::describe(entry.schedule);
            (void)CronTab::program(entry.command, "/Users/someone", everything);
            (void)CronTab::downloadsAndRuns(entry.command);
            (void)CronTab::runsEncoded(entry.command);
        }
    }
    return 0;
}
