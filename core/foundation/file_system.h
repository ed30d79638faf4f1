#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace tesset::FileSystem {

// The lstat record of a path (a final link is not followed); absent when lstat fails.
std::optional<struct stat> status(const std::filesystem::path& url);
// Whether the look (platform/look.h) finds an entry at this path: a link counts as itself, even a
// dangling one. A look that failed reads as no entry, so this is for hints only; whatever decides a
// record asks platform::lookAt and keeps the record while the answer is unknown.
bool hasEntry(const std::filesystem::path& url);
// Whether a folder is at this path itself (a link to one is not).
bool isFolder(const std::filesystem::path& url);
// A folder's entry names, hidden ones included, sorted by plain byte order; empty when it can't be read.
std::vector<std::string> childNames(const std::filesystem::path& folder);
// The same, with `error` the errno of a listing that failed (0 when the whole folder was listed):
// a folder that couldn't be listed is not an empty one.
std::vector<std::string> childNames(const std::filesystem::path& folder, int& error);
// The same entries as paths inside the folder, in the same order.
std::vector<std::filesystem::path> children(const std::filesystem::path& folder);

}  // namespace tesset::FileSystem
