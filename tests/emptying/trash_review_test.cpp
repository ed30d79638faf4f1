/*
 * Checks what the review of a Trash folder warns about before anything in it is lost: backups,
 * libraries, virtual machines, key files and git repositories with work found nowhere else. The
 * tests lay out real files and compare the exact sentences returned, for a single item through
 * reasons and for a whole folder through review. The git tests build repositories in a sandbox,
 * rename them into the Trash folder and ask with a real client, while the others run without one.
 * A budget of entries bounds how far a look goes.
 */
#include "core/emptying/trash_review.h"

#include "tests/git/git_sandbox.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace tesset {
namespace {

namespace fs = std::filesystem;
using testing::GitSandbox;
using testing::makeFile;
using testing::makeFolder;
using testing::makeSymlink;
using testing::TempDir;
using testing::writeText;
using Reasons = std::vector<std::string>;

// Without a git client repositories are still recognized, but their work can't be checked.
TrashReview noGit(int entryLimit = 1000) { return TrashReview{std::nullopt, entryLimit, 5}; }

TEST(TrashReview, BackupNames) {
    // The word must stand apart from other letters: "photos.bak.zip" and "Sicherung_BACKUP" match
    // whatever the case, and a plural does too, while "bakery" and "kebab" merely contain the
    // letters.
    for (const char* yes : {"old-backups 2023", "photos.bak.zip", "Backup", "Sicherung_BACKUP", "x bak"})
        EXPECT_TRUE(TrashReview::namedLikeBackup(yes)) << yes;
    for (const char* no : {"bakery", "ba-ckup", "kebab", ""}) EXPECT_FALSE(TrashReview::namedLikeBackup(no)) << no;
}

TEST(TrashReview, ReasonsForOneItem) {
    TempDir dir("review-reasons");
    const fs::path t = dir / "Trash";
    makeFile(t / "id_rsa.keychain-db", 100);
    makeFile(t / "Backup 2021.bak", 100);
    makeFile(t / "old-backups.zip", 100);
    // A key-like name counts only for a small file: 65536 bytes is still reported, 70000 is not.
    makeFile(t / "big talk.key", 70000);
    makeFile(t / "small talk.key", 65536);
    makeFile(t / "Family.photoslibrary/database/Photos.sqlite", 10);
    makeFile(t / "stuff/Trip.photoslibrary/db", 10);
    // Makes m0, m1 and m2, which are reported as one sentence with a count. The symlink link.vbox
    // below must not raise it to 4.
    for (int i = 0; i < 3; ++i) makeFile(t / ("stuff/vms/m" + std::to_string(i) + ".vbox"), 10);
    // This is the one key file the folder's reasons count; the id_rsa files under node_modules and
    // App.app would make it 3 if those were entered.
    makeFile(t / "stuff/.ssh/id_ed25519", 10);
    makeFile(t / "stuff/node_modules/pkg/id_rsa", 10);  // not looked into
    makeSymlink(dir / "elsewhere", t / "stuff/link.vbox");
    makeFile(t / "stuff/App.app/Contents/id_rsa", 10);  // a package is not looked into

    struct Case {
        std::string name;
        Reasons reasons;
    };
    const std::vector<Case> cases{
        {"id_rsa.keychain-db", {"It is a keychain.", "Its name looks like a key or secret (not opened)."}},
        {"Backup 2021.bak", {"It is a backup."}},
        {"old-backups.zip", {"Its name says backup."}},
        {"big talk.key", {}},
        {"small talk.key", {"Its name looks like a key or secret (not opened)."}},
        {"Family.photoslibrary", {"It is a Photos library."}},
        {"stuff",
         {"It contains a Photos library.", "It contains 3 items that are each a VirtualBox virtual machine.",
          "It contains 1 file named like keys or secrets (not opened)."}},
    };
    for (const auto& c : cases) {
        // Each case starts with a full budget, so its result doesn't hang on the cases before it.
        int budget = 1000;
        EXPECT_EQ(noGit().reasons(t / c.name, budget), c.reasons) << c.name;
    }
}

TEST(TrashReview, ReviewingAFolder) {
    TempDir dir("review-folder");
    const fs::path t = dir / "Trash";
    EXPECT_EQ(noGit().review(t, {}), TrashReviewOutcome::missing());
    makeFolder(t);
    // An empty folder is a finished review with nothing found, distinct from a missing one.
    EXPECT_EQ(noGit().review(t, {}), TrashReviewOutcome::reviewed({}, 0, false));

    makeFile(t / ".DS_Store", 1);
    makeFile(t / "a.lrcat", 1);
    makeFile(t / "b.txt", 1);
    makeFile(t / "moved.bak", 1);
    makeFile(t / "z/deep/er/x.lrcat", 1);
    // The program's own moved item is left out, whatever form of the path names it.
    makeSymlink(t, dir / "alias");
    const std::set<std::string> skipping{fs::canonical(t / "moved.bak").string()};

    // The folder is named through the link while the skipped path is canonical. The skip must
    // still match, and the findings keep the form of the path the caller gave.
    const auto outcome = noGit().review(dir / "alias", skipping);
    ASSERT_EQ(outcome.kind, TrashReviewOutcome::Kind::reviewed);
    // a.lrcat, b.txt and z are counted; .DS_Store and the skipped moved.bak are not, nor are the
    // files inside z.
    EXPECT_EQ(outcome.itemsChecked, 3);
    EXPECT_FALSE(outcome.incomplete);
    ASSERT_EQ(outcome.findings.size(), 2u);
    EXPECT_EQ(outcome.findings[0].path, (dir / "alias/a.lrcat").string());
    EXPECT_EQ(outcome.findings[0].reasons, Reasons{"It is a Lightroom catalog."});
    EXPECT_TRUE(outcome.findings[0].addedAt);
    EXPECT_EQ(outcome.findings[1].name, "z");

    // No budget: the first item stops the review. A small one ends inside "z".
    EXPECT_EQ(noGit(0).review(t, skipping), TrashReviewOutcome::reviewed({}, 0, true));
    // z counts as checked although the budget runs out before x.lrcat inside it is reached. Only
    // a.lrcat is found, and the incomplete flag tells the caller that the findings may not be all.
    const auto small = noGit(2).review(t, skipping);
    EXPECT_TRUE(small.incomplete);
    EXPECT_EQ(small.itemsChecked, 3);
    EXPECT_EQ(small.findings.size(), 1u);

    ::chmod(t.c_str(), 0);
    // Run as an unprivileged user because root could read the folder despite mode 000; a refused
    // look must not pass for an empty Trash.
    const int code = testing::runAsNobody([&] { return noGit().review(t, {}) == TrashReviewOutcome::notAllowed() ? 0 : 1; });
    ::chmod(t.c_str(), 0755);
    EXPECT_EQ(code, 0);
}

TEST(TrashReview, RepositoriesAndTheirLocalWork) {
    GitSandbox box("review-git");
    const fs::path t = box.dir / "Trash";
    makeFolder(t);

    auto pushed = box.repo("pushed");
    box.withRemote(pushed);
    auto lonely = box.repo("lonely");  // committed, and no remote has it
    auto empty = box.repo("empty", false);  // nothing committed: no remote loses nothing
    makeFolder(t / "work");
    auto notes = box.repo("work/notes");
    box.withRemote(notes);
    // These commits come after the remote was set up and are never pushed, hence the 3 unpushed
    // commits expected below.
    box.commits(notes, 3);
    writeText(notes / "README", "changed\n");
    // The stash takes the README change out of the working tree, so it is reported as 1 stash and
    // not as a changed file.
    box.git(notes, {"stash", "-q"});
    for (const auto& repo : {pushed, lonely, empty}) fs::rename(repo, t / repo.filename());
    fs::rename(box.dir / "work", t / "work");

    TrashReview review{box.client, 1000, 5};
    int budget = 1000;
    EXPECT_EQ(review.reasons(t / "pushed", budget), Reasons{});
    EXPECT_EQ(review.reasons(t / "lonely", budget),
              Reasons{"It is a git repository with 1 unpushed commit, no remote, so it exists only here."});
    EXPECT_EQ(review.reasons(t / "empty", budget), Reasons{});
    // The item itself is no repository, so the sentence says "contains" and names the one found
    // inside.
    EXPECT_EQ(review.reasons(t / "work", budget),
              Reasons{"It contains the git repository notes with 3 unpushed commits, 1 stash."});
    EXPECT_EQ(noGit().reasons(t / "work", budget),
              Reasons{"It contains 1 git repository. git isn't available to check them for unpushed work."});
    // A repository git can't read is never taken for one with nothing to lose.
    auto broken = box.repo("broken");
    box.withRemote(broken);
    // The .git folder remains, so the item is still seen as a repository, but git can't make sense
    // of its HEAD.
    writeText(broken / ".git/HEAD", "garbage\n");
    fs::rename(broken, t / "broken");
    const auto said = review.reasons(t / "broken", budget);
    ASSERT_EQ(said.size(), 1u);
    // Only the start and end of the sentence are fixed here; what git managed to tell in between
    // is left open.
    EXPECT_TRUE(said[0].starts_with("It is a git repository with ")) << said[0];
    EXPECT_TRUE(said[0].ends_with("work git couldn't check.")) << said[0];

    review.repositoryLimit = 0;
    // With a limit of 0 both repositories are counted but neither is asked about, so even the
    // unpushed commit in lonely goes unnamed. The sentence has to admit how many were checked.
    EXPECT_EQ(review.repositoryReasons({t / "pushed", t / "lonely"}, t),
              Reasons{"It contains 2 git repositories; Mivane checked the first 0."});
}

// A repository from anywhere may name programs in its settings: git is not asked about it at all.
TEST(TrashReview, RepositoriesWhoseSettingsNameProgramsAreNotAsked) {
    GitSandbox box("review-hostile");
    const fs::path t = box.dir / "Trash";
    makeFolder(t);
    const fs::path marker = box.dir / "marker";
    const fs::path script = box.dir / "monitor.sh";
    // Running the script leaves the marker file behind, which is how the test can tell that a
    // configured program was started.
    writeText(script, "#!/bin/sh\ntouch '" + marker.string() + "'\necho\n");
    ::chmod(script.c_str(), 0755);

    // Most keys name a command directly; include.path instead pulls in another settings file,
    // which could name one, and gets the same answer.
    const std::vector<std::pair<std::string, std::string>> settings{
        {"core.fsmonitor", script.string()},   {"core.sshCommand", script.string()},
        {"core.pager", script.string()},       {"diff.external", script.string()},
        {"filter.x.clean", script.string()},   {"include.path", (box.dir / "other.inc").string()},
    };
    TrashReview review{box.client, 1000, 5};
    for (const auto& [key, value] : settings) {
        SCOPED_TRACE(key);
        const std::string name = "r-" + std::to_string(&key - &settings[0].first);
        auto repo = box.repo(name);
        // The last git command in this repository: with the setting in place, a further one from
        // the test could itself start the script and leave the marker.
        box.git(repo, {"config", key, value});
        makeFile(repo / "untracked.txt", 3);
        fs::rename(repo, t / name);
        int budget = 1000;
        EXPECT_EQ(review.reasons(t / name, budget),
                  Reasons{"It is a git repository, but its settings would run a program, so git wasn't asked whether "
                          "it holds work that exists only here."});
        // The marker is shared by all the cases, so once one setting had run the script, the later
        // cases would fail here too.
        EXPECT_FALSE(fs::exists(marker));
    }
}

}  // namespace
}  // namespace tesset
