#pragma once
#include <chrono>
#include <filesystem>
#include <optional>
#include <sys/stat.h>

namespace tesset::platform {

// The creation and added-to-folder dates of a path, read without following a final link.
// Linux keeps no added-to-folder date; the status-change time stands in for it, because a
// rename into a folder updates it.
struct FileDates {
    std::optional<std::chrono::sys_seconds> created;  // birth time, when the file system records it
    std::optional<std::chrono::sys_seconds> added;
};

// Absent when the path's status cannot be read.
std::optional<FileDates> fileDates(const std::filesystem::path& path);

// The status a statx call filled, as lstat gives it.
struct stat statusOf(const struct statx& sx);

// The status and the dates from one call, for callers that need both of many files.
struct StatusAndDates {
    struct stat status {};
    FileDates dates;
};
std::optional<StatusAndDates> statusAndDates(const std::filesystem::path& path);
// The same of `name` in the open folder `folder`, a final link not followed: callers that hold the
// folder open skip resolving its path again.
std::optional<StatusAndDates> statusAndDatesAt(int folder, const char* name);

}  // namespace tesset::platform
