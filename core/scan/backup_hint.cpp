/*
 * Reads an item's file dates and reduces them to the latest one, over four dates for any change or
 * two for a change of content.
 */
#include "core/scan/backup_hint.h"

#include "platform/file_dates.h"

#include <sys/stat.h>

namespace tesset {

namespace {

// Absent dates are skipped, so the result is absent only when none is given.
std::optional<Date> latest(std::initializer_list<std::optional<Date>> dates) {
    std::optional<Date> out;
    for (const auto& date : dates)
        if (date && (!out || *date > *out)) out = date;
    return out;
}

struct ItemDates {
    std::optional<Date> contentModified, created, added, attributesModified;
};

std::optional<ItemDates> itemDates(const std::filesystem::path& url) {
    struct stat info {};
    if (::lstat(url.c_str(), &info) != 0) return std::nullopt;
    ItemDates dates;
    // Only whole seconds are taken, so two modifications within the same second give equal dates.
    dates.contentModified = IsoDate::fromUnix(info.st_mtim.tv_sec);
    dates.attributesModified = IsoDate::fromUnix(info.st_ctim.tv_sec);
    // Without these dates, creation and added-to-folder stay absent and the answer rests on what
    // lstat gave.
    if (const auto more = platform::fileDates(url)) {
        dates.created = more->created;
        dates.added = more->added;
    }
    return dates;
}

}  // namespace

std::optional<Date> BackupHint::lastChange(const std::filesystem::path& url) {
    const auto dates = itemDates(url);
    if (!dates) return std::nullopt;
    return latest({dates->contentModified, dates->created, dates->added, dates->attributesModified});
}

std::optional<Date> BackupHint::lastContentChange(const std::filesystem::path& url) {
    const auto dates = itemDates(url);
    if (!dates) return std::nullopt;
    return latest({dates->contentModified, dates->created});
}

}  // namespace tesset
