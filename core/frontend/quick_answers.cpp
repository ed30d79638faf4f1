/*
 * Produces three short sentences about free space, a trial scan and the security check. Each
 * answer comes as a pair: the const method gathers the figures, and the static overload of the
 * same name only words them, so the wording can be used with figures from elsewhere. The scan and
 * the security check both load the settings afresh from the support folder and run their commands
 * through the shared runner. Neither acts on what it finds; the results are only totalled or
 * named.
 */
#include "core/frontend/quick_answers.h"

#include "core/foundation/byte_format.h"
#include "core/foundation/change_journal.h"
#include "core/foundation/display_texts.h"
#include "core/foundation/process_runner.h"
#include "core/foundation/settings_store.h"
#include "core/foundation/size_cache.h"
#include "core/foundation/volume_space.h"
#include "core/git/git_client.h"
#include "core/records/action_log.h"
#include "core/scan/cleanup_scanner.h"
#include "core/scan/scan_context.h"
#include "core/security/code_signature.h"
#include "core/security/security_finding.h"
#include "core/security/startup_removal.h"
#include "core/rules/rule_registry.h"

#include <cmath>

namespace tesset {

namespace fs = std::filesystem;

QuickAnswers::QuickAnswers(fs::path home, fs::path support)
    : QuickAnswers(std::move(home), std::move(support), std::make_shared<ProcessRunner>(),
                   [](const fs::path& path) { return CodeSignature::signer(path); }) {}

// The dry run and the security check use the runner given here, and the signer goes to the
// security check alone.
QuickAnswers::QuickAnswers(fs::path home, fs::path support, std::shared_ptr<const CommandRunning> runner,
                           SecurityCheck::SignerCheck signer)
    : home(std::move(home)), support(std::move(support)), runner(std::move(runner)), signer(std::move(signer)) {}

std::string QuickAnswers::freeSpace() const {
    VolumeSpace space = VolumeSpace::of(home);
    return freeSpace(space.availableBytes, space.totalBytes);
}

std::string QuickAnswers::freeSpace(int64_t available, int64_t total) {
    // A total below 1 gives 0%, which avoids a division by zero. Otherwise the share is rounded to
    // the nearest whole percent: 50 of 200 gives 25, and 1 of 300 gives 0.
    long long share = total < 1 ? 0 : std::llround(static_cast<double>(available) / static_cast<double>(total) * 100);
    return ByteFormat::string(available) + " free of " + ByteFormat::string(total) + " (" + std::to_string(share) + "%).";
}

std::string QuickAnswers::dryRun() const {
    TessetSettings settings = SettingsStore{support}.load();
    DiskUsage usage;
    usage.clonesAware = true;
    CleanupScanner scanner(RuleRegistry::defaultRules(), usage, 120, SizeCacheStore(support), true,
                           std::make_shared<FSEventsJournal>(10));
    ScanContext context = scanContext(settings, home, runner, GitClient::find(runner, 30));
    // The progress callback is empty because only the final totals are used.
    ScanResult result = scanner.scan(context, [](const ScanProgress&) {});
    return dryRun(result.total(Tier::safe, true), result.total(Tier::decision, true));
}

std::string QuickAnswers::dryRun(int64_t safeBytes, int64_t decisionBytes) {
    return ByteFormat::string(safeBytes) + " is safe to clear, and " + ByteFormat::string(decisionBytes) +
           " more is your decision. Nothing was moved.";
}

std::string QuickAnswers::worthALook() const {
    TessetSettings settings = SettingsStore{support}.load();
    SecurityCheck check(home, runner, std::nullopt, settings.policy(home), signer);
    ActionLog log(support);
    // What was already removed is worked out from the action log's receipts and entries, and must
    // be known before the check runs because run() takes it as input.
    auto removed = StartupRemoval::removedPaths(log.receipts(), log.entries());
    SecurityReport report = check.run(removed, [](const std::string&) {});
    std::vector<std::string> names;
    // The report's order is kept, and it matters: the sentence shows only the first three names.
    for (const auto& ranked : report.findings(home)) names.push_back(ranked.finding.name());
    return worthALook(names);
}

// The count covers all names, but at most three are spelled out. Five names give "5 worth a look:
// ", three names separated by commas, then " and 2 more". Names go through DisplayTexts::shownName
// before they enter the sentence.
std::string QuickAnswers::worthALook(const std::vector<std::string>& names) {
    if (names.empty()) return "Nothing is worth a look right now.";
    std::string text = std::to_string(names.size()) + " worth a look: ";
    for (size_t i = 0; i < names.size() && i < 3; ++i) {
        if (i > 0) text += ", ";
        text += DisplayTexts::shownName(names[i]);
    }
    if (names.size() > 3) text += " and " + std::to_string(names.size() - 3) + " more";
    return text + ". That's a ranking, not a verdict; open Mivane's Malware check for why.";
}

}  // namespace tesset
