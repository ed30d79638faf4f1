#pragma once
#include <filesystem>
#include <functional>

namespace tesset::FolderWalk {

// Visits every real folder below `root` depth first, parents before children, names in byte order.
// Links are never followed and never visited; a folder is opened relative to its parent with
// O_NOFOLLOW, so a link planted during the walk is not entered. `visit` gets the folder's path and
// its depth (1 for the root's own children) and answers whether to go inside. Unreadable folders
// are passed over.
void folders(const std::filesystem::path& root, const std::function<bool(const std::filesystem::path&, int)>& visit);

}  // namespace tesset::FolderWalk
