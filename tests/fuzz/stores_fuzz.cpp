// Every state file as its store loads it: the input is written as the file, then loaded.
#include "core/foundation/folder_access.h"
#include "core/foundation/json_io.h"
#include "core/foundation/settings_store.h"
#include "core/foundation/size_cache.h"
#include "core/records/action_log.h"
#include "core/emptying/holding_runner.h"
#include "core/schedule/lazy_reinstall.h"
#include "core/schedule/schedule_store.h"
#include "core/schedule/trash_reminder.h"
#include "core/space/growth_store.h"
#include "core/space/stay_free_diary.h"
#include "tests/fuzz/fuzz_input.h"
#include "tests/support/temp_dir.h"

using namespace tesset;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Static, so one folder serves the whole process and each input overwrites the files of the
    // one before.
    static const testing::TempDir support("fuzz-stores");
    const auto& dir = support.path();
    const auto bytes = fuzz::text(data, size);
    // Every store gets the same raw bytes, mostly not in its own format, so each load has to cope
    // with any content.
    auto as = [&](const std::filesystem::path& file) { JsonIO::writeAtomically(file, bytes, false); };

    // Where a store tells its file's path, the path is asked of it, so that writing and loading
    // can't drift apart.
    as(GrowthStore{dir}.file());
    (void)GrowthStore{dir}.load();
    as(dir / "stay-free-diary.json");
    (void)StayFreeDiary::load(dir);
    as(SettingsStore{dir}.file());
    (void)SettingsStore{dir}.loadChecked();
    const ScheduleStore schedule(dir);
    as(schedule.settingsFile());
    (void)schedule.loadSettings();
    as(schedule.stateFile());
    (void)schedule.loadState();
    as(FolderAccessStore{dir}.file());
    (void)FolderAccessStore{dir}.load();
    as(ReminderStore(dir).file());
    (void)ReminderStore(dir).load();
    as(dir / "size-cache.json");
    (void)SizeCacheStore(dir).load();
    as(HoldingStore(dir).file());
    (void)HoldingStore(dir).load();
    as(ReinstallStore(dir).file());
    (void)ReinstallStore(dir).load();

    // The log reads from two places: one file of entries, and a folder with a file for each
    // receipt.
    const ActionLog log(dir);
    as(dir / "actions.jsonl");
    (void)log.entries();
    // The receipt's folder has to be there before the file is written; from the second input on it
    // already exists.
    JsonIO::createFolder(dir / "receipts");
    as(dir / "receipts" / "run.json");
    (void)log.receipts();
    return 0;
}
