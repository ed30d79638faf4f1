#pragma once
#include "core/foundation/iso_date.h"
#include "core/git/discovered_repo.h"
#include "core/git/git_client.h"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tesset {

// One worktree of a repository and the work in it that exists only here.
struct WorktreeWork {
    std::string path;
    std::optional<std::string> branch;
    bool isDetached = false;
    std::optional<int> uncommittedCount;  // absent for a prunable worktree or when git gave no answer
    int localOnlyCommits = 0;             // detached HEAD only

    bool operator==(const WorktreeWork&) const = default;
};

// What a repository holds that exists nowhere but on this Mac.
struct RepoWork {
    std::filesystem::path root;
    bool hasRemote = false;
    bool holdsBranches = true;  // a local branch holds commits; without one, no remote loses nothing
    bool isToolsCopy = false;   // a copy a developer tool keeps of someone else's repository (ToolCopies)
    int unpushedCount = 0;
    std::vector<CommitSummary> unpushed;  // newest first, at most 50
    std::vector<BranchCommits> branches;  // at most 20 commits each
    std::vector<WorktreeWork> worktrees;
    int stashCount = 0;
    std::optional<Date> lastCommit;
    std::vector<std::string> problems;

    RepoWork() = default;
    explicit RepoWork(std::filesystem::path root) : root(std::move(root)) {}

    std::string id() const;
    std::string name() const;
    int uncommittedTotal() const;
    // Work git named: branches without a remote, unpushed or uncommitted work, stashes, commits on no
    // branch. A tool's own copy holds none.
    bool showsWork() const;
    // Its branches hold commits that no remote could have.
    bool lacksRemoteForItsWork() const { return !hasRemote && holdsBranches && !isToolsCopy; }
    // Git failed on some question, so the record cannot say "nothing here".
    bool couldNotCheck() const { return !problems.empty(); }
    // A repository the engine cannot vouch for (no remote, or git could not say) counts as holding unique work.
    bool needsAttention() const { return showsWork() || (couldNotCheck() && !isToolsCopy); }

    bool operator==(const RepoWork&) const = default;
};

void to_json(nlohmann::json& j, const WorktreeWork& w);
void from_json(const nlohmann::json& j, WorktreeWork& w);
void to_json(nlohmann::json& j, const RepoWork& r);
void from_json(const nlohmann::json& j, RepoWork& r);

namespace OnlyOnThisMac {
inline constexpr int unpushedLimit = 50;
inline constexpr int perBranchLimit = 20;

// One record per repository that is not a linked worktree, in the given order; four at a time.
// A mirror's branches are its remote's; a tool's bare copy is not asked about, and a Cargo checkout
// still at the revision it is named after counts Cargo's marker as no change.
// A repository's checked-out submodules count for it: their unpushed commits, stashes, changes and
// problems are added to its record. Every question git cannot answer adds a problem.
std::vector<RepoWork> report(const std::vector<DiscoveredRepo>& repos, const GitClient& git);
RepoWork report(const DiscoveredRepo& repo, const GitClient& git);
// The same record without what only shows the work to the user, for a check that only decides
// (`needsAttention`, `showsWork`): the last commit, the unpushed commits and the branches they lie
// on are not listed, their count is. Once an answer settles that work exists here (branches that
// hold commits and no remote), nothing more is asked.
RepoWork verdict(const DiscoveredRepo& repo, const GitClient& git);

// The repositories a folder holds: the folder itself and every folder below it with a ".git" entry
// or that is a bare repository (a git folder of any other name), sorted by path. Links are not
// followed; git folders and other volumes are not entered.
struct ReposInside {
    std::vector<DiscoveredRepo> repos;
    // false when the deadline passed, or a folder couldn't be entered, before every folder was read
    bool complete = true;
};
ReposInside reposInside(const std::filesystem::path& folder,
                        std::optional<std::chrono::system_clock::time_point> deadline);
}  // namespace OnlyOnThisMac

}  // namespace tesset
