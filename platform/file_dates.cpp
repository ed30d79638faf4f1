#include "platform/file_dates.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace tesset::platform {

std::optional<FileDates> fileDates(const std::filesystem::path& path) {
    struct statx sx {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_CTIME, &sx) != 0)
        return std::nullopt;
    FileDates dates;
    if (sx.stx_mask & STATX_BTIME) dates.created = std::chrono::sys_seconds(std::chrono::seconds(sx.stx_btime.tv_sec));
    if (sx.stx_mask & STATX_CTIME) dates.added = std::chrono::sys_seconds(std::chrono::seconds(sx.stx_ctime.tv_sec));
    return dates;
}

}  // namespace tesset::platform
