/*
 * Gathers shared folders from three sources: the usual list or the caller's, root/System, and
 * whatever else root and root/usr hold. The extras are filtered and sorted apart and then
 * appended, so the folders listed first keep their given order. Child names are lower-cased before
 * they are compared with the names to leave out.
 */
#include "core/foundation/data_volume.h"

#include "core/foundation/file_system.h"
#include "core/foundation/text.h"
#include "core/foundation/space_explorer_names.h"

#include <sys/stat.h>

#include <algorithm>

namespace tesset::DataVolume {

namespace fs = std::filesystem;

const fs::path& root() {
    static const fs::path path("/System/Volumes/Data");
    return path;
}

const std::set<std::string>& accountedNames() {
    static const std::set<std::string> names{"applications", "users", "library", "opt",  "usr", "private",
                                             "system",       "volumes", "home",  "net", "dev", "mobilesoftwareupdate"};
    return names;
}

const std::vector<fs::path>& usualSharedFolders() {
    static const std::vector<fs::path> folders{"/Library", "/opt", "/usr/local", "/Users/Shared", "/private"};
    return folders;
}

std::vector<fs::path> sharedFolders(const fs::path& root, const std::optional<std::vector<fs::path>>& usual) {
    std::vector<fs::path> listed = usual ? *usual : usualSharedFolders();
    listed.push_back(root / "System");

    std::vector<fs::path> extras;
    // "usr" is itself in accountedNames(), so its children are taken one by one here; "local" is
    // left out even when `usual` doesn't list it.
    for (const auto& name : FileSystem::childNames(root / "usr"))
        if (Text::lowercased(name) != "local") extras.push_back(root / "usr" / name);
    for (const auto& name : FileSystem::childNames(root)) {
        const std::string lowered = Text::lowercased(name);
        if (!accountedNames().count(lowered) && !SpaceExplorerNames::driveSystemNames().count(lowered))
            extras.push_back(root / name);
    }
    // Emptiness is tested for the extras alone; a usual folder stays even with nothing in it.
    std::erase_if(extras, [](const fs::path& path) {
        return !FileSystem::isFolder(path) || FileSystem::childNames(path).empty();
    });
    std::sort(extras.begin(), extras.end(),
              [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });

    listed.insert(listed.end(), extras.begin(), extras.end());
    std::erase_if(listed, [](const fs::path& path) { return !FileSystem::isFolder(path); });
    return listed;
}

}  // namespace tesset::DataVolume
