/*
 * Reads status and dates with statx and turns its fields into the program's own types. fileDates
 * asks for the two dates alone; statusAndDates hands its path to statusAndDatesAt, which fills
 * both parts from a single call and converts the status with statusOf.
 */
#include "platform/file_dates.h"

#include <sys/sysmacros.h>

#include <fcntl.h>
#include <sys/stat.h>

namespace tesset::platform {

std::optional<FileDates> fileDates(const std::filesystem::path& path) {
    struct statx sx {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_CTIME, &sx) != 0)
        return std::nullopt;
    FileDates dates;
    // stx_mask says which fields were really filled, so a missing birth time stays absent and
    // doesn't become 1970. Nanoseconds are dropped.
    if (sx.stx_mask & STATX_BTIME) dates.created = std::chrono::sys_seconds(std::chrono::seconds(sx.stx_btime.tv_sec));
    if (sx.stx_mask & STATX_CTIME) dates.added = std::chrono::sys_seconds(std::chrono::seconds(sx.stx_ctime.tv_sec));
    return dates;
}

std::optional<StatusAndDates> statusAndDates(const std::filesystem::path& path) {
    // With AT_FDCWD a relative path starts at the working directory.
    return statusAndDatesAt(AT_FDCWD, path.c_str());
}

struct stat statusOf(const struct statx& sx) {
    struct stat st {};
    // statx gives device numbers in two halves; makedev joins them so that st_dev compares equal
    // to one from lstat.
    st.st_dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    st.st_ino = sx.stx_ino;
    st.st_mode = sx.stx_mode;
    st.st_nlink = sx.stx_nlink;
    st.st_uid = sx.stx_uid;
    st.st_gid = sx.stx_gid;
    st.st_rdev = makedev(sx.stx_rdev_major, sx.stx_rdev_minor);
    st.st_size = static_cast<off_t>(sx.stx_size);
    st.st_blksize = static_cast<blksize_t>(sx.stx_blksize);
    st.st_blocks = static_cast<blkcnt_t>(sx.stx_blocks);
    st.st_atim = {sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec};
    st.st_mtim = {sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec};
    st.st_ctim = {sx.stx_ctime.tv_sec, sx.stx_ctime.tv_nsec};
    return st;
}

std::optional<StatusAndDates> statusAndDatesAt(int folder, const char* name) {
    struct statx sx {};
    // STATX_BASIC_STATS already includes the change time, so `added` needs no bit of its own.
    constexpr unsigned wanted = STATX_BASIC_STATS | STATX_BTIME;
    if (::statx(folder, name, AT_SYMLINK_NOFOLLOW, wanted, &sx) != 0) return std::nullopt;
    StatusAndDates out;
    out.status = statusOf(sx);
    if (sx.stx_mask & STATX_BTIME) out.dates.created = std::chrono::sys_seconds(std::chrono::seconds(sx.stx_btime.tv_sec));
    if (sx.stx_mask & STATX_CTIME) out.dates.added = std::chrono::sys_seconds(std::chrono::seconds(sx.stx_ctime.tv_sec));
    return out;
}

}  // namespace tesset::platform
