/*
 * Judges by the shape of the path alone, reading nothing from the disk in bundleContaining;
 * mainBundlePath feeds it this process's executable, looked up by process id.
 */
#include "platform/main_bundle.h"

#include "platform/processes.h"

#include <unistd.h>

namespace tesset::platform {

std::optional<std::string> mainBundleIdentifier() { return std::nullopt; }

std::optional<std::filesystem::path> bundleContaining(const std::filesystem::path& executable) {
    if (!executable.is_absolute()) return std::nullopt;
    const std::filesystem::path macOS = executable.parent_path();
    const std::filesystem::path contents = macOS.parent_path();
    const std::filesystem::path bundle = contents.parent_path();
    if (macOS.filename() != "MacOS" || contents.filename() != "Contents") return std::nullopt;
    const std::string name = bundle.filename().string();
    // The name needs something before its suffix: "X.app" has 5 characters and passes, a bare
    // ".app" has 4 and doesn't.
    if (name.size() <= 4 || name.compare(name.size() - 4, 4, ".app") != 0) return std::nullopt;
    return bundle;
}

std::optional<std::filesystem::path> mainBundlePath() {
    auto executable = Processes::executablePath(static_cast<int32_t>(::getpid()));
    if (!executable) return std::nullopt;
    return bundleContaining(*executable);
}

}  // namespace tesset::platform
