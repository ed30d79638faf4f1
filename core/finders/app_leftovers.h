#pragma once
#include "core/finders/app_usage.h"
#include "core/scan/cleanup_item.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tesset {

class ProtectionPolicy;

// One place in the user's Library that an app left behind.
struct AppLeftover {
    // What losing it means, mildest first.
    enum class Band { rebuilds = 0, settings = 1, data = 2 };

    std::filesystem::path url;
    std::string title;  // "Cache", "Settings", ...; for orphans "<identifier>: cache"
    Band band = Band::rebuilds;
    int64_t bytes = 0;  // freed by moving it away

    std::string id() const { return url.string(); }
    // Only what the app makes again is picked without asking.
    bool chosenByDefault() const { return band == Band::rebuilds; }

    bool operator==(const AppLeftover&) const = default;
};

namespace AppLeftoverBands {
const std::vector<AppLeftover::Band>& all();
std::optional<AppLeftover::Band> fromRawValue(int raw);
std::string title(AppLeftover::Band band);
}  // namespace AppLeftoverBands

namespace AppLeftovers {

// Lower-case app names too common to find an app's folders by.
const std::set<std::string>& sharedNames();

// Whether a bundle identifier is safe to build Library places from: dotted pieces of letters,
// digits, "_" and "-", the first starting with a letter or digit.
bool isSafeIdentifier(std::string_view identifier);

// What the app left in `home`'s Library, by band, largest first within one. Nothing for an app with
// another copy, an app from Apple or one without a usable identifier.
std::vector<AppLeftover> find(const AppUsage& usage, const std::filesystem::path& home,
                              const ProtectionPolicy& policy, bool canLookInContainers);

// Caches and window positions of apps neither installed nor known to the system, largest first.
std::vector<AppLeftover> orphans(const std::filesystem::path& home, const std::vector<InstalledApp>& installed,
                                 int64_t minimumBytes, const ProtectionPolicy& policy,
                                 const std::function<bool(const std::string&)>& knownToMacOS);

// Whether the system knows an app with this identifier; where it can't be asked, it says yes so
// that nothing is called an orphan on a guess.
bool macOSKnowsApp(const std::string& bundleIdentifier);

CleanupItem item(const AppLeftover& leftover, const std::optional<std::string>& appName,
                 const ProtectionPolicy& policy);

}  // namespace AppLeftovers

}  // namespace tesset
