#pragma once
#include <cstddef>
#include <optional>
#include <string>

namespace tesset {

// Reads and edits the per-user crontabs as root.
struct CronTabStore {
    std::string folder;         // the crontab folder
    std::string holdingFolder;  // where turned-off lines are kept

    // The most of a crontab or held-line file that is ever read.
    static constexpr size_t readLimit = 262144;

    struct Plain {
        std::string bytes;                   // at most `readLimit`; a longer file is cut
        std::optional<std::string> failure;  // the system's message when the read failed (bytes empty)
        bool operator==(const Plain&) const = default;
    };
    // A plain file's first bytes, read without following a final link and without blocking; absent
    // when the path can't be opened or is no plain file.
    static std::optional<Plain> readPlain(const std::string& path);
};

}  // namespace tesset
