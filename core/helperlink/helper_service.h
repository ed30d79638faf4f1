#pragma once
#include "core/foundation/command_running.h"
#include "core/helperlink/helper_policy.h"
#include "core/helperlink/tesset_helper_protocol.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tesset {

// The helper's root side: runs the tools only root runs usefully, reads root-only places and makes
// the few root-only changes, each for a caller allowed to ask. Holds no mutable state, so one object
// serves every connection at once.
class HelperService : public TessetHelperProtocol {
public:
    HelperService(std::shared_ptr<const CommandRunning> runner, std::string holdingFolder, std::string cronFolder,
                  std::filesystem::path dataRoot, std::filesystem::path usersFolder,
                  std::vector<std::string> startupFolders = HelperPolicy::startupFolders());
    HelperService() = delete;

    std::string version() override;
    HelperTextReply configurationProfiles() override;
    HelperDataReply listeningPrograms() override;
    HelperDataReply backgroundItems() override;
    HelperTextReply turnOffSystemItem(const std::string& path) override;
    HelperDoneReply restoreSystemItem(const std::string& held, const std::string& original) override;
    HelperDataReply cronTables() override;
    HelperTextReply turnOffCronLine(const std::string& user, const std::string& line) override;
    HelperDoneReply restoreCronLine(const std::string& held) override;
    HelperDataReply adminStoreTotals() override;
    HelperDataReply thinLocalSnapshots() override;

    // The user the message being served comes from; this process's own for a call from inside it.
    static uint32_t callerID();
    // Root, or a member of the group "admin", "sudo" or "wheel".
    static bool isAdministrator(uint32_t uid);
    static constexpr const char* adminOnly = "Only an administrator of this Mac can do that.";

    const std::shared_ptr<const CommandRunning> runner;
    const std::string holdingFolder;
    const std::string cronFolder;
    const std::filesystem::path dataRoot;
    const std::filesystem::path usersFolder;
    const std::vector<std::string> startupFolders;
};

}  // namespace tesset
