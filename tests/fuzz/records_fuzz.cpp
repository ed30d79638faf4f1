// The records kept in state files and sent between the programs, each read from the same JSON value.
#include "core/foundation/fingerprint.h"
#include "core/foundation/json_io.h"
#include "core/foundation/settings.h"
#include "core/foundation/size_report.h"
#include "core/foundation/volume_space.h"
#include "core/git/discovered_repo.h"
#include "core/git/git_client.h"
#include "core/git/only_on_this_mac.h"
#include "core/git/repo_baseline.h"
#include "core/helperlink/admin_stores.h"
#include "core/helperlink/background_item.h"
#include "core/helperlink/helper_cron_table.h"
#include "core/helperlink/helper_listener.h"
#include "core/helperlink/snapshot_thinning.h"
#include "core/kinds/path_kind.h"
#include "core/emptying/holding_runner.h"
#include "core/schedule/lazy_reinstall.h"
#include "core/records/log_entry.h"
#include "core/records/run_receipt.h"
#include "core/scan/cleanup_item.h"
#include "core/scan/personal_file_check.h"
#include "core/scan/reinstall_step.h"
#include "core/schedule/schedule_settings.h"
#include "core/schedule/trash_reminder.h"
#include "tests/fuzz/fuzz_input.h"

#include <nlohmann/json.hpp>

#include <exception>

using nlohmann::json;
using namespace tesset;

namespace {

// A record that reads is written again; one that doesn't read throws, as its reader documents.
template <class Record>
void read(const json& value) {
    try {
        const json back = value.get<Record>();
        (void)JsonIO::encode(back);
    } catch (const std::exception&) {
        // Refusing the input is a fine answer; only a crash is a finding.
    }
}

template <class Read>
void readWith(const json& value, Read reader) {
    try {
        (void)reader(value);
    } catch (const std::exception&) {
        // Refusing the input is a fine answer; only a crash is a finding.
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto value = JsonIO::decode(fuzz::text(data, size));
    if (!value) return 0;
    read<LogEntry>(*value);
    read<RunReceipt>(*value);
    read<CleanupItem>(*value);
    read<Fingerprint>(*value);
    read<SizeReport>(*value);
    read<VolumeSpace>(*value);
    read<PersonalFileCheck>(*value);
    read<ReinstallStep>(*value);
    read<DiscoveredRepo>(*value);
    read<BranchCommits>(*value);
    read<Worktree>(*value);
    read<RepoWork>(*value);
    read<RepoSnapshot>(*value);
    read<AdminStoreTotal>(*value);
    read<BackgroundItem>(*value);
    read<HelperCronTable>(*value);
    read<HelperListener>(*value);
    read<SnapshotThinning::Outcome>(*value);
    readWith(*value, KindSuggestion::fromJSON);
    readWith(*value, settingsFromJson);
    readWith(*value, scheduleSettingsFromJson);
    readWith(*value, scheduleStateFromJson);
    readWith(*value, reminderStateFromJson);
    readWith(*value, holdingStateFromJson);
    readWith(*value, reinstallStateFromJson);
    return 0;
}
