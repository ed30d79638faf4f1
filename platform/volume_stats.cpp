/*
 * Turns the block counts of statvfs into byte totals for one volume.
 */
#include "platform/volume_stats.h"

#include <sys/statvfs.h>

#include <cerrno>

namespace tesset::platform {

std::optional<VolumeStats> volumeStats(const char* path, int* error) {
    struct statvfs fs {};
    if (::statvfs(path, &fs) != 0) {
        if (error) *error = errno;
        return std::nullopt;
    }
    // f_bsize steps in when f_frsize is zero; 1000 blocks of 4096 give 4096000 bytes.
    const auto unit = static_cast<int64_t>(fs.f_frsize ? fs.f_frsize : fs.f_bsize);
    return VolumeStats{static_cast<int64_t>(fs.f_blocks) * unit, static_cast<int64_t>(fs.f_bavail) * unit};
}

}  // namespace tesset::platform
