#pragma once
#include "core/foundation/iso_date.h"
#include "core/scan/cleanup_item.h"
#include "core/space/explorer_entry.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tesset {

// One way to free space, with where it leads.
struct SpaceOption {
    enum class Action { everythingFound, otherData, thinSnapshots, trashScreen, storageSettings, none };

    std::string id;
    std::string title;
    std::string detail;
    std::optional<int64_t> bytes;
    Action action = Action::none;

    bool operator==(const SpaceOption&) const = default;
};

namespace SpaceOptions {

inline constexpr int64_t swapWorthARestart = 1'000'000'000;
inline constexpr int64_t cacheWorthListing = 50'000'000;
inline constexpr int64_t backupWorthALook = 31'536'000;  // seconds: 365 days

// The other-data totals the options read.
struct Totals {
    std::optional<int64_t> trash;
    std::optional<int64_t> virtualMachines;
    std::optional<int64_t> docker;
    std::optional<int64_t> phoneBackups;
    std::optional<Date> phoneBackupsChanged;

    Totals() = default;
    Totals(std::optional<int64_t> trash, std::optional<int64_t> virtualMachines, std::optional<int64_t> docker,
           std::optional<int64_t> phoneBackups, std::optional<Date> phoneBackupsChanged);
    // From the browser's store rows ("store:trash", "store:vms", "store:docker", "store:backups").
    explicit Totals(const std::vector<ExplorerEntry>& rows);

    bool operator==(const Totals&) const = default;
};

// The ways to free space worth listing, biggest first (those without a size last, in gathering order).
std::vector<SpaceOption> list(int64_t found, const std::vector<CleanupItem>& commands, std::optional<int64_t> caches,
                              std::optional<int64_t> swapUsed, int localSnapshots, bool hasParallels,
                              const Totals& totals, Date now);

}  // namespace SpaceOptions

// Folders an upgrade or an older Mac left behind.
namespace Leftovers {

inline const std::string bootCampRelative = "Application Support/BootCamp";

// "Relocated Items" folders in `shared`, then (on Apple silicon) the Boot Camp support folder; real folders only.
std::vector<std::filesystem::path> find(const std::filesystem::path& shared, const std::filesystem::path& library,
                                        bool appleSilicon);
// Why the folder is there.
std::string note(const std::filesystem::path& url);

}  // namespace Leftovers

}  // namespace tesset
