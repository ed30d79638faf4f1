/*
 * Holds the fixed table of cleanup rules and turns its rows into rule objects on request. A row
 * pairs an id and a scheduled flag with a function that makes the rule, so the table itself
 * creates none. build walks the rows in order, drops the unscheduled ones when asked, and calls
 * the remaining functions with one environment. The table is made once and shared, while rules are
 * made anew for each list.
 */
#include "core/rules/rule_registry.h"

#include "core/devrules/android_rule.h"
#include "core/devrules/cocoapods_rule.h"
#include "core/devrules/docker_rule.h"
#include "core/devrules/gradle_rule.h"
#include "core/devrules/node_modules_rule.h"
#include "core/devrules/node_versions_rule.h"
#include "core/devrules/project_build_rule.h"
#include "core/devrules/repo_cleanup_file_rule.h"
#include "core/devrules/simulator_rule.h"
#include "core/devrules/go_rule.h"
#include "core/devrules/homebrew_cleanup_rule.h"
#include "core/devrules/python_cache_rule.h"
#include "core/devrules/homebrew_cache_rule.h"
#include "core/devrules/node_cache_rule.h"
#include "core/devrules/package_cache_rules.h"
#include "core/devrules/xcode_rule.h"
#include "core/foundation/folder_access.h"
#include "core/foundation/installed_apps.h"
#include "core/foundation/process_runner.h"
#include "core/scan/app_cache_rule.h"
#include "core/scan/browser_cache_rule.h"
#include "core/scan/cleanup_scanner.h"
#include "core/scan/container_cache_rule.h"
#include "core/scan/device_backups_rule.h"
#include "core/scan/device_updates_rule.h"
#include "core/scan/editor_extensions_rule.h"
#include "core/scan/everyday_app_rule.h"

