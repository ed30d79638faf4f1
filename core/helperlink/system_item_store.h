#pragma once
#include "core/foundation/command_running.h"
#include "core/helperlink/helper_policy.h"
#include "core/helperlink/tesset_helper_protocol.h"

#include <memory>
#include <string>
#include <vector>

namespace tesset {

// Turns a system startup item off by moving its property list into the holding folder, and puts it
// back. Every refusal comes before any change. Beside each held item lies "<held name>.origin", the
// path it came from: it goes back only there.
struct SystemItemStore {
    std::vector<std::string> startupFolders = HelperPolicy::startupFolders();
    std::string holdingFolder = std::string(HelperPolicy::holdingFolder);
    std::shared_ptr<const CommandRunning> runner;

    static constexpr const char* launchctl = "/bin/launchctl";
    static constexpr double launchctlTimeout = 30;
    static constexpr const char* originSuffix = ".origin";

    // The held path, or a sentence.
    HelperTextReply turnOff(const std::string& path) const;
    // Done, or a sentence.
    HelperDoneReply restore(const std::string& held, const std::string& original) const;
};

}  // namespace tesset
