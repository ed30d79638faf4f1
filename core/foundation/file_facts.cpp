#include "core/foundation/file_facts.h"

#include "platform/file_dates.h"

namespace tesset {

std::optional<FileFacts> FileFacts::of(const std::filesystem::path& url) {
    // One status call for the sizes and the dates: finders read the facts of every file they list.
    const auto read = platform::statusAndDates(url);
    if (!read) return std::nullopt;
    return from(url, *read);
}

std::optional<FileFacts> FileFacts::from(std::filesystem::path url, const platform::StatusAndDates& read) {
    if (!S_ISREG(read.status.st_mode)) return std::nullopt;
    const struct stat& st = read.status;
    FileFacts facts;
    facts.url = std::move(url);
    facts.size = static_cast<int64_t>(st.st_size);
    facts.device = static_cast<int32_t>(st.st_dev);
    facts.inode = static_cast<uint64_t>(st.st_ino);
    facts.modified = static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
    facts.created = read.dates.created;
    facts.added = read.dates.added;
    // Linux has no dataless files: every regular file's contents are local.
    facts.isDataless = false;
    return facts;
}

}  // namespace tesset