namespace tesset::RuleRegistry {

namespace {

// True only when Full Disk Access is known to be granted; refused and unknown are both no.
bool fullDiskAccess(const std::filesystem::path& home) { return FullDiskAccess::isGranted(home).value_or(false); }

// The arguments are captured by value when the table is built. One written as a call, such as
// BrowserCacheRule::table(), is therefore evaluated once and its result handed to every rule the
// row makes. The environment is ignored.
template <typename Rule, typename... Args>
Maker maker(Args... args) {
    // The captures are const inside the lambda, so each call copies them and a second build starts
    // from the same values.
    return [=](const Environment&) -> std::shared_ptr<const CleanupRule> { return std::make_shared<Rule>(args...); };
}

// A rule that reads the process environment gets the one of the moment the list is built.
template <typename Rule, typename... Args>
Maker withEnvironment(Args... args) {
    // The environment goes in as the first constructor argument. A rule that takes it in another
    // position needs its own lambda in the table.
    return [=](const Environment& environment) -> std::shared_ptr<const CleanupRule> {
        return std::make_shared<Rule>(environment, args...);
    };
}


// Decimal bytes: 50 MB here, 1 GB below. AppCacheRule, ContainerCacheRule and EverydayAppRule all
// receive this value, so a change reaches all three.
constexpr int64_t minimumBytes = 50'000'000;
constexpr int64_t photoAnalysisBytes = 1'000'000'000;

}  // namespace

const std::vector<Entry>& entries() {
    // A local static is filled on the first call, once even when threads race, and the reference
    // stays good while the program runs. A new scheduled row belongs ahead of the unscheduled
    // ones.
    static const std::vector<Entry> rows{
        {XcodeRule::ruleID, true, maker<XcodeRule>(XcodeRule::Preference(XcodeRule::xcodePreference))},
        {SimulatorRule::ruleID, true, maker<SimulatorRule>()},
        {NodeCacheRule::ruleID, true,
         [](const Environment& environment) -> std::shared_ptr<const CleanupRule> {
             // The tool finder comes first and the environment second, the reverse of what
             // withEnvironment passes.
             return std::make_shared<NodeCacheRule>(defaultFindTool, environment);
         }},
        {NodeModulesRule::ruleID, true, maker<NodeModulesRule>()},
        {GradleRule::ruleID, true, withEnvironment<GradleRule>()},
        {AndroidRule::ruleID, true, withEnvironment<AndroidRule>(AndroidRule::RunningEmulators(AndroidRule::runningEmulatorNames))},
        {CocoaPodsRule::ruleID, true, withEnvironment<CocoaPodsRule>()},
        {PythonCacheRule::ruleID, true,
         [](const Environment& environment) -> std::shared_ptr<const CleanupRule> {
             return std::make_shared<PythonCacheRule>(PythonCacheRule::defaultFindTool, environment);
         }},
        {ProjectBuildRule::ruleID, true, maker<ProjectBuildRule>(XcodeRule::Preference(XcodeRule::xcodePreference))},
        {HomebrewCacheRule::ruleID, true, withEnvironment<HomebrewCacheRule>(FindBrew(defaultFindBrew))},
        {CargoRule::ruleID, true, withEnvironment<CargoRule>()},
        {GoRule::ruleID, true, withEnvironment<GoRule>(GoRule::FindGo(GoRule::defaultFindGo))},
        {MavenRule::ruleID, true, maker<MavenRule>()},
        {PubCacheRule::ruleID, true, withEnvironment<PubCacheRule>()},
        {UnityRule::ruleID, true, maker<UnityRule>()},
        {EditorExtensionsRule::ruleID, true, maker<EditorExtensionsRule>(EditorExtensionsRule::table())},
        {RepoCleanupFileRule::ruleID, true, maker<RepoCleanupFileRule>()},
        {DeviceUpdatesRule::ruleID, true, maker<DeviceUpdatesRule>()},
        {BrowserCacheRule::ruleID, true,
         maker<BrowserCacheRule>(BrowserCacheRule::table(), BrowserCacheRule::LookPrivate(fullDiskAccess))},
        {DockerRule::ruleID, false,
         [](const Environment& environment) -> std::shared_ptr<const CleanupRule> {
             return std::make_shared<DockerRule>(DockerRule::defaultFindDocker, DockerDisk::runningVMArguments,
                                                 environment, DockerRule::defaultIsThisMacsHome);
         }},
        {HomebrewCleanupRule::ruleID, false, maker<HomebrewCleanupRule>(FindBrew(defaultFindBrew))},
        {NodeVersionsRule::ruleID, false, withEnvironment<NodeVersionsRule>()},
        {AppCacheRule::ruleID, false, maker<AppCacheRule>(AppCacheRule::defaultInstalledApps(), minimumBytes)},
        {ContainerCacheRule::ruleID, false,
         maker<ContainerCacheRule>(minimumBytes, photoAnalysisBytes, ContainerCacheRule::LookCheck(fullDiskAccess),
                                   AppCacheRule::defaultInstalledApps())},
        {EverydayAppRule::ruleID, false,
         maker<EverydayAppRule>(minimumBytes, EverydayAppRule::Folders(InstalledApps::defaultFolders))},
        {DeviceBackupsRule::ruleID, false, maker<DeviceBackupsRule>(DeviceBackupsRule::LookCheck(fullDiskAccess))},
    };
    return rows;
}

std::vector<std::string> waiting() {
    std::vector<std::string> ids;
    // An empty std::function tests as false, which marks a row without a rule. As the table stands
    // every row has a maker, so the result is empty.
    for (const Entry& entry : entries())
        if (!entry.make) ids.push_back(entry.id);
    return ids;
}

Rules build(bool scheduledOnly, const Environment& environment) {
    Rules rules;
    for (const Entry& entry : entries()) {
        if (scheduledOnly && !entry.scheduled) continue;
        // Calling an empty std::function would throw std::bad_function_call, so such rows are
        // passed over.
        if (entry.make) rules.push_back(entry.make(environment));
    }
    return rules;
}

// With the scheduled rows first in the table, this list is the leading part of what defaultRules
// returns: 19 rules of 26.
Rules scheduledRules() { return build(true, processEnvironment()); }
Rules defaultRules() { return build(false, processEnvironment()); }

}  // namespace tesset::RuleRegistry
