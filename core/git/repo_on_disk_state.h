#pragma once
#include "core/foundation/once.h"
#include "core/git/git_index.h"
#include "core/git/ignore_pattern.h"
#include "core/git/repo_on_disk.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// What RepoOnDisk read of a repository (repo_on_disk.cpp), shared with its look for untracked files.
namespace tesset {

struct RepoOnDisk::State {
    std::filesystem::path top;
    std::filesystem::path gitDir;
    bool ignoreCase = false;
    std::vector<IgnorePattern> outside;  // the global ignore file, then info/exclude
    GitIndex index;
    mutable std::mutex lock;
    mutable std::map<std::string, std::optional<std::vector<IgnorePattern>>> ignoreFiles;  // by folder below the top
    // Read once, as git's "log -1" and "status" are asked once per repository and scan.
    mutable Once tipsRead;
    mutable std::optional<int64_t> tipTime;
    std::optional<int64_t> indexTime;  // the index file's modification time
    mutable Once timesRead;
    mutable std::optional<TrackedTimes> times;
    mutable Once headCompared;
    mutable bool headMatched = false;
    mutable Once untrackedRead;
    mutable std::optional<std::optional<int64_t>> untracked;

    // Appends the patterns of the ignore file in `folder` (below the top, "" for the top), read once;
    // false when it can't be read here.
    bool addIgnoreFile(const std::string& folder, std::vector<const IgnorePattern*>& patterns) const;
};

}  // namespace tesset
