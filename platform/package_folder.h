#pragma once
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <sys/stat.h>

namespace tesset::platform {

// Stand-in for the is-package resource value: Linux keeps no package bit, so a folder counts as a
// package when its lower-cased extension is one of the folder types the system treats as one item.
// Absent when the item's status can't be read; false for anything that is not a folder (a link too).
std::optional<bool> isPackage(const std::filesystem::path& path);
// The same for an item whose lstat the caller has just read.
bool isPackage(const std::filesystem::path& path, const struct stat& status);
// The same for the entry `name` of a folder, its lstat just read.
bool isPackageNamed(std::string_view name, const struct stat& status);

const std::set<std::string>& packageFolderExtensions();

}  // namespace tesset::platform
