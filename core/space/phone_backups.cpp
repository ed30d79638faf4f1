/*
 * Finds the device folders in the home's backups folder, sizes each with its own walk and marks
 * the most recently changed one. The result keeps apart a home without backups, a folder that
 * exists but can't be opened, and a list with at least one entry.
 */
#include "core/space/phone_backups.h"

#include "core/foundation/bulk_walk.h"
#include "core/foundation/file_system.h"

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tesset::PhoneBackups {

namespace fs = std::filesystem;

Listing list(const fs::path& home) {
    const fs::path folder = home / relativeFolder;
    if (!FileSystem::status(folder)) return Listing::none();
    // Opened just to learn whether it can be read; without this an unreadable folder could pass
    // for one without backups.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Listing::couldntLook();
    ::close(fd);

    std::vector<PhoneBackup> backups;
    for (const std::string& name : FileSystem::childNames(folder)) {
        auto status = FileSystem::status(folder / name);
        if (!status || !S_ISDIR(status->st_mode)) continue;
        const SizeReport report = BulkWalk().run(folder / name);
        backups.push_back({name, report.newestChange, report.allocatedBytes, report.complete, false});
    }
    if (backups.empty()) return Listing::none();
    // A backup without a time counts as the distant past.
    std::stable_sort(backups.begin(), backups.end(), [](const PhoneBackup& a, const PhoneBackup& b) {
        return a.lastChanged.has_value() && (!b.lastChanged || *a.lastChanged > *b.lastChanged);
    });
    backups.front().isNewest = true;
    return Listing::listed(std::move(backups));
}

}  // namespace tesset::PhoneBackups
