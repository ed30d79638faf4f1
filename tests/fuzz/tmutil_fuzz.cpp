// Time Machine's tool output (destinations, status, snapshots, exclusions) and its preferences file.
#include "core/helperlink/snapshot_thinning.h"
#include "core/scan/backup_history.h"
#include "core/scan/backup_status.h"
#include "tests/fuzz/fuzz_input.h"

using namespace tesset;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto text = fuzz::text(data, size);
    (void)BackupStatus::parseDestinations(text);
    (void)BackupStatus::parseRunning(text);
    (void)BackupStatus::parseSnapshotDates(text);
    (void)BackupStatus::parseExcluded(text);
    // The parser may give no history, and only one it gives is asked about its last try. The dates
    // read below go to older as they come, even when the text yields none.
    if (const auto history = BackupHistory::parse(text)) (void)history->lastTryFailed();
    (void)SnapshotThinning::older(SnapshotThinning::dates(text));
    return 0;
}
