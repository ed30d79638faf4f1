#include "core/git/only_on_this_mac.h"

#include "tests/git/git_sandbox.h"

#include <gtest/gtest.h>

namespace tesset {
namespace {

using testing::GitSandbox;

TEST(OnlyOnThisMac, ReportKeepsOrderAndLeavesOutLinkedWorktrees) {
    GitSandbox box("only");
    // Pushed and clean, in several copies so the report runs more repositories than threads.
    std::vector<DiscoveredRepo> repos;
    auto first = box.repo("e");
    box.withRemote(first);
    repos.push_back({first, false});
    for (std::string name : {"d", "c"}) {
        std::filesystem::copy(first, box.dir / name, std::filesystem::copy_options::recursive);
        repos.push_back({box.dir / name, false});
    }
    auto local = box.repo("local");
    box.commits(local, 2);
    repos.insert(repos.begin() + 1, {local, false});
    repos.push_back({box.dir / "linked", true});
    auto notARepo = box.dir / "gone";
    testing::makeFolder(notARepo);
    repos.push_back({notARepo, false});

    auto report = OnlyOnThisMac::report(repos, box.client);
    ASSERT_EQ(report.size(), 5u);
    EXPECT_EQ(report[0].root, box.dir / "e");
    EXPECT_EQ(report[1].root, local);
    EXPECT_EQ(report[4].root, notARepo);

    const RepoWork& clean = report[0];
    EXPECT_TRUE(clean.hasRemote);
    EXPECT_EQ(clean.unpushedCount, 0);
    ASSERT_EQ(clean.worktrees.size(), 1u);
    EXPECT_EQ(clean.worktrees[0].uncommittedCount, 0);
    EXPECT_TRUE(clean.problems.empty());
    EXPECT_TRUE(clean.lastCommit);
    EXPECT_FALSE(clean.needsAttention());

    // No remote: every local commit is unpushed, and the repository needs attention.
    EXPECT_FALSE(report[1].hasRemote);
    EXPECT_EQ(report[1].unpushedCount, 3);
    EXPECT_TRUE(report[1].needsAttention());

    // Git cannot answer at all: the repository is treated as holding unique work.
    RepoWork unknown(notARepo);
    unknown.problems = {"Couldn't list remotes."};
    EXPECT_EQ(report[4], unknown);
    EXPECT_TRUE(report[4].needsAttention());

    EXPECT_TRUE(OnlyOnThisMac::report(std::vector<DiscoveredRepo>{{local, true}}, box.client).empty());
}

TEST(OnlyOnThisMac, LimitsWorktreesAndStash) {
    GitSandbox box("only");
    auto repo = box.repo("r");
    box.withRemote(repo);
    box.commits(repo, 60);

    auto detached = box.dir / "detached";
    box.git(repo, {"worktree", "add", "-q", "--detach", detached.string(), "origin/main"});
    box.commits(detached, 2, "d");
    auto gone = box.dir / "gone";
    box.git(repo, {"worktree", "add", "-q", "-b", "side", gone.string(), "origin/main"});
    std::filesystem::remove_all(gone);
    testing::writeText(repo / "README", "edited\n");
    box.git(repo, {"stash", "-q"});
    testing::writeText(repo / "new.txt", "x");

    RepoWork work = OnlyOnThisMac::report(DiscoveredRepo{repo, false}, box.client);
    EXPECT_TRUE(work.hasRemote);
    EXPECT_EQ(work.unpushedCount, 60);
    ASSERT_EQ(work.unpushed.size(), 50u);
    EXPECT_EQ(work.unpushed[0].subject, "c59");
    ASSERT_EQ(work.branches.size(), 1u);
    EXPECT_EQ(work.branches[0].branch, "main");
    EXPECT_EQ(work.branches[0].total, 60);
    EXPECT_EQ(work.branches[0].commits.size(), 20u);
    EXPECT_EQ(work.stashCount, 1);

    ASSERT_EQ(work.worktrees.size(), 3u);
    auto entry = [&](const std::filesystem::path& path) {
        for (const WorktreeWork& w : work.worktrees)
            if (w.path == path.string()) return w;
        ADD_FAILURE() << "no worktree " << path;
        return WorktreeWork{};
    };
    EXPECT_EQ(entry(repo), (WorktreeWork{repo.string(), "main", false, 1, 0}));
    EXPECT_EQ(entry(detached), (WorktreeWork{detached.string(), std::nullopt, true, 0, 2}));
    EXPECT_EQ(entry(gone), (WorktreeWork{gone.string(), "side", false, std::nullopt, 0}));
    EXPECT_EQ(work.uncommittedTotal(), 1);
    EXPECT_TRUE(work.problems.empty());
}

}  // namespace
}  // namespace tesset
