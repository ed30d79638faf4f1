/*
 * Builds one SecurityReport by running the checks one after another on the calling thread,
 * announcing each through the progress callback before it starts. External tools go through the
 * shared runner, while file-based checks take the home folder or the startup scanner. Each result
 * is stored straight into its own report field, so no check here reads what an earlier one found.
 */
#include "core/foundation/text.h"
#include "core/helperlink/helper_parsing.h"
#include "core/security/credential_check.h"
#include "core/security/safari_extension.h"
#include "core/security/security_check.h"
#include "core/security/system_extension.h"
#include "core/security/system_protection.h"

namespace tesset {

SecurityReport SecurityCheck::run(const std::map<std::string, Date>& removed, const Progress& progress) const {
    // The callback is optional: an empty one is skipped rather than called.
    auto step = [&](const char* text) {
        if (progress) progress(text);
    };
    SecurityReport report;

    step("Reading macOS's protection status");
    report.protection =
        SystemProtection::read(*runner, SystemProtection::installHistory, SystemProtection::softwareUpdatePreferences,
                               SystemProtection::activeXProtectBundle, SystemProtection::xprotectBundle);

    step("Checking what starts automatically");
    report.startupItems = startup.scan(removed);
    report.cronJobs = cron().system();

    step("Checking configuration profiles");
    // Whatever output was captured counts, whatever the status.
    ProcessResult profiles = runner->run("/usr/bin/profiles", {"list"}, profilesTimeout);
    for (auto& identifier : HelperParsing::profileIdentifiers(profiles.output())) {
        report.profiles.push_back(std::move(identifier));
    }

    step("Checking programs listening on the network");
    report.listening = listeningPrograms();

    step("Checking system and Safari extensions");
    report.systemExtensions = SystemExtensions::scan(*runner, applications());
    // The private-folder test comes first, so the startup signer is never asked about a path
    // inside such an area.
    report.safariExtensions = SafariExtensions::scan(*runner, home, [this](const std::filesystem::path& path) {
        if (auto area = startup.policy.privateFolder(path)) return Signer::privateFolder(*area);
        return startup.signer(path);
    });

    step("Checking app signatures");
    auto [checked, findings] = appFindings();
    // The count is taken before the list is moved into the report on the next line.
    report.appsChecked = static_cast<int64_t>(checked.size());
    report.appSigners = std::move(checked);
    report.apps = std::move(findings);

    step("Looking for files named like keys in your home folder and Downloads");
    report.secrets = CredentialCheck::scan(home, std::nullopt, 100000);

    // The field was already filled when the report was constructed, so it is set again here to
    // mark the end of the run.
    report.finishedAt = IsoDate::now();
    return report;
}

}  // namespace tesset
