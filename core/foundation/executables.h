#pragma once
#include "core/foundation/command_running.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tesset {

namespace Executables {

// Searched after PATH, in this order.
const std::vector<std::string>& fallbackDirectories();

// The first executable file called `name` along PATH, then the fallback folders, then
// `extraDirectories`; each folder text once, folders that are not absolute skipped. Developer-tool
// stubs in "/usr/bin" count only when the developer tools are installed (`developerToolsInstalled`
// absent: found out when needed).
std::optional<std::filesystem::path> find(std::string_view name, const std::vector<std::string>& extraDirectories = {},
                                          std::optional<bool> developerToolsInstalled = std::nullopt);

// Gives the bin folders of the installed Node versions for a home folder and an environment.
using NodeBinDirectories =
    std::function<std::vector<std::string>(const std::filesystem::path& home, const Environment& environment)>;
// The per-user tool folders under `home`, then what `nodeBinDirectories` gives for `home` and the
// process environment (the caller passes NodeInstalls::binDirectories for the Node versions nvm and
// fnm installed; nothing when empty).
std::vector<std::string> userToolDirectories(const std::filesystem::path& home,
                                             const NodeBinDirectories& nodeBinDirectories);

// A regular file (links followed) that this process may execute.
bool isExecutableFile(const std::filesystem::path& path);

}  // namespace Executables

namespace DeveloperTools {
// Whether Xcode or the command-line tools are present. A system without "/usr/bin/xcode-select"
// has real tools in /usr/bin, so the answer there is true.
bool isInstalled(const Environment& environment);
// The same with the fixed places looked up under `systemRoot`.
bool isInstalled(const Environment& environment, const std::filesystem::path& systemRoot);
}  // namespace DeveloperTools

}  // namespace tesset
