#pragma once
#include "core/foundation/iso_date.h"

#include <cstdint>
#include <filesystem>
#include <optional>

namespace tesset {

namespace platform {
struct StatusAndDates;
}

// The facts about one regular file that finders compare.
struct FileFacts {
    std::filesystem::path url;      // as passed to `of`
    int64_t size = 0;               // st_size
    int32_t device = 0;             // st_dev
    uint64_t inode = 0;             // st_ino
    double modified = 0;            // mtime: seconds + nanoseconds / 1e9 since 1970
    std::optional<Date> created;    // creation date, when known
    std::optional<Date> added;      // when the file was put in its folder, when known
    bool isDataless = false;        // a cloud placeholder without local contents

    bool operator==(const FileFacts&) const = default;

    // Facts of a regular file (a final link is not followed); absent for anything else.
    static std::optional<FileFacts> of(const std::filesystem::path& url);
    // The same from a status already read (of `url`, or of a name in a folder held open).
    static std::optional<FileFacts> from(std::filesystem::path url, const platform::StatusAndDates& read);
};

}  // namespace tesset
