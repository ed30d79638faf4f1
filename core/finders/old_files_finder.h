#pragma once
#include "core/finders/age_index.h"
#include "core/foundation/folder_skip.h"
#include "core/foundation/protection_policy.h"

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tesset {

class CancelFlag;

namespace platform {
class Spotlight;
}

// Prepares the Old files view: decides what to walk and what to leave alone, walks it, asks when
// things were last opened, rolls the index up and, looking everywhere, measures the apps.
struct OldFilesFinder {
    // Path text to last-opened date (seconds since 1970), or absent when there is no answer; any thread.
    using OpenedDates = std::function<std::optional<std::map<std::string, double>>(const std::vector<std::filesystem::path>&)>;

    std::filesystem::path home;
    OldFilesScope scope;
    ProtectionPolicy policy;  // its own: the roots are its cleanup roots
    std::vector<std::filesystem::path> roots;
    std::vector<std::filesystem::path> applicationFolders;
    OpenedDates openedDates;
    std::set<std::string> runningApps;  // protection keys of running apps' bundles; never offered
    const platform::Spotlight* spotlight;  // an app's own last-opened date when the map has none

    OldFilesFinder(std::filesystem::path home, OldFilesScope scope, const ProtectionPolicy& protecting,
                   const std::filesystem::path& sharedFolder,
                   const std::optional<std::vector<std::filesystem::path>>& drives,
                   const std::optional<std::vector<std::filesystem::path>>& applicationFolders,
                   const std::optional<std::vector<std::filesystem::path>>& places, OpenedDates openedDates,
                   std::set<std::string> runningApps);

    // Never throws; a cancelled scan returns what it has with `stopped` set. `progress` may be called
    // from worker threads.
    AgeIndex scan(const CancelFlag* cancel = nullptr,
                  const std::function<void(const std::string&)>& progress = nullptr) const;
    FolderSkip skipping() const;
    std::vector<AgeIndex::App> apps(const std::map<std::string, double>& opened, const CancelFlag* cancel) const;

    // Where a root lies: the home folder, inside it, on its device, or on another device.
    static AgeIndex::RootKind kind(const std::filesystem::path& root, const std::filesystem::path& home);
};

// The metadata index's opening dates under folders, leaving out "uses" within 60 s of an item's
// creation (the file arriving). Absent when the index gives no answer (always, on Linux).
namespace SpotlightOpened {
std::optional<std::map<std::string, double>> dates(const std::vector<std::filesystem::path>& folders);
std::optional<std::map<std::string, double>> dates(const std::vector<std::filesystem::path>& folders,
                                                   const platform::Spotlight& spotlight);
}  // namespace SpotlightOpened

}  // namespace tesset
