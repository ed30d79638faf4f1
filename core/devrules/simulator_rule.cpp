/*
 * Asks simctl and xcrun for devices, runtimes and SDK versions, lets SimulatorPlanner decide what
 * can go, and words the result as cleanup items. Failing to get the device list ends the rule with
 * a warning, while a missing runtime list or SDK version only narrows what is offered. Nothing is
 * deleted here: removable entries carry a command for the user to run, and protected runtimes are
 * listed as kept.
 */
#include "core/devrules/simulator_rule.h"

#include "core/devrules/shell_word.h"
#include "core/devrules/simulator_planner.h"
#include "core/foundation/display_texts.h"
#include "core/foundation/file_system.h"
#include "core/foundation/text.h"

namespace tesset {

RuleOutput SimulatorRule::candidates(const ScanContext& context) const {
    RuleOutput output;
    if (!context.xcrun || !context.runner) {
        output.warnings.push_back("Xcode's command-line tools weren't found, so simulators weren't checked.");
        return output;
    }
    const auto& xcrun = *context.xcrun;
    const CommandRunning& runner = *context.runner;
    const double timeout = context.commandTimeout;

    const ProcessResult devices = runner.run(xcrun, {"simctl", "list", "devices", "-j"}, timeout);
    if (devices.timedOut) {
        output.warnings.push_back("simctl didn't answer in time, so simulators weren't checked.");
        return output;
    }
    // The warning prefers the tool's own error text and falls back to the launch failure or exit
    // status when that is blank.
    if (!devices.succeeded()) {
        std::string detail = DisplayTexts::shown(Text::trimmed(devices.errorOutput()));
        if (detail.empty())
            detail = devices.launchFailed ? "simctl couldn't be started."
                                          : "simctl exited with status " + std::to_string(devices.status) + ".";
        output.warnings.push_back("Couldn't list simulators (" + detail + ").");
        return output;
    }
    // Left absent on failure, which the planner takes as no runtimes to judge, so unavailable
    // devices are still reported.
    std::optional<std::string> runtimesJSON;
    const ProcessResult runtimes = runner.run(xcrun, {"simctl", "runtime", "list", "-j"}, timeout);
    if (runtimes.succeeded())
        runtimesJSON = runtimes.output();
    else
        output.warnings.push_back("Couldn't list simulator runtimes, so none are suggested.");
    std::map<std::string, std::string> sdkVersions;
    // A platform whose SDK can't be queried is simply left out of the map. The planner then
    // protects its runtimes, so a failure here never makes a runtime removable.
    for (const auto& [platform, sdk] : SimulatorPlanner::sdkNames()) {
        const ProcessResult version = runner.run(xcrun, {"--sdk", sdk, "--show-sdk-version"}, timeout);
        const std::string text = Text::trimmed(version.output());
        if (version.succeeded() && !text.empty()) sdkVersions[platform] = text;
    }
    SimulatorPlan plan;
    // One malformed entry fails the whole plan, so no item is built from a partly read list.
    try {
        plan = SimulatorPlanner::plan(devices.output(), runtimesJSON, sdkVersions);
    } catch (const std::exception& error) {
        output.warnings.push_back(std::string("Couldn't read simctl's output: ") + error.what());
        return output;
    }

    if (!plan.unavailable.empty()) {
        // Devices without a known folder add nothing, so the total may be lower than the space
        // really used.
        SizeReport total;
        for (const auto& device : plan.unavailable)
            if (device.folder) total.add(usage.measure(std::filesystem::path(*device.folder) / ""));
        // All unavailable devices share one item because the simctl command removes them together
        // and takes no selection. The count and notes come from the device list read above.
        CleanupItem item("simulator.unavailable", std::to_string(plan.unavailable.size()) + " unavailable simulators",
                         "~/Library/Developer/CoreSimulator/Devices", std::nullopt, Ecosystem::simulator, Tier::safe,
                         CleanupAction::runYourself("xcrun simctl delete unavailable"),
                         "Simulators whose OS version is no longer installed. They can't start anyway.",
                         "Nothing to bring back. Create new simulators in Xcode if you need them.",
                         SimulatorPlanner::unavailableNotes(plan.unavailable, 10), std::nullopt, total);
        item.comeback = Comebacks::usual(item.ruleID);
        output.items.push_back(std::move(item));
    }
    for (const auto& runtime : plan.runtimes) {
        const std::string title = runtime.platformName() + " " + runtime.version + " simulator runtime";
        const std::string location = runtime.imagePath.value_or(runtime.runtimeIdentifier);
        // A runtime is offered when nothing protects it, or when its only protection is matching
        // the current SDK. A running simulator or an unknown SDK version leads to the kept item
        // instead.
        if (!runtime.protectedReason || runtime.onlyMatchesSDK) {
            std::vector<std::string> notes;
            // Deleting a runtime leaves its devices behind, so the user is pointed to the other
            // command for them.
            if (runtime.deviceCount > 0)
                notes.push_back("Its simulators then show up as unavailable; remove them with the "
                                "unavailable-simulators command.");
            if (runtime.protectedReason)
                notes.push_back(*runtime.protectedReason +
                                " Xcode asks you to download it again before you can run a simulator on it.");
            // Stays absent, rather than zero, when there is no image path or nothing is found at
            // it, so an unknown size isn't shown as empty.
            std::optional<SizeReport> size;
            if (runtime.imagePath && FileSystem::status(*runtime.imagePath))
                size = usage.measure(std::filesystem::path(*runtime.imagePath));
            // The identifier comes from simctl's output and ends up in a command to paste, so
            // shellWord quotes it if needed. The device count in the text includes unavailable
            // devices.
            CleanupItem item("simulator.runtime", title, location, std::nullopt, Ecosystem::simulator, Tier::decision,
                             CleanupAction::runYourself("xcrun simctl runtime delete " + shellWord(runtime.uuid)),
                             "Testing on " + runtime.platformName() + " " + runtime.version +
                                 ", and the apps and data in its " + std::to_string(runtime.deviceCount) +
                                 " simulator(s).",
                             "Download it again in Xcode \u203a Settings \u203a Components.", notes, std::nullopt, size);
            item.comeback = Comebacks::usual(item.ruleID);
            output.items.push_back(std::move(item));
        } else {
            // A kept runtime shows its reason in place of what would be lost, and has no way back
            // to describe.
            output.items.emplace_back("simulator.runtime", title, location, std::nullopt, Ecosystem::simulator,
                                      Tier::protected_, CleanupAction::keep(), *runtime.protectedReason, "");
        }
    }
    return output;
}

}  // namespace tesset
