/*
 * Checks what a git repository holds that no remote has, using real git in a temp folder. Each
 * test builds repositories through GitSandbox, passes them with the sandbox's GitClient to
 * OnlyOnThisMac, and compares the RepoWork that comes back with the commits, stashes and edits it
 * made itself. WithSubmodule gives two tests the same superproject to start from. The tests hold
 * one rule throughout: a question git fails to answer must end as "needs attention" and not as
 * clean. The sandbox has to be built before the first git call, because its constructor sets the
 * environment that git runs in.
 */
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
    // A recursive copy takes .git along, with its origin and remote-tracking branch, so each copy
    // counts as pushed without a remote of its own.
    for (std::string name : {"d", "c"}) {
        std::filesystem::copy(first, box.dir / name, std::filesystem::copy_options::recursive);
        repos.push_back({box.dir / name, false});
    }
    auto local = box.repo("local");
    box.commits(local, 2);
    // Going in at index 1 makes the input e, local, d, c, linked, gone. With the linked worktree
    // dropped, five entries remain, so "gone" moves from index 5 to 4 in the report.
    repos.insert(repos.begin() + 1, {local, false});
    // No folder of this name exists: the flag alone has to keep the entry out, or the report would
    // hold a sixth repository.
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
    // The README commit from repo() plus the two empty ones from commits() make 3.
    EXPECT_EQ(report[1].unpushedCount, 3);
    EXPECT_TRUE(report[1].needsAttention());

    // Git cannot answer at all: the repository is treated as holding unique work.
    const RepoWork& unknown = report[4];
    EXPECT_FALSE(unknown.hasRemote);
    // A zero here means nothing was counted, not that all is pushed. Only the recorded problem
    // tells the two apart, which is why needsAttention() must look at the problems as well as the
    // counts.
    EXPECT_EQ(unknown.unpushedCount, 0);
    EXPECT_TRUE(unknown.worktrees.empty());
    EXPECT_EQ(unknown.problems.front(), "Couldn't list remotes.");
    EXPECT_TRUE(unknown.couldNotCheck());
    EXPECT_TRUE(unknown.needsAttention());

    // The vector type is written out to choose the overload that returns a list, as a single
    // DiscoveredRepo gives one RepoWork. This repository has unpushed commits, so an empty result
    // can come only from the linked flag.
    EXPECT_TRUE(OnlyOnThisMac::report(std::vector<DiscoveredRepo>{{local, true}}, box.client).empty());
}

TEST(OnlyOnThisMac, LimitsWorktreesAndStash) {
    GitSandbox box("only");
    auto repo = box.repo("r");
    box.withRemote(repo);
    // These land on main after the push, so origin/main stays at the first commit and main is
    // exactly 60 ahead. They are empty, so moving the branch under the checked-out files leaves
    // the status clean.
    box.commits(repo, 60);

    auto detached = box.dir / "detached";
    // Starting at origin/main rather than main keeps the 60 commits out of this worktree's
    // history, so its own count is just the two made next on the detached HEAD.
    box.git(repo, {"worktree", "add", "-q", "--detach", detached.string(), "origin/main"});
    box.commits(detached, 2, "d");
    auto gone = box.dir / "gone";
    box.git(repo, {"worktree", "add", "-q", "-b", "side", gone.string(), "origin/main"});
    // Deleting the folder directly leaves git's record of the worktree in place, so it is still
    // listed although its files can't be examined.
    std::filesystem::remove_all(gone);
    testing::writeText(repo / "README", "edited\n");
    // Stashing puts README back as committed. The untracked file written next is therefore the
    // only uncommitted change, and the edit counts once, as a stash.
    box.git(repo, {"stash", "-q"});
    testing::writeText(repo / "new.txt", "x");

    RepoWork work = OnlyOnThisMac::report(DiscoveredRepo{repo, false}, box.client);
    EXPECT_TRUE(work.hasRemote);
    EXPECT_EQ(work.unpushedCount, 60);
    // The count stays exact while the lists are cut: 50 of 60 commits for the repository and 20 of
    // 60 for the branch. The newest comes first, so c59 leads and the oldest fall off.
    ASSERT_EQ(work.unpushed.size(), 50u);
    EXPECT_EQ(work.unpushed[0].subject, "c59");
    // "side" has no entry because it still points at origin/main. The two detached commits belong
    // to no branch and are counted with their worktree, so they don't raise the 60 either.
    ASSERT_EQ(work.branches.size(), 1u);
    EXPECT_EQ(work.branches[0].branch, "main");
    EXPECT_EQ(work.branches[0].total, 60);
    EXPECT_EQ(work.branches[0].commits.size(), 20u);
    EXPECT_EQ(work.stashCount, 1);

    ASSERT_EQ(work.worktrees.size(), 3u);
    // Finding rows by path keeps the test independent of their order. A fatal assertion can't be
    // used in a lambda that returns a value, so a missing row records a failure and gives back an
    // empty one.
    auto entry = [&](const std::filesystem::path& path) {
        for (const WorktreeWork& w : work.worktrees)
            if (w.path == path.string()) return w;
        ADD_FAILURE() << "no worktree " << path;
        return WorktreeWork{};
    };
    // The last two values are uncommitted changes and commits held by a detached HEAD. This row
    // shows 0 for the latter although main is 60 ahead, because those are counted under the
    // branch.
    EXPECT_EQ(entry(repo), (WorktreeWork{repo.string(), "main", false, 1, 0}));
    EXPECT_EQ(entry(detached), (WorktreeWork{detached.string(), std::nullopt, true, 0, 2}));
    EXPECT_EQ(entry(gone), (WorktreeWork{gone.string(), "side", false, std::nullopt, 0}));
    // The deleted worktree's count is unknown rather than zero and adds nothing: 1 + 0 + unknown
    // gives 1. Its absence isn't recorded as a problem either.
    EXPECT_EQ(work.uncommittedTotal(), 1);
    EXPECT_TRUE(work.problems.empty());
}

