/*
 * Checks that a recorded state of a repository notices real changes and stays quiet about the
 * rest. Each test builds a repository with real git, takes a RepoSnapshot with
 * RepoBaseline::capture, changes something, captures again and compares the exact messages from
 * differences(). The later snapshot is the one asked, with the earlier one and a limit on the
 * number of messages as arguments. A capture that git can't complete must throw BaselineError
 * instead of returning a partial snapshot.
 */
#include "core/git/repo_baseline.h"

#include "tests/git/git_sandbox.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>

#include <sys/stat.h>

namespace tesset {
namespace {

namespace fs = std::filesystem;
using testing::GitSandbox;
using testing::makeFile;
using testing::writeText;

// A repository with tracked and untracked files, a link, a credential-named file and an ignored
// dependency folder.
fs::path project(const GitSandbox& box) {
    auto repo = box.repo("r");
    // Written before "add -A", so the dependency folder stays out of the commit and out of the
    // snapshot.
    writeText(repo / ".gitignore", "node_modules/\n");
    makeFile(repo / "src/main.c", 10);
    writeText(repo / "config.txt", "one");
    testing::makeSymlink("config.txt", repo / "current");
    writeText(repo / ".env", "TOKEN=1");
    makeFile(repo / "node_modules/dep/index.js", 100);
    box.git(repo, {"add", "-A"});
    box.git(repo, {"commit", "-q", "-m", "project"});
    writeText(repo / "notes.txt", "untracked");
    return repo;
}

TEST(RepoBaselineReal, UnchangedAndIgnoredMovesShowNothing) {
    GitSandbox box("base");
    auto repo = project(box);
    RepoSnapshot before = RepoBaseline::capture(repo, box.client);
    EXPECT_EQ(before.repo, repo.string());
    ASSERT_EQ(before.worktrees.size(), 1u);
    const WorktreeSnapshot& w = before.worktrees[0];
    EXPECT_EQ(w.head.size(), 40u);
    EXPECT_EQ(w.status, std::vector<std::string>{"?? notes.txt"});
    // A link is recorded by the target it names and isn't followed, so pointing it elsewhere shows
    // as a change even if no file's contents differ.
    EXPECT_EQ(w.files.at("current"), "link:config.txt");
    EXPECT_TRUE(w.files.at(".env").starts_with("meta:"));
    EXPECT_FALSE(w.files.contains("node_modules/dep/index.js"));
    // README, .gitignore, src/main.c, config.txt, current, .env and the untracked notes.txt make
    // 7; the ignored index.js isn't counted.
    EXPECT_EQ(before.fileCount(), 7);

    // Two captures of an untouched repository must be equal, so a snapshot can't hold anything
    // that varies from one capture to the next, such as the time it was taken.
    EXPECT_EQ(RepoBaseline::capture(repo, box.client), before);
    fs::rename(repo / "node_modules", box.dir / "moved-away");
    RepoSnapshot after = RepoBaseline::capture(repo, box.client);
    EXPECT_TRUE(after.differences(before, 20).empty());
}

// Beside a repository "new", a linked worktree "new<LF>line": each is read as itself.
TEST(RepoBaselineReal, AWorktreeWhosePathHoldsALineFeedIsItself) {
    GitSandbox box("base");
    auto repo = project(box);
    // This neighbour makes a wrong split dangerous: cutting the linked path at its line feed gives
    // the path of a repository that exists, so the mistake would read the wrong files instead of
    // failing.
    box.repo("new");
    const fs::path linked = box.dir / "new\nline";
    box.git(repo, {"worktree", "add", "-q", "--detach", linked.string()});

    auto listed = box.client.worktrees(repo);
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 2u);
    // Git lists the main worktree first, so the linked one is at index 1.
    EXPECT_EQ((*listed)[1].path, linked);
    EXPECT_TRUE((*listed)[1].isDetached);
    RepoSnapshot before = RepoBaseline::capture(repo, box.client);
    ASSERT_EQ(before.worktrees.size(), 2u);
    EXPECT_EQ(before.worktrees[1].path, linked.string());
    EXPECT_TRUE(before.worktrees[1].files.contains("config.txt"));

