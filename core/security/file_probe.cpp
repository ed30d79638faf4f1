/*
 * Supplies the shared default probe, whose three tests ask the live file system about a path.
 */
#include "core/security/file_probe.h"

#include "core/foundation/file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tesset {

const FileProbe& FileProbe::real() {
    static const FileProbe probe{
        [](const std::string& path) {
            struct stat st {};
            // AT_EACCESS asks about the effective user's rights; without the regular-file test, a
            // searchable folder would pass as executable.
            return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                   ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
        },
        [](const std::string& path) {
            struct stat st {};
            return ::stat(path.c_str(), &st) == 0;
        },
        [](const std::string& path) { return FileSystem::hasEntry(path); },
    };
    return probe;
}

}  // namespace tesset
