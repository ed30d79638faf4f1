#pragma once
#include "core/git/git_client.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tesset {

// What a scan asks git about a repository, read from the repository's own files without starting
// git: its index, its ignore files, its branch tips and the times of its tracked files. It reads the plain layout only (a ".git"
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
    // The committer time of the newest commit HEAD or a local branch names, in seconds since 1970.
    std::optional<int64_t> newestTipTime() const;

    // Modification times (seconds since 1970) of the work tree's tracked files: the newest among
    // those whose time or size differs from their index entry (changed since they were staged, or
    // merely touched; a file gone counts with its folder's time, see `pathTime`), and the newest among
    // those that match it (unchanged, or staged and not yet committed: only git can tell those apart),
    // the index's own time among them (a removal staged leaves no entry to look at). Absent when the
    // work tree is too large to look at.
    // `racy`: a file matches its entry but is no older than the index, so git reads it again to tell.
    struct TrackedTimes {
        std::optional<int64_t> newestDiffering;
        std::optional<int64_t> newestMatching;
        bool racy = false;
    };
    std::optional<TrackedTimes> trackedTimes() const;
    // The modification time of the newest entry that status lists as untracked (each file not
    // tracked or ignored, a nested repository as its folder), as "status --untracked-files=all" finds
    // them; an inner none when there is none. Absent when the work tree can't be read here with
    // certainty (a pattern or a name not read here, a folder that can't be listed, too many entries).
    std::optional<std::optional<int64_t>> newestUntrackedTime() const;
    // Whether the index holds exactly the tree of the commit HEAD names, so nothing is staged; false
    // when that can't be told here.
    bool indexMatchesHead() const;
    // The submodules the index records (its gitlinks), each once.
    std::vector<std::string> submodules() const;

    // The modification time of the path `relative` below the folder open at `top`, not following a
    // final link; for a path that is gone, that of the nearest folder above it that is still there,
    // which changed when it went. Absent when that can't be told.
    static std::optional<int64_t> pathTime(int top, const std::string& relative);

    struct State;

private:
    std::optional<TrackedTimes> readTrackedTimes() const;
    std::optional<std::optional<int64_t>> readUntrackedTime() const;
    explicit RepoOnDisk(std::shared_ptr<const State> state) : state_(std::move(state)) {}
    std::shared_ptr<const State> state_;
};

}  // namespace tesset
