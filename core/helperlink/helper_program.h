#pragma once
#include "core/foundation/command_running.h"
#include "platform/code_signing.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

// The entry of the privileged helper program: two informational options, then, only as root and only
// when signed by a developer team, the service behind its socket until the process ends.
namespace tesset::HelperProgram {

struct Dependencies {
    std::shared_ptr<const CommandRunning> runner;
    const platform::CodeSigning* signing = nullptr;
    std::string socketPath;
    std::string holdingFolder;
    std::string cronFolder;
    std::filesystem::path dataRoot;
    std::filesystem::path usersFolder;
    std::vector<std::string> startupFolders;
    std::optional<std::string> mainBundleIdentifier;
    std::function<uint32_t()> realUserID;
    const std::atomic<bool>* stop = nullptr;  // serving ends when it is set; never when absent
    int frameSeconds = 30;  // a caller that takes longer to send a request (or take its reply) is dropped
    std::ostream* out = nullptr;
    std::ostream* err = nullptr;
};

inline constexpr const char* notRoot =
    "tesset-helper is a system helper that macOS starts once you allow it; it isn't run by hand.\n";
inline constexpr const char* noTeam = "tesset-helper isn't signed by a developer team, so it serves no one.\n";

// The machine's own: the process runner, code signing, the socket under /run and the system folders.
Dependencies system(std::ostream& out, std::ostream& err);

// `arguments` without the program path. Exit statuses: 0, 64 (not root), 65 (no team), 1 when the
// socket can't be set up.
int main(const std::vector<std::string>& arguments, const Dependencies& dependencies);

// The developer team of this program's own signature, if it has one.
std::optional<std::string> ownTeam(const platform::CodeSigning& signing);

}  // namespace tesset::HelperProgram
