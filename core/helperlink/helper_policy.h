#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

// What the helper accepts before it moves a system startup item out of the way or back.
namespace tesset::HelperPolicy {

// The two system-wide startup folders, daemons first.
const std::vector<std::string>& startupFolders();
inline constexpr std::string_view holdingFolder = "/Library/Application Support/Tesset/Holding";

// Absolute, no empty, "." or ".." component, no trailing slash: the path names what it seems to.
bool isWrittenOutInFull(std::string_view path);
// The path without its last component.
std::string folderOf(std::string_view path);
// The text after the last dot of the last component; empty when there is none.
std::string extensionOf(std::string_view path);

// The first reason not to turn off the item at `path` (`info` from lstat, `label` from the file),
// or absent. `folders` stand in for the startup folders.
std::optional<std::string> turnOffProblem(const std::string& path, const std::optional<struct stat>& info,
                                          const std::optional<std::string>& label,
                                          const std::vector<std::string>& folders = startupFolders());
// The first reason not to move `held` back to `original`, or absent; `holding` is the holding
// folder of the store that asks.
std::optional<std::string> restoreProblem(const std::string& held, const std::string& original,
                                          const std::optional<struct stat>& heldInfo, bool originalExists,
                                          const std::string& holding = std::string(holdingFolder),
                                          const std::vector<std::string>& folders = startupFolders());

}  // namespace tesset::HelperPolicy