// The verdict decides as the whole report does, for every kind of work, and lists none of it.
TEST(OnlyOnThisMac, AVerdictDecidesAsTheReportWithoutListing) {
    GitSandbox box("verdict");
    auto clean = box.repo("clean");
    box.withRemote(clean);
    auto local = box.repo("local");
    box.commits(local, 2);
    auto ahead = box.repo("ahead");
    box.withRemote(ahead);
    box.commits(ahead, 3);
    // A second branch on the same tip: the three commits are now reachable from both main and
    // "idea", and the report lists each branch.
    box.git(ahead, {"branch", "idea"});
    auto stashed = box.repo("stashed");
    box.withRemote(stashed);
    testing::writeText(stashed / "README", "edited\n");
    box.git(stashed, {"stash", "-q"});
    auto changed = box.repo("changed");
    box.withRemote(changed);
    testing::writeText(changed / "new.txt", "x");

    // Holds every kind of work at once: two commits without a remote, a stash and an untracked
    // file. The recorded run below uses it to show that the first finding is enough.
    auto unpushedEverywhere = box.repo("unpushed-everywhere");
    box.commits(unpushedEverywhere, 1);
    testing::writeText(unpushedEverywhere / "README", "edited\n");
    box.git(unpushedEverywhere, {"stash", "-q"});
    testing::writeText(unpushedEverywhere / "new.txt", "x");

    for (const auto& root : {clean, local, ahead, stashed, changed, unpushedEverywhere}) {
        SCOPED_TRACE(root.filename().string());
        const RepoWork full = OnlyOnThisMac::report(DiscoveredRepo{root, false}, box.client);
        const RepoWork decided = OnlyOnThisMac::verdict(DiscoveredRepo{root, false}, box.client);
        EXPECT_EQ(decided.needsAttention(), full.needsAttention());
        EXPECT_EQ(decided.showsWork(), full.showsWork());
        EXPECT_EQ(decided.hasRemote, full.hasRemote);
        EXPECT_EQ(decided.holdsBranches, full.holdsBranches);
        EXPECT_TRUE(decided.unpushed.empty());
        EXPECT_TRUE(decided.branches.empty());
        EXPECT_FALSE(decided.lastCommit);
        // Branches holding commits with no remote settle it: nothing more is asked then.
        if (full.lacksRemoteForItsWork()) continue;
        // Only repositories that get past the early exit are compared here. For the others the
        // verdict may stop before it has counted stashes or changes, so its numbers needn't match
        // the report's.
        EXPECT_EQ(decided.unpushedCount, full.unpushedCount);
        EXPECT_EQ(decided.stashCount, full.stashCount);
        EXPECT_EQ(decided.worktrees, full.worktrees);
        EXPECT_EQ(decided.problems, full.problems);
    }
    auto recording = std::make_shared<testing::RecordingRunner>();
    const GitClient counted = GitClient("/usr/bin/git", recording, 30).forOneScan();
    // One run in total means the stash and the untracked file were not asked about once the
    // branches had settled the answer.
    EXPECT_TRUE(OnlyOnThisMac::verdict(DiscoveredRepo{unpushedEverywhere, false}, counted).showsWork());
    EXPECT_EQ(recording->total(), 1);  // its branches' commits; its configuration is read from its files
    EXPECT_FALSE(OnlyOnThisMac::verdict(DiscoveredRepo{clean, false}, box.client).needsAttention());
    EXPECT_EQ(OnlyOnThisMac::report(DiscoveredRepo{ahead, false}, box.client).branches.size(), 2u);
}

