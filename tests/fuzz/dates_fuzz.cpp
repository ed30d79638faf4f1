// Dates as state files, git, docker, Time Machine and the install history write them.
#include "core/devrules/docker_usage.h"
#include "core/foundation/iso_date.h"
#include "core/git/git_client.h"
#include "core/scan/backup_status.h"
#include "core/security/system_protection.h"
#include "tests/fuzz/fuzz_input.h"

#include <cstdlib>

using namespace tesset;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto text = fuzz::text(data, size);
    if (const auto date = IsoDate::parse(text)) {
        // A date of the years 0 to 9999 is written in the stored form and reads back as the same moment.
        const std::string written = IsoDate::format(*date);
        if (written.size() == 20 && written[0] != '-' && IsoDate::parse(written) != date) std::abort();
    }
    (void)GitOutput::commitTime(text);
    (void)DockerDate::parse(std::string(text));
    (void)SystemProtection::parseInstalledDate(text);
    for (const Date date : BackupStatus::parseSnapshotDates(text)) (void)BackupStatus::moment(date);
    return 0;
}
