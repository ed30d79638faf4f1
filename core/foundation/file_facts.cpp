#include "core/foundation/file_facts.h"

#include "core/foundation/file_system.h"
#include "platform/file_dates.h"

namespace tesset {

std::optional<FileFacts> FileFacts::of(const std::filesystem::path& url) {
    const auto st = FileSystem::status(url);
    if (!st || !S_ISREG(st->st_mode)) return std::nullopt;
    FileFacts facts;
    facts.url = url;
    facts.size = static_cast<int64_t>(st->st_size);
    facts.device = static_cast<int32_t>(st->st_dev);
    facts.inode = static_cast<uint64_t>(st->st_ino);
    facts.modified = static_cast<double>(st->st_mtim.tv_sec) + static_cast<double>(st->st_mtim.tv_nsec) / 1e9;
    if (const auto dates = platform::fileDates(url)) {
        facts.created = dates->created;
        facts.added = dates->added;
    }
    // Linux has no dataless files: every regular file's contents are local.
    facts.isDataless = false;
    return facts;
}

}  // namespace tesset
