#pragma once
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

// The startup disk's data volume and the top-level folders on it that belong to no user.
namespace tesset::DataVolume {

const std::filesystem::path& root();
// Lower-case names of top-level folders other places already account for.
const std::set<std::string>& accountedNames();
const std::vector<std::filesystem::path>& usualSharedFolders();

// The usual folders (or `usual`) and root/System, then the non-empty extra folders of root/usr
// (but local) and of root itself, sorted by path; only real folders (not links) are kept.
std::vector<std::filesystem::path> sharedFolders(const std::filesystem::path& root,
                                                 const std::optional<std::vector<std::filesystem::path>>& usual =
                                                     std::nullopt);

}  // namespace tesset::DataVolume
