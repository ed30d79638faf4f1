#pragma once
#include "core/foundation/command_running.h"
#include "core/foundation/protection_policy.h"
#include "core/security/file_probe.h"
#include "core/security/startup_item.h"

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tesset {

// Lists and judges the launchd property lists of the three startup folders. Changes nothing;
// files in private areas are never opened.
struct StartupScan {
    // Who signed a program; must be safe to call from any thread (other checks borrow it).
    using SignerCheck = std::function<Signer(const std::filesystem::path&)>;

    std::filesystem::path home;
    std::vector<std::pair<StartupItem::Place, std::filesystem::path>> roots;
    std::shared_ptr<const CommandRunning> runner;
    SignerCheck signer;
    ProtectionPolicy policy;
    FileProbe probe = FileProbe::real();
    uint32_t userID;  // whose "gui/" domain launchd is asked about

    // Without roots: ~/Library/LaunchAgents, /Library/LaunchAgents, /Library/LaunchDaemons. Without a
    // policy: the home folder's with the default system prefixes.
    StartupScan(std::filesystem::path home, std::shared_ptr<const CommandRunning> runner, SignerCheck signer,
                std::optional<std::vector<std::pair<StartupItem::Place, std::filesystem::path>>> roots = std::nullopt,
                std::optional<ProtectionPolicy> policy = std::nullopt);

    static inline const std::filesystem::path launchctl = "/bin/launchctl";
    static constexpr double launchctlTimeout = 15;

    // Folders in `roots` order, files by name; one item per "*.plist" entry. Never fails.
    std::vector<StartupItem> scan(const std::map<std::string, Date>& removed) const;

    static std::map<std::string, bool> disabledLabels(const std::string& output);
    static std::set<std::string> runningLabels(const std::string& output);
};

// The policy the security review uses when it is given none.
ProtectionPolicy defaultSecurityPolicy(const std::filesystem::path& home);

}  // namespace tesset
