// The runner the agent builds: real settings, git, conditions, move engine and scan.
#include "core/foundation/executables.h"
#include "core/foundation/folder_access.h"
#include "core/foundation/process_runner.h"
#include "core/foundation/settings_store.h"
#include "core/foundation/size_cache.h"
#include "core/foundation/volume_space.h"
#include "core/scan/cleanup_scanner.h"
#include "core/scan/in_use_check.h"
#include "core/scan/system_conditions.h"
#include "core/schedule/scheduled_runner.h"
#include "core/rules/rule_registry.h"

namespace tesset {

namespace {

ScanResult scheduledScan(const std::filesystem::path& support, const TessetSettings& settings,
                         const std::filesystem::path& home, const std::optional<GitClient>& git) {
    // Read at each scan rather than once when the runner is built, so a minimum age set since then
    // counts. If the schedule can't be read, the defaults hold no kind rules and cached sizes are
    // reused.
    const bool reuseSizes = ScheduledRunner::mayReuseSizes(ScheduleStore(support).loadSettings());
    // The agent never asks for access: roots that macOS guards are left unless the user let us in.
    const auto roots = FolderAccess::agentRoots(settings.projectRoots(home), home, FolderAccessStore{support}.load(),
                                                FullDiskAccess::isGranted(home) == true);
    const ScanContext context =
        ScanContext::make(home, settings.policy(home), std::make_shared<ProcessRunner>(), git,
                          Executables::find("xcrun", {}, std::nullopt), roots.look, IsoDate::now(), 14, 30);

    CleanupScanner scanner(RuleRegistry::scheduledRules(), DiskUsage{true}, 120, SizeCacheStore(support),
                           reuseSizes, std::make_shared<FSEventsJournal>(10));
    // What no scheduled run could move isn't checked or measured.
    scanner.wanted = &ScheduledRunner::schedulable;
    // `wanted` has to be set before this call, or the scan would run without the filter.
    ScanResult result = scanner.scan(context);
    // Added after the scan because these roots were never handed to it. decide copies notAllowed
    // into the state's foldersNotAllowed, so the skipped roots are remembered after the run.
    for (const auto& root : roots.leave) {
        result.notAllowed.push_back(root);
        result.warnings.push_back("Mivane's background agent didn't look in " + context.policy.display(root) +
                                  ": macOS hasn't let Mivane in there yet, and the agent never asks on its own.");
    }
    return result;
}

}  // namespace

ScheduledRunner ScheduledRunner::standard(const std::filesystem::path& support, const std::filesystem::path& home,
                                          std::shared_ptr<Trashing> trash) {
    // The settings are read once here and kept by the runner: the engine's policy and the scan
    // both come from this copy, so a later change to the file needs a new runner.
    const auto checked = SettingsStore{support}.loadChecked();
    const TessetSettings settings = checked.settings;
    const ProtectionPolicy policy = settings.policy(home);
    const auto git = GitClient::find(std::make_shared<ProcessRunner>(), 30);
    ActionLog log(support);

    // Shared because the engine keeps the callback below in copyable form: copies of the engine
    // then use one and the same check.
    auto inUseCheck = std::make_shared<InUseCheck>(5, &InUseCheck::runningNow);
    MoveEngine engine(policy, std::move(trash), git, log,
                      [inUseCheck](const CleanupItem& item) { return inUseCheck->reason(item); }, false);

    // The callbacks capture by value, since they run long after this function's arguments and
    // locals are gone.
    ScheduledRunner runner(
        ScheduleStore(support), log, std::make_shared<SystemConditions>(), std::move(engine),
        [support, settings, home, git] { return scheduledScan(support, settings, home, git); },
        [home]() -> std::optional<int64_t> {
            // When the free space can't be told, decide passes on no value instead of a made-up
            // number such as 0, which would look like a full disk.
            if (auto space = VolumeSpace::quick(home)) return space->availableBytes;
            return std::nullopt;
        },
        Calendar::current());
    // The runner is still built, so checks can report that the schedule is off, not due or
    // waiting. decide looks at this sentence only once a run is due and unblocked, and still
    // before the lock and the scan.
    if (checked.state == SettingsStore::FileState::unreadable)
        runner.settingsProblem =
            "Your settings file couldn't be read, so the scheduled run moved nothing: it won't guess what you "
            "protected. Open Mivane's settings to save them again.";
    return runner;
}

}  // namespace tesset
