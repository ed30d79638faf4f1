#pragma once
#include "core/foundation/iso_date.h"
#include "core/helperlink/background_item.h"
#include "core/security/browser_extension.h"
#include "core/security/checked_app.h"
#include "core/security/credential_check.h"
#include "core/security/cron_job.h"
#include "core/security/listening_program.h"
#include "core/security/safari_extension.h"
#include "core/security/startup_item.h"
#include "core/security/system_extension.h"
#include "core/security/system_protection.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tesset {

struct RankedFinding;

// What one security review gathered. A plain value, never stored.
struct SecurityReport {
    SystemProtection protection;
    std::vector<StartupItem> startupItems;
    std::vector<std::string> profiles;
    std::optional<std::vector<std::string>> allProfiles;
    std::vector<ListeningProgram> listening;
    bool listeningCoversEveryone = false;
    std::optional<std::vector<BackgroundItem>> backgroundItems;
    std::optional<std::string> helperProblem;
    int64_t appsChecked = 0;
    std::vector<AppFinding> apps;
    std::vector<CheckedApp> appSigners;
    CredentialCheck::Result secrets;
    std::vector<CronJob> cronJobs;
    bool cronTablesRead = false;
    std::vector<SystemExtension> systemExtensions;
    std::vector<SafariExtension> safariExtensions;
    std::optional<std::vector<BrowserExtension>> browserExtensions;
    Date finishedAt = IsoDate::now();

    // How many things are worth a look (profiles, secrets and protection never count).
    int64_t worthALook() const;
    std::vector<BackgroundItem> backgroundWorthALook() const;
    // Developer ID apps known to have no notarization ticket.
    std::vector<CheckedApp> appsWithoutTicket() const;
    std::vector<CronJob> cronWorthALook() const;
    // Every item worth attention with its concern, most worrying first (security_finding.h).
    std::vector<RankedFinding> findings(const std::filesystem::path& home) const;

    bool operator==(const SecurityReport&) const = default;
};

}  // namespace tesset
