#pragma once
#include "core/git/git_client.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace tesset {

// What a scan asks git about a repository, read from the repository's own files without starting
// git: its index, its ignore files and its last commit. It reads the plain layout only (a ".git"
// folder owned by this user, no includes, extensions, sparse or split index, replacement objects
// or ignore patterns with character classes or escapes); anything else gives no answer and the
// caller asks git. An answer, when given, is the one git gives. Never throws.
class RepoOnDisk {
public:
    // Absent when `top` (a repository's top folder) has a layout that is not read here.
    static std::shared_ptr<const RepoOnDisk> open(const std::filesystem::path& top);

    // Index entries at or below `relative` (every stage counts, as "ls-files" lists them).
    std::optional<int> trackedCount(const std::string& relative) const;
    // Whether status shows the folder `relative` (holding no tracked file) as ignored.
    std::optional<IgnoreStatus> ignoreStatus(const std::string& relative) const;
    // The committer time of the commit HEAD names, in seconds since 1970.
    std::optional<int64_t> headCommitTime() const;

    struct Pattern;
    struct State;

private:
    std::optional<int64_t> readHeadCommitTime() const;
    explicit RepoOnDisk(std::shared_ptr<const State> state) : state_(std::move(state)) {}
    std::shared_ptr<const State> state_;
};

}  // namespace tesset