// A superproject with one submodule "libs/lib", both pushed and clean.
struct WithSubmodule {
    GitSandbox box{"only"};
    std::filesystem::path app;
    std::filesystem::path sub;

    WithSubmodule() {
        auto lib = box.repo("lib");
        auto origin = box.withRemote(lib);
        app = box.repo("app");
        box.withRemote(app);
        // Git refuses to clone a submodule from a local path by default, so the file protocol is
        // allowed for this one command. Using the bare origin gives the submodule a remote that
        // already holds its commit.
        box.git(app, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", origin.string(), "libs/lib"});
        // Adding a submodule stages .gitmodules and the link. Without this commit the superproject
        // would have uncommitted changes, and without the push it would be one commit ahead, so
        // the fixture wouldn't start clean.
        box.git(app, {"commit", "-q", "-m", "add lib"});
        box.git(app, {"push", "-q", "origin", "HEAD"});
        sub = app / "libs/lib";
    }
    RepoWork report() const { return OnlyOnThisMac::report(DiscoveredRepo{app, false}, box.client); }
};

TEST(OnlyOnThisMac, SubmoduleWorkCountsForTheSuperproject) {
    WithSubmodule fixture;
    RepoWork clean = fixture.report();
    EXPECT_TRUE(clean.problems.empty());
    EXPECT_FALSE(clean.needsAttention());

    // A commit on the submodule's own detached HEAD, a branch with one more, and a stash: none of it
    // is on any remote, and the superproject's own questions see none of the stash.
    const auto& box = fixture.box;
    box.git(fixture.sub, {"checkout", "-q", "--detach"});
    box.git(fixture.sub, {"commit", "-q", "--allow-empty", "-m", "local"});
    box.git(fixture.sub, {"branch", "topic"});
    testing::writeText(fixture.sub / "README", "edited\n");
    box.git(fixture.sub, {"stash", "-q"});
    box.git(fixture.sub, {"checkout", "-q", "-b", "side"});
    box.git(fixture.sub, {"commit", "-q", "--allow-empty", "-m", "on side"});
    // Leaves HEAD detached on topic's commit, one past the remote. Staying on "side" would give a
    // worktree on a branch, with no detached commits to count.
    box.git(fixture.sub, {"checkout", "-q", "--detach", "topic"});

    RepoWork work = fixture.report();
    // The streamed message is evaluated only when the expectation fails, so front() isn't called
    // on an empty list.
    EXPECT_TRUE(work.problems.empty()) << work.problems.front();
    EXPECT_EQ(work.stashCount, 1);
    EXPECT_EQ(work.unpushedCount, 2);  // topic's commit, and side's two (one shared with topic)
    // The totals of 2 and 1 add up to more than the count of 2, because the shared commit is
    // listed under both branches but counted once.
    ASSERT_EQ(work.branches.size(), 2u);
    EXPECT_EQ(work.branches[0].branch, "side in libs/lib");
    EXPECT_EQ(work.branches[0].total, 2);
    EXPECT_EQ(work.branches[1].branch, "topic in libs/lib");
    bool seen = false;
    for (const WorktreeWork& w : work.worktrees) {
        if (w.path != fixture.sub.string()) continue;
        seen = true;
        EXPECT_TRUE(w.isDetached);
        EXPECT_EQ(w.localOnlyCommits, 1);
    }
    // Without this the loop would pass unnoticed if the submodule had no row at all.
    EXPECT_TRUE(seen);
    EXPECT_TRUE(work.needsAttention());
}

TEST(OnlyOnThisMac, AnyGitFailureIsCouldNotCheck) {
    WithSubmodule fixture;
    // A corrupt index in the submodule: status fails there, and that must not read as clean.
    auto index = fixture.app / ".git/modules/libs/lib/index";
    ASSERT_TRUE(std::filesystem::exists(index));
    testing::writeText(index, "not an index at all, just bytes\n");
    RepoWork work = fixture.report();
    // No work was found, yet the answer isn't "clean": couldNotCheck() alone is enough to make the
    // repository need attention.
    EXPECT_FALSE(work.showsWork());
    EXPECT_TRUE(work.couldNotCheck());
    EXPECT_TRUE(work.needsAttention());
    // Captures the report by reference, so after the second report is assigned below it searches
    // the new problems.
    auto has = [&](const std::string& problem) {
        return std::find(work.problems.begin(), work.problems.end(), problem) != work.problems.end();
    };
    EXPECT_TRUE(has("In libs/lib: Couldn't read the changes in " + fixture.sub.string() + "."));
    EXPECT_TRUE(has("In libs/lib: Couldn't list the submodules of " + fixture.sub.string() + "."));

    // The superproject's own index.
    testing::writeText(fixture.app / ".git/index", "DIRC broken\n");
    work = fixture.report();
    // The superproject's own failure has no "In libs/lib:" prefix, which tells it apart from the
    // submodule's.
    EXPECT_TRUE(has("Couldn't read the changes in " + fixture.app.string() + "."));
    EXPECT_TRUE(work.needsAttention());
}

// A look finds a bare repository by what it holds, whatever its name, and enters neither it nor a
// ".git" folder; the bare one is asked of git like any other, stashes included.
TEST(OnlyOnThisMac, ALookFindsBareRepositories) {
    GitSandbox box("bare");
    const auto top = box.dir / "out";
    box.git(box.dir.path(), {"init", "-q", "--bare", (top / "backup.git").string()});
    box.git(box.dir.path(), {"init", "-q", "--bare", (top / "deep/plain").string()});
    testing::writeText(top / "backup.git/stray/.git", "gitdir: /nowhere\n");  // inside: not looked at
    box.repo("out/app");
    testing::writeText(top / "notes/HEAD", "ref: refs/heads/main\n");  // no objects or refs beside it
    // HEAD and refs without an objects folder fall short of a bare repository, so "notes" must not
    // appear among the results.
    testing::makeFolder(top / "notes/refs");
    auto roots = [](const OnlyOnThisMac::ReposInside& found) {
        std::vector<std::string> all;
        // The star marks a linked worktree, so comparing the plain paths also proves that none was
        // taken for one.
        for (const DiscoveredRepo& repo : found.repos) all.push_back(repo.root.string() + (repo.isLinkedWorktree ? "*" : ""));
        return all;
    };
    const auto found = OnlyOnThisMac::reposInside(top, std::nullopt);
    EXPECT_TRUE(found.complete);
    EXPECT_EQ(roots(found), (std::vector<std::string>{(top / "app").string(), (top / "backup.git").string(),
                                                      (top / "deep/plain").string()}));
    // A look that starts at a bare repository returns that repository itself, still without the
    // stray entry inside it.
    EXPECT_EQ(roots(OnlyOnThisMac::reposInside(top / "backup.git", std::nullopt)),
              std::vector<std::string>{(top / "backup.git").string()});

    const auto source = box.repo("source");
    // Pushing to a path sets up no remote in the bare repository, so the one commit it receives
    // counts as unpushed there.
    box.git(source, {"push", "-q", (top / "backup.git").string(), "HEAD:refs/heads/main"});
    const RepoWork work = OnlyOnThisMac::report(DiscoveredRepo{top / "backup.git", false}, box.client);
    EXPECT_TRUE(work.problems.empty()) << work.problems.front();
    EXPECT_FALSE(work.hasRemote);
    EXPECT_EQ(work.unpushedCount, 1);
    EXPECT_EQ(work.stashCount, 0);
    // A bare repository has no checked-out files, so there is no worktree row and its work shows
    // through the commit count alone.
    EXPECT_TRUE(work.worktrees.empty());
    EXPECT_TRUE(work.showsWork());
}

}  // namespace
}  // namespace tesset
