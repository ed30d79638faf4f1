#include "core/git/only_on_this_mac.h"

#include "core/foundation/file_url.h"
#include "core/foundation/locked_box.h"
#include "core/foundation/parallel_work.h"
#include "core/foundation/paths.h"

#include <nlohmann/json.hpp>

namespace tesset {

std::string RepoWork::id() const { return root.string(); }

std::string RepoWork::name() const { return Paths::lastComponent(root.string()); }

int RepoWork::uncommittedTotal() const {
    int total = 0;
    for (const WorktreeWork& w : worktrees) total += w.uncommittedCount.value_or(0);
    return total;
}

bool RepoWork::needsAttention() const {
    if (!hasRemote || unpushedCount > 0 || uncommittedTotal() > 0 || stashCount > 0) return true;
    for (const WorktreeWork& w : worktrees)
        if (w.localOnlyCommits >= 1) return true;
    return false;
}

void to_json(nlohmann::json& j, const WorktreeWork& w) {
    j = nlohmann::json{{"path", w.path}, {"isDetached", w.isDetached}, {"localOnlyCommits", w.localOnlyCommits}};
    if (w.branch) j["branch"] = *w.branch;
    if (w.uncommittedCount) j["uncommittedCount"] = *w.uncommittedCount;
}

void from_json(const nlohmann::json& j, WorktreeWork& w) {
    w.path = j.at("path").get<std::string>();
    w.branch = j.contains("branch") ? std::optional(j.at("branch").get<std::string>()) : std::nullopt;
    w.isDetached = j.at("isDetached").get<bool>();
    w.uncommittedCount =
        j.contains("uncommittedCount") ? std::optional(j.at("uncommittedCount").get<int>()) : std::nullopt;
    w.localOnlyCommits = j.at("localOnlyCommits").get<int>();
}

void to_json(nlohmann::json& j, const RepoWork& r) {
    j = nlohmann::json{{"root", FileURL::string(r.root, true)},
                       {"hasRemote", r.hasRemote},
                       {"unpushedCount", r.unpushedCount},
                       {"unpushed", r.unpushed},
                       {"branches", r.branches},
                       {"worktrees", r.worktrees},
                       {"stashCount", r.stashCount},
                       {"problems", r.problems}};
    if (r.lastCommit) j["lastCommit"] = IsoDate::format(*r.lastCommit);
}

void from_json(const nlohmann::json& j, RepoWork& r) {
    auto url = FileURL::parse(j.at("root").get<std::string>());
    if (!url) throw nlohmann::json::type_error::create(302, "root is not a file URL", &j);
    r.root = url->path;
    r.hasRemote = j.at("hasRemote").get<bool>();
    r.unpushedCount = j.at("unpushedCount").get<int>();
    r.unpushed = j.at("unpushed").get<std::vector<CommitSummary>>();
    r.branches = j.at("branches").get<std::vector<BranchCommits>>();
    r.worktrees = j.at("worktrees").get<std::vector<WorktreeWork>>();
    r.stashCount = j.at("stashCount").get<int>();
    r.lastCommit = std::nullopt;
    if (j.contains("lastCommit")) {
        auto date = IsoDate::parse(j.at("lastCommit").get<std::string>());
        if (!date) throw nlohmann::json::type_error::create(302, "lastCommit is not a date", &j);
        r.lastCommit = date;
    }
    r.problems = j.at("problems").get<std::vector<std::string>>();
}

namespace OnlyOnThisMac {

RepoWork report(const DiscoveredRepo& repo, const GitClient& git) {
    const std::filesystem::path& root = repo.root;
    RepoWork work(root);
    if (auto remotes = git.remotes(root))
        work.hasRemote = !remotes->empty();
    else
        work.problems.push_back("Couldn't list remotes.");
    work.unpushedCount = git.unpushedCommitCount(root).value_or(0);
    work.unpushed = git.unpushedCommits(root, unpushedLimit).value_or(std::vector<CommitSummary>{});
    if (work.unpushedCount > 0) {
        if (auto branches = git.unpushedByBranch(root, perBranchLimit))
            work.branches = std::move(*branches);
        else
            work.problems.push_back("Couldn't list unpushed commits by branch.");
    }
    work.stashCount = git.stashCount(root).value_or(0);
    work.lastCommit = git.lastCommitDate(root);
    for (const Worktree& w : git.worktrees(root).value_or(std::vector<Worktree>{})) {
        if (w.isBare) continue;
        WorktreeWork entry;
        entry.path = w.path.string();
        entry.branch = w.branch;
        entry.isDetached = w.isDetached;
        if (w.isDetached && w.head) entry.localOnlyCommits = git.localOnlyCommitCount(*w.head, root).value_or(0);
        if (!w.isPrunable) entry.uncommittedCount = git.uncommittedCount(w.path);
        work.worktrees.push_back(std::move(entry));
    }
    return work;
}

std::vector<RepoWork> report(const std::vector<DiscoveredRepo>& repos, const GitClient& git) {
    std::vector<const DiscoveredRepo*> kept;
    for (const DiscoveredRepo& repo : repos)
        if (!repo.isLinkedWorktree) kept.push_back(&repo);
    LockedBox<std::vector<std::optional<RepoWork>>> slots(std::vector<std::optional<RepoWork>>(kept.size()));
    ParallelWork::run(static_cast<int>(kept.size()), 4, [&](int i) {
        RepoWork work = report(*kept[i], git);
        slots.withLock([&](auto& all) { all[i] = std::move(work); });
    });
    std::vector<RepoWork> records;
    slots.withLock([&](auto& all) {
        for (auto& slot : all)
            if (slot) records.push_back(std::move(*slot));
    });
    return records;
}

}  // namespace OnlyOnThisMac

}  // namespace tesset
