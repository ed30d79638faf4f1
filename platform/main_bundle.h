#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace tesset::platform {

// The identifier of the application bundle this process runs from. Stand-in: Linux has no
// bundles, so there is never one.
std::optional<std::string> mainBundleIdentifier();

// The bundle an executable lies in: "X.app" for an executable directly inside "X.app/Contents/MacOS";
// absent for any other place.
std::optional<std::filesystem::path> bundleContaining(const std::filesystem::path& executable);

// The bundle of this process's own executable (/proc/self/exe), as above.
std::optional<std::filesystem::path> mainBundlePath();

}  // namespace tesset::platform
