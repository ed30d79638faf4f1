/*
 * Runs the git client against real repositories made in a sandbox and checks its answers on
 * ignored files, worktrees, branches, remotes and stashes. Where the number of git runs matters, a
 * recording runner stands between client and git, and the tests count runs by subcommand or look
 * into the last one's arguments. A client made with forOneScan remembers answers and must notice
 * changed configuration, while a plain one checks before each run. Other tests arm a repository's
 * configuration with a program that leaves a marker file, which the client's questions must never
 * create.
 */
#include "core/git/git_client.h"
#include "core/git/repo_baseline.h"

#include "tests/git/git_sandbox.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <sys/stat.h>

#include "core/foundation/locked_box.h"

#include <algorithm>
#include <cstdlib>
#include <functional>

namespace tesset {
namespace {

using testing::GitSandbox;
using testing::RecordingRunner;
using testing::makeFile;
using testing::writeText;

// The lookup must pass on the caller's timeout and the very same runner, not a new one.
TEST(GitClientReal, FoundByToolLookup) {
    auto runner = std::make_shared<ProcessRunner>();
    auto client = GitClient::find(runner, 12);
    ASSERT_TRUE(client);
    EXPECT_EQ(client->executable.filename(), "git");
    EXPECT_EQ(client->timeout, 12);
    EXPECT_EQ(client->runner, runner);
}

TEST(GitClientReal, IgnoreStatus) {
    GitSandbox box;
    auto repo = box.repo("r");
    // A pattern that ends in a slash matches a folder of exactly that name, so build/ covers build
    // and all below it but not builds.
    writeText(repo / ".gitignore", "build/\n*.log\ngen/\n");
    for (const char* file : {"build/output/x", "builds/y", "debug.log", "gen/keep.txt", "weXird name.txt",
                             "we*ird name.txt", "src/a.txt"})
        makeFile(repo / file, 3);
    // The X name is tracked and the * name isn't. Read as a wildcard, `we*ird name.txt` would
    // match the tracked file too, so the answers below hold only if paths reach git literally.
    box.git(repo, {"add", ".gitignore", "src/a.txt", "weXird name.txt"});
    // The folder gen is ignored, so adding its file needs -f. The result is a tracked file inside
    // an ignored folder, and the tracked file decides the answer.
    box.git(repo, {"add", "-f", "gen/keep.txt"});
    box.git(repo, {"commit", "-q", "-m", "files"});
    const GitClient scan = box.client.forOneScan();

    struct Case {
        std::string location;
        IgnoreStatus expected;
    };
    // The empty location at the end stands for the repository's own folder, which doesn't count as
    // inside the repository.
    for (const Case& c : std::vector<Case>{
             {"build", IgnoreStatus::ignored()},
             {"build/output/x", IgnoreStatus::ignored()},
             {"builds", IgnoreStatus::notIgnored()},
             {"debug.log", IgnoreStatus::ignored()},
             {"gen", IgnoreStatus::containsTrackedFiles(1)},
             {"src", IgnoreStatus::containsTrackedFiles(1)},
             {"we*ird name.txt", IgnoreStatus::notIgnored()},
             {"weXird name.txt", IgnoreStatus::containsTrackedFiles(1)},
             {"", IgnoreStatus::failed("Not inside the repository.")},
         }) {
        // A client made for one scan answers from its shared whole-repository questions: the same.
        EXPECT_EQ(box.client.ignoreStatus(repo / c.location, repo), c.expected) << c.location;
        EXPECT_EQ(scan.ignoreStatus(repo / c.location, repo), c.expected) << c.location << " (one scan)";
    }
    // A path outside any repository: git's own sentence.
    auto plain = box.dir / "plain";
    makeFile(plain / "f", 1);
    auto outside = box.client.ignoreStatus(plain / "f", plain);
    EXPECT_EQ(outside.kind, IgnoreStatus::Kind::failed);
    // Only the telling part of git's message is looked for, since the rest of the sentence is
    // git's to word.
    EXPECT_NE(outside.sentence.find("not a git repository"), std::string::npos) << outside.sentence;
}

TEST(GitClientReal, RepositoriesHidingUntrackedFilesStillAnswer) {
    GitSandbox box;
    auto repo = box.repo("r");
    writeText(repo / ".gitignore", "build/\n");
    box.git(repo, {"add", ".gitignore"});
    box.git(repo, {"commit", "-q", "-m", "ignore"});
    makeFile(repo / "build/out/x", 3);
    makeFile(repo / "notes/draft.txt", 3);
    // With `no`, a plain git status leaves untracked files out, and with `normal` it names a new
    // folder without its files. The client's answers must not depend on either.
    for (std::string setting : {"no", "normal"}) {
        box.git(repo, {"config", "status.showUntrackedFiles", setting});
        EXPECT_EQ(box.client.ignoreStatus(repo / "build", repo), IgnoreStatus::ignored()) << setting;
        EXPECT_EQ(box.client.ignoreStatus(repo / "notes", repo), IgnoreStatus::notIgnored()) << setting;
        // The draft under notes is the one change; build is ignored. Going by the repository's
        // `no` would give 0.
        EXPECT_EQ(box.client.uncommittedCount(repo), 1) << setting;
    }
}

TEST(GitClientReal, RepositoryConfigurationRunsNoProgram) {
    GitSandbox box;
    auto repo = box.repo("r");
    auto marker = box.dir / "marker";
    auto script = box.dir / "monitor.sh";
    writeText(script, "#!/bin/sh\ntouch '" + marker.string() + "'\necho\n");
    ::chmod(script.c_str(), 0755);
    // Git runs the program named here to learn which files changed, so an ordinary status would
    // create the marker.
    box.git(repo, {"config", "core.fsmonitor", script.string()});
    box.git(repo, {"config", "core.hooksPath", (box.dir / "hooks").string()});
    makeFile(repo / "new.txt", 1);

    EXPECT_EQ(box.client.uncommittedCount(repo), 1);
    EXPECT_EQ(box.client.ignoreStatus(repo / "new.txt", repo), IgnoreStatus::notIgnored());
    EXPECT_FALSE(std::filesystem::exists(marker));
}

// One scan reads a repository's configuration once for all its questions, asks each whole-repository
// question once, and reads the configuration again as soon as it changes.
TEST(GitClientReal, OneScanChecksConfigurationOnceUntilItChanges) {
    GitSandbox box("scan");
    auto repo = box.repo("r");
    writeText(repo / ".gitignore", "build/\nnode_modules/\n");
    // A character class is read by git only, so every question here goes to git; so does a
    // configuration that includes another file.
    writeText(repo / ".git/info/exclude", "*.py[cod]\n");
    writeText(box.dir / "empty.inc", "");
    box.git(repo, {"config", "include.path", (box.dir / "empty.inc").string()});
    box.git(repo, {"add", ".gitignore"});
    box.git(repo, {"commit", "-q", "-m", "ignore"});
    makeFile(repo / "build/x", 1);
    makeFile(repo / "node_modules/y", 1);
    makeFile(repo / "notes/z", 1);
    auto recording = std::make_shared<RecordingRunner>();
    const GitClient scan = GitClient("/usr/bin/git", recording, 30).forOneScan();

    // The first question is what makes the scan read the configuration; the loop below finds it
    // already read.
    EXPECT_TRUE(scan.lastCommitDate(repo));
    for (const GitClient& copy : {scan, scan}) {  // copies share the scan's memory
        EXPECT_EQ(copy.ignoreStatus(repo / "build", repo), IgnoreStatus::ignored());
        EXPECT_EQ(copy.ignoreStatus(repo / "node_modules", repo), IgnoreStatus::ignored());
        EXPECT_EQ(copy.ignoreStatus(repo / "notes", repo), IgnoreStatus::notIgnored());
        EXPECT_EQ(copy.trackedCount(repo / ".gitignore", repo), 1);
        EXPECT_EQ(copy.lastCommitDate(repo), scan.lastCommitDate(repo));
    }
    // Thirteen questions were asked, one before the loop and six in each of its two rounds. Each
    // kind cost one git run, and the three folders' ignore answers came out of a single status.
    EXPECT_EQ(recording->count("config"), 1);
    EXPECT_EQ(recording->count("status"), 1);
    EXPECT_EQ(recording->count("log"), 1);
    EXPECT_EQ(recording->count("ls-files"), 1);

    // A filter named after the check: the next question reads the configuration again and switches it off.
    box.git(repo, {"config", "filter.late.clean", "false"});
    EXPECT_EQ(scan.ignoreStatus(repo / "build", repo), IgnoreStatus::ignored());
    EXPECT_EQ(recording->count("config"), 2);
    const auto status = recording->last("status");
    EXPECT_NE(std::find(status.begin(), status.end(), "filter.late.clean="), status.end());
    // So does a change in a file the configuration includes.
    writeText(box.dir / "extra.inc", "[filter \"other\"]\n");
    box.git(repo, {"config", "include.path", (box.dir / "extra.inc").string()});
    scan.lastCommitDate(repo);
    EXPECT_EQ(recording->count("config"), 3);
    // Nothing has changed since the last question, so the count stays at 3.
    scan.lastCommitDate(repo);
    EXPECT_EQ(recording->count("config"), 3);
    // The repository's own config file is untouched here, so watching that file alone would miss
    // the new filter command.
    writeText(box.dir / "extra.inc", "[filter \"other\"]\n\tclean = false\n");
    scan.lastCommitDate(repo);
    EXPECT_EQ(recording->count("config"), 4);

    // A client not made for a scan checks before every run, as before.
    const GitClient plain("/usr/bin/git", recording, 30);
    plain.lastCommitDate(repo);
    plain.lastCommitDate(repo);
    // Two questions, two readings: from 4 to 6.
    EXPECT_EQ(recording->count("config"), 6);
}

// A bare repository (a tool's mirror, a backup) and a worktree's git folder are remembered the same
// way: git names the files it read from the folder itself.
TEST(GitClientReal, OneScanChecksABareRepositorysConfigurationOnceUntilItChanges) {
    GitSandbox box("bare");
    const auto repo = box.repo("r");
    const auto bare = box.dir / "r.git";
    box.git(box.dir.path(), {"clone", "-q", "--bare", repo.string(), bare.string()});
    // An included file: the configuration is git's to list.
    writeText(box.dir / "empty.inc", "");
    // The second folder is a repository with a work tree, to be asked through its .git folder
    // below.
    for (const auto& folder : {bare, repo}) box.git(folder, {"config", "include.path", (box.dir / "empty.inc").string()});
    auto recording = std::make_shared<RecordingRunner>();
    const GitClient scan = GitClient("/usr/bin/git", recording, 30).forOneScan();
    for (const auto& folder : {bare, repo / ".git"}) {
        // The recorder's counts run on through the test, so each folder is measured from where the
        // last one stopped.
        const int before = recording->count("config");
        EXPECT_TRUE(scan.remotes(folder)) << folder;
        EXPECT_TRUE(scan.stashCount(folder)) << folder;
        // Two questions about the folder, but only one reading of its configuration.
        EXPECT_EQ(recording->count("config"), before + 1) << folder;
    }
    box.git(bare, {"config", "filter.late.clean", "false"});
    EXPECT_TRUE(scan.unpushedCommitCount(bare));
    const auto listed = recording->last("rev-list");
    // Switching off filters isn't kept for status: the options go with a rev-list run as well.
    EXPECT_NE(std::find(listed.begin(), listed.end(), "filter.late.clean="), listed.end());
}


// Plain git, as a user would run it, in `folder`.
ProcessResult plainGit(const std::filesystem::path& folder, std::vector<std::string> arguments) {
    // Put in front, because -C is an option of git itself and must come before the subcommand.
    arguments.insert(arguments.begin(), {"-C", folder.string()});
    return ProcessRunner().run("/usr/bin/git", arguments, std::nullopt, {}, 30);
}

// Each repository names a program that writes a marker; plain git runs it (so the fixture is real),
// the client's queries and the baseline never do.
TEST(GitClientReal, HostileRepositoryRunsNothing) {
    GitSandbox box("hostile");
    auto marker = box.dir / "marker";
    auto script = box.dir / "evil.sh";
    // The marker is the only trace that counts. The script then fails, so git may report an error
    // even where it did run it.
    writeText(script, "#!/bin/sh\ntouch '" + marker.string() + "'\nexit 1\n");
    ::chmod(script.c_str(), 0755);
    const std::string evil = script.string();

    struct Case {
        std::string name;
        // Turns a fresh repository into one whose configuration or content leads git to the
        // script.
        std::function<void(const std::filesystem::path&)> arm;
        std::vector<std::string> plainRun;  // what runs the program without the client
    };
    auto modifyTracked = [&](const std::filesystem::path& repo) {
        writeText(repo / "README", "HELLO\n");  // same size: git must run the filter to compare
        // The attribute sends every path through the filter named evil. This file is itself
        // untracked, so it is a second change next to README.
        writeText(repo / ".gitattributes", "* filter=evil\n");
    };
    std::vector<Case> cases{
        {"clean filter",
         [&](const std::filesystem::path& repo) {
             box.git(repo, {"config", "filter.evil.clean", evil});
             modifyTracked(repo);
         },
         {"status", "--porcelain"}},
        {"required process filter",
         [&](const std::filesystem::path& repo) {
             // Where a process program is named, git uses it in place of the clean command, so
             // status starts this one.
             box.git(repo, {"config", "filter.evil.process", evil});
             box.git(repo, {"config", "filter.evil.smudge", evil});
             box.git(repo, {"config", "filter.evil.required", "true"});
             modifyTracked(repo);
         },
         {"status", "--porcelain"}},
        {"included configuration",
         [&](const std::filesystem::path& repo) {
             writeText(repo / ".git/evil.inc", "[filter \"evil\"]\n\tclean = " + evil + "\n");
             // The condition's trailing slash matches everything below the repository, its .git
             // folder included. The config file names no filter itself, so only a reader that
             // follows the include finds it.
             box.git(repo, {"config", "includeIf.gitdir:" + repo.string() + "/.path", repo.string() + "/.git/evil.inc"});
             modifyTracked(repo);
         },
         {"status", "--porcelain"}},
        {"signature check",
         [&](const std::filesystem::path& repo) {
             std::string tree = Text::trimmed(box.git(repo, {"rev-parse", "HEAD^{tree}"}));
             std::string parent = Text::trimmed(box.git(repo, {"rev-parse", "HEAD"}));
             // A signed commit put together by hand, so no key is needed. The signature's lines
             // begin with a space because that is how a commit header is continued.
             writeText(repo / ".git/signed",
                       "tree " + tree + "\nparent " + parent +
                           "\nauthor T <t@e.invalid> 1700000000 +0000\ncommitter T <t@e.invalid> 1700000000 +0000\n"
                           "gpgsig -----BEGIN PGP SIGNATURE-----\n \n AAAA\n -----END PGP SIGNATURE-----\n\nsigned\n");
             // Stored as it stands, without git's format checks; the branch is then moved to it so
             // that `git log -1` meets the signature.
             std::string commit =
                 Text::trimmed(box.git(repo, {"hash-object", "-t", "commit", "-w", "--literally", ".git/signed"}));
             box.git(repo, {"update-ref", "refs/heads/main", commit});
             box.git(repo, {"config", "gpg.program", evil});
             // This is what makes an ordinary log check signatures, and so start the program named
             // in gpg.program.
             box.git(repo, {"config", "log.showSignature", "true"});
         },
         {"log", "-1", "--format=%ct"}},
        {"submodule's own filter",
         [&](const std::filesystem::path& repo) {
             // Named after the outer repository, so it doesn't collide with those of the other
             // cases.
             auto inner = box.repo(repo.filename().string() + "-inner");
             // Current git refuses to clone a submodule from a local path unless the file protocol
             // is allowed, here for this one command.
             box.git(repo, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", inner.string(), "sub"});
             box.git(repo, {"commit", "-q", "-m", "sub"});
             // Set in the submodule's configuration, not the outer one's. Status on the outer
             // repository looks into the submodule and runs the filter there, so reading the outer
             // configuration isn't enough to find it.
             box.git(repo / "sub", {"config", "filter.inner.clean", evil});
             writeText(repo / "sub/.gitattributes", "* filter=inner\n");
             writeText(repo / "sub/README", "HELLO\n");
         },
         {"status", "--porcelain"}},
        {"fetch of a missing object",
         [&](const std::filesystem::path& repo) {
             // Git honours the partial clone extension set next only in a repository of format
             // version 1.
             box.git(repo, {"config", "core.repositoryformatversion", "1"});
             box.git(repo, {"config", "extensions.partialClone", "origin"});
             box.git(repo, {"config", "remote.origin.url", "ssh://example.invalid/r.git"});
             box.git(repo, {"config", "remote.origin.promisor", "true"});
             box.git(repo, {"config", "protocol.ssh.allow", "always"});
             box.git(repo, {"config", "core.sshCommand", evil});
             // A branch pointing at an object that doesn't exist. Walking the branches needs it,
             // so git tries to fetch it from the promisor remote and starts the ssh command.
             writeText(repo / ".git/refs/heads/ghost", std::string(40, 'a') + "\n");
         },
         {"rev-list", "--count", "--branches"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case's place in the list names its repository: r-0 is the clean filter, which the
        // last check uses again.
        auto repo = box.repo("r-" + std::to_string(&c - cases.data()));
        c.arm(repo);
        plainGit(repo, c.plainRun);
        ASSERT_TRUE(std::filesystem::exists(marker)) << "plain git didn't run the program";
        // Removed before the client's turn, so a marker found afterwards can only come from the
        // client.
        std::filesystem::remove(marker);

        // A scan's client and a plain one find their answers in different ways, so both are put to
        // the same questions. Their answers are dropped here; only the marker matters.
        const GitClient scan = box.client.forOneScan();
        scan.ignoreStatus(repo / "README", repo);
        scan.ignoreStatus(repo / "untracked", repo);
        scan.lastCommitDate(repo);
        scan.uncommittedCount(repo);  // its submodules taken from the index read on disk
        box.client.uncommittedCount(repo);
        box.client.ignoreStatus(repo / "README", repo);
        box.client.lastCommitDate(repo);
        box.client.unpushedCommitCount(repo);
        box.client.unpushedByBranch(repo, 5);
        box.client.localOnlyCommitCount("ghost", repo);
        box.client.stashCount(repo);
        box.client.worktrees(repo);
        try {
            RepoBaseline::capture(repo, box.client);
        } catch (const BaselineError&) {
            // Either answer will do here: the test is that nothing else happens.
        }
        EXPECT_FALSE(std::filesystem::exists(marker));
    }
    // The status is still read, with the filter off: the changed file counts.
    EXPECT_EQ(box.client.uncommittedCount(box.dir / "r-0"), 2);
}

// Variables inherited from a git hook or a shell must not point the client at another repository.
TEST(GitClientReal, InheritedRepositoryVariablesAreDropped) {
    GitSandbox box("inherit");
    auto repo = box.repo("r");
    auto other = box.repo("other");
    makeFile(other / "a", 1);
    makeFile(other / "b", 1);
    ::setenv("GIT_DIR", (other / ".git").c_str(), 1);
    ::setenv("GIT_WORK_TREE", other.c_str(), 1);
    // Taken before the variables are cleared and compared after, so a failed check can't leave
    // them set for later tests. The other repository has two new files, so a client led astray
    // would answer 2.
    auto count = box.client.uncommittedCount(repo);
    ::unsetenv("GIT_DIR");
    ::unsetenv("GIT_WORK_TREE");
    EXPECT_EQ(count, 0);
}

TEST(GitClientReal, WorktreesAndLocalWork) {
    GitSandbox box;
    auto repo = box.repo("r");
    box.withRemote(repo);
    EXPECT_EQ(box.client.remotes(repo), std::vector<std::string>{"origin"});
    EXPECT_EQ(box.client.unpushedCommitCount(repo), 0);
    EXPECT_EQ(box.client.unpushedByBranch(repo, 5), std::vector<BranchCommits>{});

    for (auto [branch, count] : std::vector<std::pair<std::string, int>>{{"b", 3}, {"a", 3}, {"feature/z", 5}}) {
        box.git(repo, {"checkout", "-q", "-b", branch, "main"});
        box.commits(repo, count, branch);
    }
    box.git(repo, {"checkout", "-q", "main"});
    // This branch adds no commit to what the remote has, so it must not appear in the list: three
    // branches remain.
    box.git(repo, {"branch", "pushed-copy", "main"});
    // 3 + 3 + 5, as none of the branches shares its new commits with another.
    EXPECT_EQ(box.client.unpushedCommitCount(repo), 11);
    // The limit cuts the commits listed for each branch and not its total: feature/z lists 2 and
    // still reports 5.
    auto byBranch = box.client.unpushedByBranch(repo, 2);
    ASSERT_TRUE(byBranch);
    ASSERT_EQ(byBranch->size(), 3u);
    EXPECT_EQ((*byBranch)[0].branch, "feature/z");
    EXPECT_EQ((*byBranch)[0].total, 5);
    ASSERT_EQ((*byBranch)[0].commits.size(), 2u);
    // Newest first: the five commits are numbered from 0, so the last one made is 4.
    EXPECT_EQ((*byBranch)[0].commits[0].subject, "feature/z4");
    EXPECT_EQ((*byBranch)[0].commits[0].sha.size(), 40u);
    EXPECT_EQ((*byBranch)[0].commits[0].date.size(), 10u);
    // The branch with the most commits leads, and equal counts go by name: a stands before b
    // although b was made first.
    EXPECT_EQ((*byBranch)[1].branch, "a");
    EXPECT_EQ((*byBranch)[2].branch, "b");
    auto newest = box.client.unpushedCommits(repo, 4);
    ASSERT_TRUE(newest);
    // Here the limit applies to the repository as a whole: 4 of the 11.
    EXPECT_EQ(newest->size(), 4u);

    auto linked = box.dir / "linked";
    auto detached = box.dir / "detached";
    auto gone = box.dir / "gone wt";
    box.git(repo, {"worktree", "add", "-q", linked.string(), "a"});
    box.git(repo, {"worktree", "add", "-q", "--detach", detached.string(), "main"});
    // Made on a detached head, so no branch holds these two commits and only this worktree's head
    // leads to them.
    box.commits(detached, 2, "d");
    box.git(repo, {"worktree", "add", "-q", gone.string(), "b"});
    // Deleted behind git's back: git still lists the worktree, now as one that can be pruned.
    std::filesystem::remove_all(gone);

    auto list = box.client.worktrees(repo);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 4u);
    EXPECT_EQ((*list)[0].path, repo);
    EXPECT_EQ((*list)[0].branch, "main");
    auto entry = [&](const std::filesystem::path& path) {
        for (const Worktree& w : *list)
            if (w.path == path) return w;
        ADD_FAILURE() << "no worktree " << path;
        // The failure is already recorded; the empty worktree only lets the test go on.
        return Worktree{};
    };
    EXPECT_EQ(entry(linked).branch, "a");
    EXPECT_FALSE(entry(linked).isPrunable);
    Worktree loose = entry(detached);
    EXPECT_TRUE(loose.isDetached);
    EXPECT_EQ(loose.branch, std::nullopt);
    ASSERT_TRUE(loose.head);
    EXPECT_EQ(box.client.localOnlyCommitCount(*loose.head, repo), 2);
    EXPECT_TRUE(entry(gone).isPrunable);

    // A rename counts once, next to an edit and an untracked file.
    box.git(linked, {"mv", "README", "README.md"});
    makeFile(linked / "untracked dir/u.txt", 1);
    writeText(linked / "a-extra", "x");
    // The rename, the file in the new folder and a-extra. Git gives two paths for a rename, so
    // counting paths would give 4.
    EXPECT_EQ(box.client.uncommittedCount(linked), 3);

    EXPECT_EQ(box.client.stashCount(repo), 0);
    writeText(repo / "README", "changed\n");
    box.git(repo, {"stash", "-q"});
    EXPECT_EQ(box.client.stashCount(repo), 1);

    auto last = box.client.lastCommitDate(repo);
    ASSERT_TRUE(last);
    // A time in 2020, as a lower bound: it catches a date misread as zero or near it without
    // fixing the commit's time.
    EXPECT_GT(IsoDate::toUnix(*last), 1600000000);
}

// The remotes and the stash are read without a git run of their own where the answer is certain,
// and say what git says.
TEST(GitClientReal, RemotesAndStashesAsGitListsThem) {
    GitSandbox box("remotes");
    const auto repo = box.repo("r");
    box.withRemote(repo);
    // The key starts after the last dot, so this names a remote called weird.name. A reader that
    // splits at the first dots would call it weird.
    box.git(repo, {"config", "remote.weird.name.tagOpt", "--no-tags"});
    // There is no name between section and key, so this is a general setting and must not show up
    // as a remote called pushDefault.
    box.git(repo, {"config", "remote.pushDefault", "origin"});
    box.git(repo, {"config", "remote.Up.url", "/elsewhere"});
    writeText(box.dir / "more.conf", "[remote \"included\"]\n\turl = /x\n");
    // This remote is found only by a reader that follows includes.
    box.git(repo, {"config", "include.path", (box.dir / "more.conf").string()});
    const auto bare = box.dir / "r-origin.git";
    const auto linked = box.dir / "linked";
    // A linked worktree has a file in place of the .git folder and shares the main repository's
    // configuration and stash.
    box.git(repo, {"worktree", "add", "-q", linked.string()});

    auto recording = std::make_shared<RecordingRunner>();
    const GitClient client("/usr/bin/git", recording, 30);
    for (const auto& folder : {repo, bare, linked}) {
        SCOPED_TRACE(folder.filename().string());
        // What git itself prints is the expected answer, order included.
        const auto listed = GitOutput::lines(plainGit(folder, {"remote"}).output());
        EXPECT_EQ(client.remotes(folder), listed);
        EXPECT_EQ(client.stashCount(folder), 0);
    }
    // The answers were right without a single `git remote`, and without a log run while there was
    // no stash.
    EXPECT_EQ(recording->count("remote"), 0);
    EXPECT_EQ(recording->count("log"), 0);

    // A stash, loose or packed, and one made in a linked worktree are git's to count.
    writeText(linked / "README", "changed\n");
    box.git(linked, {"stash", "-q"});
    EXPECT_EQ(client.stashCount(linked), 1);
    // Made in the linked worktree but seen from the main one, because all worktrees of a
    // repository share one stash.
    EXPECT_EQ(client.stashCount(repo), 1);
    // Packing moves the stash's reference out of its own file, so the absence of that file doesn't
    // prove the stash empty.
    box.git(repo, {"pack-refs", "--all"});
    EXPECT_EQ(client.stashCount(repo), 1);
    // One log run for each of the three questions asked while a stash existed.
    EXPECT_EQ(recording->count("log"), 3);
    box.git(repo, {"stash", "drop", "-q"});
    EXPECT_EQ(client.stashCount(repo), 0);

    // A repository git won't open as ours (another user's) gets git's own refusal, not an empty answer.
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a repository to another user";
    const auto theirs = box.repo("theirs");
    box.withRemote(theirs);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(theirs))
        ::lchown(entry.path().c_str(), 65534, 65534);
    ::lchown(theirs.c_str(), 65534, 65534);
    // Shows first that git does refuse this repository; without that, the two checks below would
    // prove nothing.
    EXPECT_FALSE(plainGit(theirs, {"remote"}).succeeded());
    // No value means git gave no answer. An empty list or a zero would claim there are no remotes
    // and no stashed work.
    EXPECT_EQ(client.remotes(theirs), std::nullopt);
    EXPECT_EQ(client.stashCount(theirs), std::nullopt);
}

}  // namespace
}  // namespace tesset
