#pragma once
#include <set>
#include <string>

// Name sets of the space explorer that protection verdicts and the data volume's shared-folder
// listing read too; they live down here so those never reach up into core/space (SpaceExplorer
// re-exports them).
namespace tesset::SpaceExplorerNames {

// Lower-case path extensions of app-managed library packages.
inline const std::set<std::string>& appLibraryExtensions() {
    static const std::set<std::string> names{"photoslibrary", "photolibrary", "migratedphotolibrary", "aplibrary",
                                             "musiclibrary",  "tvlibrary",    "imovielibrary",        "fcpbundle"};
    return names;
}

// Lower-case names of the folders a drive's own system keeps at its top level.
inline const std::set<std::string>& driveSystemNames() {
    static const std::set<std::string> names{".spotlight-v100",
                                             ".fseventsd",
                                             ".trashes",
                                             ".documentrevisions-v100",
                                             ".temporaryitems",
                                             ".mobilebackups",
                                             "backups.backupdb",
                                             ".backups.backupdb",
                                             ".preboot",
                                             ".vol",
                                             "system volume information",
                                             "$recycle.bin"};
    return names;
}

}  // namespace tesset::SpaceExplorerNames
