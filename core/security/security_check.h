#pragma once
#include "core/foundation/command_running.h"
#include "core/foundation/protection_policy.h"
#include "core/helperlink/helper_listener.h"
#include "core/security/checked_app.h"
#include "core/security/cron_job.h"
#include "core/security/listening_program.h"
#include "core/security/security_report.h"
#include "core/security/startup_scan.h"

#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tesset {

// The security review: reads what starts, listens or plugs into the Mac, changes nothing.
struct SecurityCheck {
    using SignerCheck = std::function<Signer(const std::filesystem::path&)>;
    using ResourceCheck = std::function<std::optional<std::string>(const std::filesystem::path&)>;
    using TicketCheck = std::function<bool(const std::filesystem::path&)>;

    std::filesystem::path home;
    std::shared_ptr<const CommandRunning> runner;
    StartupScan startup;  // its signer and policy serve every step
    std::vector<std::filesystem::path> applicationFolders;
    SignerCheck signer;
    ResourceCheck resourceProblem;
    TicketCheck notarizationTicket;

    // Defaults: "/Applications" and ~/Applications; the security policy of the home folder; this
    // machine's code-signature checks.
    SecurityCheck(std::filesystem::path home, std::shared_ptr<const CommandRunning> runner,
                  std::optional<std::vector<std::filesystem::path>> applicationFolders = std::nullopt,
                  std::optional<ProtectionPolicy> policy = std::nullopt, SignerCheck signer = nullptr,
                  ResourceCheck resourceProblem = nullptr);

    // The cron scan of "/etc/crontab" with this check's startup scan.
    CronScan cron() const;

    // One whole review, step by step on the calling thread; `progress` hears each step's text before
    // it starts. The fields only root can fill stay at their defaults. Never fails.
    using Progress = std::function<void(const std::string&)>;
    static constexpr double profilesTimeout = 20;
    SecurityReport run(const std::map<std::string, Date>& removed, const Progress& progress = nullptr) const;

    // Listening programs.
    static constexpr double lsofTimeout = 30;
    std::vector<ListeningProgram> listeningPrograms() const;
    std::vector<ListeningProgram> listeningPrograms(const std::vector<HelperListener>& listeners) const;
    ListeningProgram listeningProgram(int32_t pid, const std::string& name, const std::optional<std::string>& path,
                                      const std::vector<std::string>& addresses) const;
    static std::vector<LsofRecord> parseLsof(const std::string& output);
    // The process's executable, invalid UTF-8 replaced; absent when it can't be read.
    static std::optional<std::string> executablePath(int32_t pid);

    // App checks.
    static inline const std::array<std::string, 3> browserWebAppFolders{
        "Chrome Apps.localized", "Edge Apps.localized", "Brave Browser Apps.localized"};
    std::vector<std::filesystem::path> applications() const;
    std::pair<std::vector<CheckedApp>, std::vector<AppFinding>> appFindings() const;
};

}  // namespace tesset