    writeText(linked / "config.txt", "changed");
    const std::string shown = linked.string();
    // Both messages name the linked worktree, line feed included, and there is none for the main
    // one, although it has a config.txt too.
    EXPECT_EQ(RepoBaseline::capture(repo, box.client).differences(before, 20),
              (std::vector<std::string>{"git status changed in " + shown + ".", "config.txt changed in " + shown + "."}));
}

TEST(RepoBaselineReal, EveryKindOfChangeShows) {
    GitSandbox box("base");
    auto repo = project(box);
    const std::string p = repo.string();
    RepoSnapshot start = RepoBaseline::capture(repo, box.client);

    RepoSnapshot previous = start;
    // Moves the baseline forward after each step, so every expected list holds just the effect of
    // that step. The steps build on each other and can't be reordered without changing the lists.
    auto changeAndCompare = [&](const std::function<void()>& change) {
        change();
        RepoSnapshot now = RepoBaseline::capture(repo, box.client);
        auto messages = now.differences(previous, 20);
        previous = now;
        return messages;
    };
    using List = std::vector<std::string>;
    // Editing a tracked file: status and the file, same HEAD.
    EXPECT_EQ(changeAndCompare([&] { writeText(repo / "config.txt", "two"); }),
              (List{"git status changed in " + p + ".", "config.txt changed in " + p + "."}));
    // Editing an untracked file keeps the status the same.
    EXPECT_EQ(changeAndCompare([&] { writeText(repo / "notes.txt", "edited"); }),
              (List{"notes.txt changed in " + p + "."}));
    EXPECT_EQ(changeAndCompare([&] { writeText(repo / "added.txt", "x"); }),
              (List{"git status changed in " + p + ".", "added.txt changed in " + p + "."}));
    EXPECT_EQ(changeAndCompare([&] { fs::remove(repo / "notes.txt"); }),
              (List{"git status changed in " + p + ".", "notes.txt changed in " + p + "."}));
    // "current" is tracked, so its new target changes the git status as well as the recorded link.
    EXPECT_EQ(changeAndCompare([&] {
                  fs::remove(repo / "current");
                  testing::makeSymlink("src/main.c", repo / "current");
              }),
              (List{"git status changed in " + p + ".", "current changed in " + p + "."}));
    // Committing changes no file contents, so no file is named. The status changes because the
    // pending edits are gone from it.
    EXPECT_EQ(changeAndCompare([&] {
                  box.git(repo, {"add", "-A"});
                  box.git(repo, {"commit", "-q", "-m", "settle"});
              }),
              (List{"Branches or tags changed.", "The list of worktrees changed.", "HEAD moved in " + p + ".",
                    "git status changed in " + p + "."}));
    // No worktree was added, but git's listing gives the commit each worktree is on, so a commit
    // alone changes it. The status was clean before and stays clean.
    EXPECT_EQ(changeAndCompare([&] { box.git(repo, {"commit", "-q", "--allow-empty", "-m", "empty"}); }),
              (List{"Branches or tags changed.", "The list of worktrees changed.", "HEAD moved in " + p + "."}));
    // The stash puts config.txt back from "stashed" to the committed "two", so file, status and
    // HEAD match the previous snapshot. What remains is the new stash ref.
    EXPECT_EQ(changeAndCompare([&] {
                  writeText(repo / "config.txt", "stashed");
                  box.git(repo, {"stash", "-q"});
              }),
              (List{"Branches or tags changed."}));
}

TEST(RepoBaselineReal, WorktreesAndLimits) {
    GitSandbox box("base");
    auto repo = box.repo("r");
    for (int i = 0; i < 30; ++i) writeText(repo / ("f" + std::to_string(i)), "a");
    box.git(repo, {"add", "-A"});
    box.git(repo, {"commit", "-q", "-m", "many"});
    auto extra = box.dir / "extra";
    box.git(repo, {"worktree", "add", "-q", "--detach", extra.string()});
    // A pipe in the worktree never blocks a capture.
    ASSERT_EQ(::mkfifo((repo / "pipe").c_str(), 0600), 0);

    // Opening a pipe for reading waits for a writer, and there is none here, so a capture that
    // opened it like a file would hang at this point.
    RepoSnapshot before = RepoBaseline::capture(repo, box.client);
    ASSERT_EQ(before.worktrees.size(), 2u);
    for (int i = 0; i < 30; ++i) writeText(repo / ("f" + std::to_string(i)), "b");
    auto edited = RepoBaseline::capture(repo, box.client).differences(before, 20);
    // One status message and 30 changed files would give 31 messages; the limit cuts them to 20.
    // The status comes first, so it survives the cut.
    ASSERT_EQ(edited.size(), 20u);
    EXPECT_EQ(edited[0], "git status changed in " + repo.string() + ".");

    fs::remove_all(extra);
    RepoSnapshot pruned = RepoBaseline::capture(repo, box.client);
    // Git still has the removed worktree on record at this point, but the snapshot leaves it out
    // because its folder is gone.
    EXPECT_EQ(pruned.worktrees.size(), 1u);
    // Restores the 30 files to "a" as they were in the first snapshot, so the comparison below
    // shows the lost worktree and nothing else.
    box.git(repo, {"checkout", "-q", "--", "."});
    auto lines = RepoBaseline::capture(repo, box.client).differences(before, 20);
    EXPECT_EQ(lines, (std::vector<std::string>{"The list of worktrees changed.",
                                                "Worktree " + extra.string() + " appeared or disappeared."}));
}

TEST(RepoBaselineReal, BeforeFirstCommitAndFailures) {
    GitSandbox box("base");
    auto fresh = box.repo("fresh", false);
    writeText(fresh / "a.txt", "x");
    RepoSnapshot snapshot = RepoBaseline::capture(fresh, box.client);
    ASSERT_EQ(snapshot.worktrees.size(), 1u);
    // A repository without commits is a valid state: HEAD is recorded as "none" and the refs are
    // empty, where a failed lookup of HEAD could have thrown.
    EXPECT_EQ(snapshot.worktrees[0].head, "none");
    EXPECT_TRUE(snapshot.refs.empty());

    auto plain = box.dir / "plain";
    testing::makeFolder(plain);
    try {
        RepoBaseline::capture(plain, box.client);
        // Returns from the test instead of throwing, so the handler below can't swallow it.
        FAIL() << "no error";
    } catch (const BaselineError& error) {
        // Only the start is compared, since the rest is git's own wording. It shows that git's
        // error text is passed on to the caller.
        EXPECT_TRUE(std::string(error.what()).starts_with("Couldn't record the repository's state: fatal: "))
            << error.what();
    }
    // Same runner, but a path with no program behind it. The repository captured just before is
    // used again, so the executable is the only possible cause, and the message is fixed because
    // git produced none.
    GitClient missing("/nonexistent/git", box.client.runner, 30);
    try {
        RepoBaseline::capture(fresh, missing);
        FAIL() << "no error";
    } catch (const BaselineError& error) {
        EXPECT_STREQ(error.what(), "Couldn't record the repository's state: git couldn't be started.");
    }
}

// A name that isn't UTF-8 is digested by its real bytes, so a change to that file shows.
TEST(RepoBaselineReal, NamesThatAreNotUTF8AreDigestedByTheirBytes) {
    GitSandbox box("bytes");
    auto repo = box.repo("r");
    // Neither byte is valid UTF-8 where it stands, and the two names differ only in that byte. If
    // both were shown with one replacement character, they would share a key and one file would
    // hide the other.
    const fs::path odd = repo / (std::string("caf") + "\xE9" + ".txt");
    const fs::path other = repo / (std::string("caf") + "\xE8" + ".txt");
    writeText(odd, "one");
    writeText(other, "two");
    box.git(repo, {"add", "-A"});
    box.git(repo, {"commit", "-q", "-m", "bytes"});

    RepoSnapshot before = RepoBaseline::capture(repo, box.client);
    ASSERT_EQ(before.worktrees.size(), 1u);
    int oddNames = 0;  // two names, two entries, each digested
    for (const auto& [name, digest] : before.worktrees[0].files) {
        EXPECT_NE(digest, "missing") << name;
        // The readable name carries the odd byte in percent form, so this matches both
        // (caf%E9.txt) and (caf%E8.txt).
        if (name.find("(caf%E") != std::string::npos) ++oddNames;
    }
    EXPECT_EQ(oddNames, 2);

    writeText(odd, "changed");
    RepoSnapshot after = RepoBaseline::capture(repo, box.client);
    const auto differences = after.differences(before, 100);
    ASSERT_FALSE(differences.empty());
    // Looks for %E9 in full, so a message about the other file, which wasn't touched, wouldn't
    // satisfy it.
    EXPECT_NE(std::find_if(differences.begin(), differences.end(),
                           [](const std::string& d) { return d.find("(caf%E9.txt) changed in") != std::string::npos; }),
              differences.end());
    // By default dump() throws on a string that isn't valid UTF-8, so this proves that no raw name
    // bytes remain in the snapshot's text.
    EXPECT_NO_THROW(nlohmann::json(after).dump());
}

}  // namespace
}  // namespace tesset
