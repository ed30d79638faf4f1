#pragma once
#include "core/finders/app_usage.h"
#include "core/scan/cleanup_item.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

namespace tesset {

class CancelFlag;
class ProtectionPolicy;

namespace platform {
class Spotlight;
}

// The installed apps with what moving each away would free and what is known of its use.
namespace AppsList {

using LastUseSource = std::function<AppUsage::LastUse(const std::filesystem::path&)>;

// Whether this Mac has Apple silicon; asked of the machine once per process.
bool onAppleSilicon();
// Tests stand in for the machine; absent gives the machine's answer back.
void setOnAppleSilicon(std::optional<bool> value);

// The apps in the folders, largest first (equal sizes keep the listed order); an app reached twice
// is listed once, and apps only Finder may not move at all are left out. `lastUse` is called on
// this thread once per measured app. A raised cancel flag ends early with what was gathered.
std::vector<AppUsage> find(const std::vector<std::filesystem::path>& folders,
                           const std::optional<std::filesystem::path>& excluding, const CancelFlag* cancel,
                           const LastUseSource& lastUse);

// The metadata index's last use of the app: opened only with a date and a use count above 0.
AppUsage::LastUse lastUse(const std::filesystem::path& url);
AppUsage::LastUse lastUse(const std::filesystem::path& url, const platform::Spotlight& spotlight);

AppUsage::Source source(const InstalledApp& app);
// From the Mach-O header of the bundle's executable.
AppUsage::Chips chips(const std::filesystem::path& url);
// An uninstaller app beside the app: in a top folder (one of `folders`) only one that names the
// app, in a folder of the app's own the first one.
std::optional<std::filesystem::path> uninstaller(const InstalledApp& app,
                                                 const std::vector<std::filesystem::path>& folders);
// Finder, not the engine, has to move the app.
bool goesThroughFinder(const std::filesystem::path& url);
CleanupItem item(const AppUsage& usage, const ProtectionPolicy& policy);
CleanupItem item(const AppUsage& usage, const ProtectionPolicy& policy, const Calendar& calendar);

}  // namespace AppsList

}  // namespace tesset
