#pragma once
#include "core/git/discovered_repo.h"

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace tesset {

class ProtectionPolicy;

// Finds the git repositories under the project folders: never follows links, stops at every ".git"
// entry, never enters dependency or build folders or protected places. Never throws.
namespace RepoDiscovery {
// Folder names never entered (compared exactly).
const std::set<std::string>& skippedNames();

// Each repository once, sorted by path. Entries down to level `maxDepth` below a root are looked at,
// so the deepest repository found lies at level `maxDepth` - 1.
std::vector<DiscoveredRepo> find(const std::vector<std::filesystem::path>& roots, const ProtectionPolicy& policy,
                                 int maxDepth);
// The roots, unchanged, that are existing folders this process is not permitted to read.
std::vector<std::filesystem::path> notAllowed(const std::vector<std::filesystem::path>& roots);
// Whether the folder open at `fd` (or at `folder`) is a git folder: it holds "HEAD" beside the folders
// "objects" and "refs", as a bare repository does whatever its name (and every ".git" folder).
bool isGitFolder(int fd);
bool isGitFolder(const std::filesystem::path& folder);
}  // namespace RepoDiscovery

namespace ProjectFolderFinder {
const std::set<std::string>& ignoredNames();
// Folders directly inside `home`, sorted by name, that hold at least one repository within `maxDepth`.
std::vector<std::filesystem::path> suggestions(const std::filesystem::path& home, const ProtectionPolicy& policy,
                                               int maxDepth);
}  // namespace ProjectFolderFinder

}  // namespace tesset
