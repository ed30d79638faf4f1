/*
 * Checks that answers read straight from a repository's files equal those of real git, and that
 * git is started only where expected. A test brings a repository in a GitSandbox into some state,
 * then asks two clients: box.client as the reference, and one from forOneScan, which often gets a
 * CountingRunner so that the git commands it starts can be counted afterwards. The scan client is
 * made after the state is set up, and anew for each state. The reflog and untracked file tests
 * call RefsOnDisk and RepoOnDisk directly.
 */
#include "core/git/git_client.h"
#include "core/git/refs_on_disk.h"
#include "core/git/repo_on_disk.h"
#include "core/foundation/iso_date.h"
#include "core/foundation/locked_box.h"

#include "tests/git/git_sandbox.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>

namespace tesset {
namespace {

using testing::GitSandbox;
using testing::makeFile;
using testing::writeText;

// Runs real git and counts the runs of each command.
class CountingRunner : public CommandRunning {
public:
    ProcessResult run(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                      const std::optional<std::filesystem::path>& directory, const Environment& environment,
                      double timeout) const override {
        // Steps over each "-c key=value" pair to reach the command: for "-C r -c a=b status" the
        // index goes from 2 to 4 and "status" is counted. Arguments that end too early are counted
        // under an empty name.
        size_t i = 2;  // after "-C <folder>"
        while (i + 1 < arguments.size() && arguments[i] == "-c") i += 2;
        const std::string command = i < arguments.size() ? arguments[i] : "";
        // Counted before the run, so a command that fails or times out counts too.
        counts.withLock([&](auto& all) { ++all[command]; });
        return ProcessRunner().run(executable, arguments, directory, environment, timeout);
    }
    int count(const std::string& command) const {
        // A command that was not run has no entry yet; operator[] adds one holding 0 and that is
        // returned.
        return counts.withLock([&](auto& all) { return all[command]; });
    }
    // Mutable because run and count are const, and locked so that runs on several threads cannot
    // lose a count.
    mutable LockedBox<std::map<std::string, int>> counts{{}};
};

// Folders below a repository whose ignore files use every form read from disk.
const std::vector<std::string>& probeFolders() {
    // Names that sit on both sides of the patterns below: cache-1 fits "cache-?" while cache-12 is
    // one character too long, and Node_Modules and BUILD match only when case is ignored. A new
    // pattern needs its folders added here, since both the setup and the comparison go through
    // this list.
    static const std::vector<std::string> folders{
        "node_modules", "a/node_modules", "a/node_modules/inner", "sub/node_modules", "target", "x/target",
        "p.egg-info", "build", "keep/build", "docs/a/b/out", "docs/out", "cache-1", "z/cache-12", "libfoox",
        "libx", "deep/x", "deep", "trail", "sub/gen", "sub/anch", "sub/q/anch", "excluded-here", "plain",
        "with-tracked", "Node_Modules", "BUILD", "empty-ignored", "allfiles", "mid/dle/dir", "mid/x/dle/dir",
        "twostar/a/b/c", "star/one", "star/one/two",
    };
    return folders;
}

void makeProbeRepository(const GitSandbox& box, const std::filesystem::path& repo) {
    writeText(repo / ".gitignore",
              "# a comment\n"
              "node_modules/\n"
              "/target\n"
              "*.egg-info/\n"
              "build\n"
              "!keep/build\n"
              "docs/**/out/\n"
              "**/cache-?/\n"
              "lib*x/\n"
              "deep/**\n"
              "trail   \n"
              "with-tracked/\n"
              "empty-ignored/\n"
              "allfiles/*.o\n"
              "mid/*/dir\n"
              "twostar**/c\n"
              "star/*\n"
              "!star/one\n");
    // A deeper ignore file overrides the one above it, so sub/node_modules is wanted again. The
    // leading slash ties "anch" to sub: sub/anch matches, sub/q/anch does not.
    writeText(repo / "sub/.gitignore", "!node_modules/\ngen/\n/anch\n");
    writeText(repo / ".git/info/exclude", "excluded-here/\n");
    for (const std::string& folder : probeFolders()) makeFile(repo / folder / "f.o", 1);
    // The folder itself stays, so one ignored folder holds nothing at all.
    std::filesystem::remove(repo / "empty-ignored/f.o");
    box.git(repo, {"add", ".gitignore", "sub/.gitignore"});
    // The folder is ignored, so git would refuse this file without -f. It gives an ignored folder
    // with one tracked file, the 1 that trackedCount must return.
    box.git(repo, {"add", "-f", "with-tracked/f.o"});
    box.git(repo, {"commit", "-q", "-m", "ignore files"});
}

// A scan reads these answers from the repository's files, starts no git for them, and gets what git says.
TEST(RepoOnDisk, AnswersAsGitDoes) {
    GitSandbox box("ondisk");
    auto repo = box.repo("r");
    makeProbeRepository(box, repo);
    for (const bool caseless : {false, true}) {
        SCOPED_TRACE(caseless ? "core.ignorecase" : "case-sensitive");
        box.git(repo, {"config", "core.ignorecase", caseless ? "true" : "false"});
        // A new runner and client for each pass: the counts start at zero, and nothing read under
        // the other core.ignorecase setting can be reused.
        auto counting = std::make_shared<CountingRunner>();
        const GitClient scan = GitClient("/usr/bin/git", counting, 30).forOneScan();
        int ignored = 0;
        for (const std::string& folder : probeFolders()) {
            // This client does not go through the counting runner, so its git runs leave the
            // counts at zero.
            const IgnoreStatus expected = box.client.ignoreStatus(repo / folder, repo);
            EXPECT_EQ(scan.ignoreStatus(repo / folder, repo), expected) << folder;
            ignored += expected.kind == IgnoreStatus::Kind::ignored;
        }
        EXPECT_EQ(scan.trackedCount(repo / "with-tracked", repo), 1);
        EXPECT_EQ(scan.lastCommitDate(repo), box.client.lastCommitDate(repo));
        // Two clients that both called every folder not ignored would agree as well; this makes
        // sure the patterns took effect.
        EXPECT_GT(ignored, 10);
        EXPECT_EQ(counting->count("status") + counting->count("ls-files") + counting->count("log"), 0);
    }
}

// Layouts not read from disk go to git and still get git's answers.
TEST(RepoOnDisk, OtherLayoutsAskGit) {
    GitSandbox box("ondisk-other");
    struct Case {
        std::string name;
        std::function<void(const std::filesystem::path&)> arm;
    };
    const std::vector<Case> cases{
        {"character class", [&](const auto& repo) { writeText(repo / ".gitignore", "buil[dx]/\n"); }},
        {"escaped name", [&](const auto& repo) { writeText(repo / ".gitignore", "\\#build/\nbuild/\n"); }},
        {"pattern that backtracks", [&](const auto& repo) {
             // One of the folders tried below is named with forty letters a and no b. A matcher
             // that simply backtracks would try a huge number of ways to place the stars before
             // giving up on it.
             writeText(repo / ".gitignore", "*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b\nbuild/\n");
         }},
        {"packed objects", [&](const auto& repo) {
             writeText(repo / ".gitignore", "build/\n");
             box.git(repo, {"add", ".gitignore"});
             box.git(repo, {"commit", "-q", "-m", "ignore"});
             // Moves the commit from a loose object file into a pack, so its date can no longer be
             // read from a file of its own.
             box.git(repo, {"gc", "-q"});
         }},
        {"included configuration", [&](const auto& repo) {
             // The pattern is two hops away: .git/config includes extra.inc, which in turn names
             // ignored-here as the excludes file. Reading .git/config alone would miss that build
             // is ignored.
             writeText(repo / "extra.inc", "[core]\n\texcludesFile = " + (repo / "ignored-here").string() + "\n");
             writeText(repo / "ignored-here", "build/\n");
             box.git(repo, {"config", "include.path", (repo / "extra.inc").string()});
         }},
        {"sparse work tree", [&](const auto& repo) {
             writeText(repo / ".gitignore", "build/\n");
             box.git(repo, {"add", ".gitignore"});
             box.git(repo, {"commit", "-q", "-m", "ignore"});
             // Only .gitignore and build belong to the work tree from here on; other tracked files
             // may be absent without having been deleted.
             box.git(repo, {"sparse-checkout", "set", "--no-cone", "/.gitignore", "/build"});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The position in the vector makes the folder name unique. This works only because c is a
        // reference into cases, not a copy.
        auto repo = box.repo("r" + std::to_string(&c - cases.data()));
        c.arm(repo);
        const std::vector<std::string> folders{"build", "plain", std::string(40, 'a')};
        for (const std::string& folder : folders) makeFile(repo / folder / "x", 1);
        const GitClient scan = box.client.forOneScan();
        for (const std::string& folder : folders)
            EXPECT_EQ(scan.ignoreStatus(repo / folder, repo), box.client.ignoreStatus(repo / folder, repo)) << folder;
        EXPECT_EQ(scan.lastCommitDate(repo), box.client.lastCommitDate(repo));
    }
}

// A commit with these committer and author times (seconds since 1970).
void commitAt(const std::filesystem::path& repo, int64_t seconds, const std::string& message) {
    // Git's raw date form, taken as exact seconds in UTC. Set for both committer and author, it
    // replaces the clock.
    const std::string date = "@" + std::to_string(seconds) + " +0000";
    ProcessResult r = ProcessRunner().run(
        "/usr/bin/git",
        {"-C", repo.string(), "-c", "user.name=Test", "-c", "user.email=test@example.invalid", "commit", "-q",
         "--allow-empty", "-m", message},
        std::nullopt, {{"GIT_COMMITTER_DATE", date}, {"GIT_AUTHOR_DATE", date}}, 30);
    // A failed ASSERT leaves only this helper; the calling test runs on.
    ASSERT_TRUE(r.succeeded()) << r.errorOutput();
}

// The newest commit counts on whichever local branch it is, checked out or not, loose or packed,
// and on a detached HEAD; a scan reads it from disk and gets git's answer.
TEST(RepoOnDisk, LastCommitIsTheNewestBranchTip) {
    GitSandbox box("tips");
    const int64_t old = 1'700'000'000, recent = 1'760'000'000, newest = 1'770'000'000;
    // Made without a first commit, so the commits dated below are the only ones that can be
    // newest.
    auto repo = box.repo("r", false);
    commitAt(repo, old, "old");
    box.git(repo, {"checkout", "-q", "-b", "feature"});
    commitAt(repo, recent, "recent");
    // Back on main, which ends at old, so the recent commit is on a branch that is not checked
    // out.
    box.git(repo, {"checkout", "-q", "main"});
    struct Step {
        std::string name;
        std::function<void()> arm;
        int64_t expected;
    };
    // The steps share one repository and each starts from what the one before left, so their order
    // matters.
    const std::vector<Step> steps{
        {"another branch is newer", [] {}, recent},
        {"branches in folders", [&] { box.git(repo, {"branch", "team/x/feature", "feature"}); }, recent},
        {"packed refs", [&] { box.git(repo, {"pack-refs", "--all"}); }, recent},
        {"a loose ref over its packed line", [&] {
             // After packing, packed-refs still has feature at the recent commit. Forcing the
             // branch to main writes a loose ref at the old one, which must win; a reader that
             // trusted the packed line would answer recent. The other branch goes first, as it
             // also points at the recent commit.
             box.git(repo, {"branch", "-D", "-q", "team/x/feature"});
             box.git(repo, {"branch", "-f", "feature", "main"});
         }, old},
        {"an unborn branch checked out", [&] { box.git(repo, {"checkout", "-q", "--orphan", "fresh"}); }, old},
        {"a detached HEAD", [&] {
             // No branch points at the commit made next; only HEAD leads to it.
             box.git(repo, {"checkout", "-q", "--detach", "main"});
             commitAt(repo, newest, "detached");
         }, newest},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.arm();
        auto counting = std::make_shared<CountingRunner>();
        const GitClient scan = GitClient("/usr/bin/git", counting, 30).forOneScan();
        EXPECT_EQ(scan.lastCommitDate(repo), IsoDate::fromUnix(step.expected));
        EXPECT_EQ(box.client.lastCommitDate(repo), IsoDate::fromUnix(step.expected));
        EXPECT_EQ(counting->count("log"), 0);
    }
    EXPECT_EQ(box.client.lastCommitDate(box.repo("empty", false)), std::nullopt);
}

// Work not yet committed: a tracked file changed after `since`, staged or not. The plain layout is
// read from disk; status is asked only when a staged file could be the answer.
TEST(RepoOnDisk, TrackedChangesSinceATime) {
    GitSandbox box("changes");
    // Everything starts at month, before since; a change that should count is dated today, after
    // it. An edit at month + 10 is real but too old to count.
    const int64_t month = 1'700'000'000, since = 1'750'000'000, today = 1'760'000'000;
    struct Case {
        std::string name;
        std::function<void(const std::filesystem::path&)> arm;
        // Empty means that nothing tracked changed after since.
        std::optional<int64_t> expected;
        bool asksStatus;
    };
    const std::vector<Case> cases{
        {"nothing since", [](const auto&) {}, std::nullopt, false},
        {"an edit", [&](const auto& repo) {
             // The new text has another length, so size as well as time tells it from the entry in
             // the index. The time is set after writing, because writing sets it to now.
             writeText(repo / "src/a.txt", "edited, longer\n");
             testing::setTimes(repo / "src/a.txt", today);
         }, today, false},
        {"an edit staged", [&](const auto& repo) {
             writeText(repo / "src/a.txt", "staged, longer\n");
             testing::setTimes(repo / "src/a.txt", today);
             // Once added, the file equals its index entry again. The change shows only between
             // the index and the commit, which is where status is needed.
             box.git(repo, {"add", "src/a.txt"});
         }, today, true},
        {"an old edit", [&](const auto& repo) {
             writeText(repo / "b.txt", "edited, longer\n");
             testing::setTimes(repo / "b.txt", month + 10);
         }, std::nullopt, false},
        // Dated by its folder, which changed when it went.
        {"a deletion", [&](const auto& repo) {
             std::filesystem::remove(repo / "b.txt");
             // Must come after the removal, which itself sets the folder's time to now.
             testing::setTimes(repo, today);
         }, today, false},
        {"a folder deleted", [&](const auto& repo) {
             std::filesystem::remove_all(repo / "src");
             testing::setTimes(repo, today);
         }, today, false},
        {"a folder now a file", [&](const auto& repo) {
             std::filesystem::remove_all(repo / "src");
             writeText(repo / "src", "x\n");
             // The file in the folder's place is given an old time, so the answer of today can
             // come only from the folder above.
             testing::setTimes(repo / "src", month);
             testing::setTimes(repo, today);
         }, today, false},
        {"an old deletion", [&](const auto& repo) {
             std::filesystem::remove(repo / "b.txt");
             testing::setTimes(repo, month + 10);
         }, std::nullopt, false},
        // A removal staged leaves no entry, only a newer index.
        {"a deletion staged", [&](const auto& repo) {
             box.git(repo, {"rm", "-q", "b.txt"});
             testing::setTimes(repo, today);
         }, today, true},
        {"an untracked file", [](const auto& repo) {
             writeText(repo / "new.txt", "x\n");
             testing::setTimes(repo / "new.txt", today);
         }, std::nullopt, false},
        // A file written again as it was, its entry refreshed since: the index still holds the
        // commit's tree, so nothing is staged.
        {"a file rewritten, the index refreshed", [&](const auto& repo) {
             writeText(repo / "b.txt", "b\n");
             testing::setTimes(repo / "b.txt", today);
             box.git(repo, {"update-index", "-q", "--refresh"});
         }, std::nullopt, false},
        // No older than the index: git reads the file again to tell.
        {"a file as old as the index", [&](const auto& repo) {
             writeText(repo / "b.txt", "b\n");
             testing::setTimes(repo / "b.txt", today);
             box.git(repo, {"update-index", "-q", "--refresh"});
             // Set last, as the refresh has just rewritten the index. With file and index both at
             // today, the file could have changed again in the same instant, so a matching entry
             // proves nothing. Status is run and finds no change.
             testing::setTimes(repo / ".git/index", today);
         }, std::nullopt, true},
        {"a file only intended to be added", [&](const auto& repo) {
             writeText(repo / "new.txt", "x\n");
             testing::setTimes(repo / "new.txt", today);
             // Enters the path in the index without its content. The same file with the same time
             // counts here, while in the untracked case above it does not.
             box.git(repo, {"add", "-N", "new.txt"});
             box.git(repo, {"update-index", "-q", "--refresh"});
         }, today, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto repo = box.repo("r" + std::to_string(&c - cases.data()), false);
        writeText(repo / "src/a.txt", "a\n");
        writeText(repo / "b.txt", "b\n");
        // Dated before they are added, so that the index entries record month and the files still
        // match them afterwards.
        for (const char* file : {"src/a.txt", "b.txt"}) testing::setTimes(repo / file, month);
        box.git(repo, {"add", "."});
        commitAt(repo, month, "first");
        // The add and the commit have just written the index with the present time. Dated back, it
        // is newer than since only if the case itself writes or dates it.
        testing::setTimes(repo / ".git/index", month);
        c.arm(repo);
        auto counting = std::make_shared<CountingRunner>();
        const GitClient scan = GitClient("/usr/bin/git", counting, 30).forOneScan();
        std::optional<Date> expected;
        if (c.expected) expected = IsoDate::fromUnix(*c.expected);
        // The outer optional is set even when no change is expected: an empty inner value means
        // nothing changed, an empty outer one that there is no answer.
        EXPECT_EQ(scan.trackedChangeSince(repo, IsoDate::fromUnix(since)), std::optional<std::optional<Date>>(expected));
        EXPECT_EQ(box.client.trackedChangeSince(repo, IsoDate::fromUnix(since)), std::optional<std::optional<Date>>(expected));
        EXPECT_EQ(counting->count("status"), c.asksStatus ? 1 : 0);
        // The untracked files are read from disk as well: no run of its own.
        EXPECT_TRUE(scan.uncommittedWorkSince(repo, IsoDate::fromUnix(since)));
        // The same number as before, so uncommittedWorkSince added no status run to the one
        // trackedChangeSince may have made.
        EXPECT_EQ(counting->count("status"), c.asksStatus ? 1 : 0);
    }
    // A folder inside the work tree is not the top of a repository, so here the outer optional is
    // empty.
    EXPECT_EQ(box.client.trackedChangeSince(box.dir / "r0/src", IsoDate::fromUnix(since)), std::nullopt);
}

// A repository that keeps no linked worktrees is its only one, read from its files as git lists it.
TEST(RepoOnDisk, SoleWorktreeAsGitListsIt) {
    GitSandbox box("worktrees");
    struct Case {
        std::string name;
        // Builds the repository and returns the path to ask about, which may be a link to it or a
        // folder inside it.
        std::function<std::filesystem::path()> make;
        bool asksGit;
    };
    const std::vector<Case> cases{
        {"a branch", [&] { return box.repo("branch"); }, false},
        {"an unborn branch", [&] { return box.repo("unborn", false); }, false},
        {"a detached HEAD", [&] {
             auto repo = box.repo("detached");
             box.git(repo, {"checkout", "-q", "--detach"});
             return repo;
         }, false},
        {"a packed branch", [&] {
             auto repo = box.repo("packed");
             // The checked out branch now has its commit only as a line in packed-refs, not in a
             // file of its own.
             box.git(repo, {"pack-refs", "--all"});
             return repo;
         }, false},
        {"a bare repository", [&] {
             box.git(box.dir.path(), {"init", "-q", "--bare", (box.dir / "bare.git").string()});
             return box.dir / "bare.git";
         }, false},
        {"reached through a link", [&] {
             std::filesystem::create_directory_symlink(box.repo("linked-to"), box.dir / "link");
             return box.dir / "link";
         }, false},
        {"a linked worktree", [&] {
             auto repo = box.repo("with-worktree");
             // The repository now keeps a record of a second worktree, so its own files no longer
             // describe the only one.
             box.git(repo, {"worktree", "add", "-q", (box.dir / "elsewhere").string()});
             return repo;
         }, true},
        {"a top folder said to be bare", [&] {
             auto repo = box.repo("said-bare");
             // The setting contradicts the layout, a work tree around a ".git" folder, so the
             // question goes to git.
             box.git(repo, {"config", "core.bare", "true"});
             return repo;
         }, true},
        {"asked in its git folder", [&] { return box.repo("inside") / ".git"; }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto repo = c.make();
        auto counting = std::make_shared<CountingRunner>();
        const GitClient scan = GitClient("/usr/bin/git", counting, 30).forOneScan();
        const auto listed = box.client.worktrees(repo);
        // Without this, two clients that both failed would compare as equal.
        ASSERT_TRUE(listed);
        EXPECT_EQ(scan.worktrees(repo), listed);
        EXPECT_EQ(counting->count("worktree"), c.asksGit ? 1 : 0);
    }
}

// The last entry of a reflog, read from the end of its file.
TEST(RefsOnDisk, LastReflogEntryTime) {
    // The two lengths of object names in hex: 40 digits for SHA-1, 64 for SHA-256.
    const std::string a(40, 'a'), b(40, 'b'), wide(64, 'c');
    using Time = std::optional<std::optional<int64_t>>;
    // Read and found to hold no entry. This differs from std::nullopt, which says that the text
    // does not allow a certain answer.
    const Time none = std::optional<int64_t>();
    struct Case {
        std::string end;
        // True when end is only the tail of the file, so its first line may have lost its
        // beginning.
        bool cut;
        Time expected;
    };
    // The time is the number after the closing ">", in UTC already, so the zone -0130 does not
    // shift 1760000000. A message may imitate the form: "> y 9 +0000" after the tab must not give
    // 9. With cut set, a line showing a single hash may have begun earlier and is unsure. The last
    // four entries each spoil one field: a time of 17e0, a zone without sign, an address without
    // brackets, a hash of 39 digits.
    const std::vector<Case> cases{
        {"", false, none},
        {"\n\n", false, none},
        {a + " " + b + " A U <a@x> 1700000000 +0000\tcommit: one\n" + b + " " + a + " B <b@x> 1760000000 -0130\tcheckout: x\n",
         false, 1'760'000'000},
        {a + " " + b + " No Message <a@x> 1700000001 +0100\n", false, 1'700'000'001},
        {wide + " " + wide + " A <a@x> 1700000002 +0000\tclone: from /x\n", false, 1'700'000'002},
        // Only the last line counts, and one begun before the end read is unsure.
        {"garbage\n" + a + " " + b + " A <a@x> 1700000003 +0000\treset: moving to x > y 9 +0000\n", true, 1'700'000'003},
        {b + " A <a@x> 1700000004 +0000\tx\n", true, std::nullopt},
        {"", true, std::nullopt},
        {a + " " + b + " A <a@x> 17e0 +0000\tx\n", false, std::nullopt},
        {a + " " + b + " A <a@x> 1700000000 0000\tx\n", false, std::nullopt},
        {a + " " + b + " A a@x 1700000000 +0000\tx\n", false, std::nullopt},
        {a + " " + b.substr(1) + " A <a@x> 1700000000 +0000\tx\n", false, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(RefsOnDisk::lastReflogTime(c.end, c.cut), c.expected) << c.end;
}

// Untracked files read from disk are the ones status lists: each entry of a work tree that holds
// every kind the look tells apart is made the newest in turn, and both must date the tree alike.
TEST(RepoOnDisk, UntrackedFilesAsStatusListsThem) {
    GitSandbox box("untracked");
    auto repo = box.repo("r");
    makeProbeRepository(box, repo);
    // Replaces the top ignore file of the probe repository; the one in sub and .git/info/exclude
    // stay in force.
    writeText(repo / ".gitignore", "# more\n*.log\nnode_modules/\nwith-tracked/\nonlydir/\n!keep.log\nbuild\n");
    box.git(repo, {"add", ".gitignore"});
    makeFile(repo / "with-tracked/new.o", 1);  // beside a tracked file, in an ignored folder
    makeFile(repo / "onlydir", 1);             // a file where a folder pattern stands
    makeFile(repo / "a.log", 1);
    makeFile(repo / "keep.log", 1);
    makeFile(repo / "plain/new.txt", 1);
    makeFile(repo / "only-ignored/x.log", 1);
    testing::makeFolder(repo / "empty");
    // Counts with the time of the link itself, whether or not its target exists.
    std::filesystem::create_symlink("README", repo / "link");
    ::mkfifo((repo / "pipe").c_str(), 0600);
    auto nested = box.repo("r/nested");  // a repository of its own: listed as its folder
    testing::makeFolder(repo / "fake/.git");  // not a repository: entered
    makeFile(repo / "fake/inside.txt", 1);
    makeFile(repo / "deeper/.git", 1);        // a ".git" file is passed over wherever it lies
    makeFile(repo / "deeper/file.txt", 1);
    box.git(repo, {"commit", "-q", "-m", "more"});

    std::vector<std::filesystem::path> entries;
    for (auto it = std::filesystem::recursive_directory_iterator(repo); it != std::filesystem::recursive_directory_iterator();
         ++it) {
        // Git's own folders are neither dated nor entered. A ".git" that is a file, as in deeper,
        // stays in the list.
        if (it->path().filename() == ".git" && it->is_directory()) {
            it.disable_recursion_pending();
            continue;
        }
        // Status does not list the files of a nested repository, only its folder, which was added
        // on its own.
        if (it->path().parent_path() == nested && it->path().filename() != ".git") continue;
        entries.push_back(it->path());
    }
    const int64_t old = 1'700'000'000, newer = 1'760'000'000;
    // Sets access and change time alike, and for a link dates the link, not its target.
    auto setTime = [](const std::filesystem::path& path, int64_t seconds) {
        const timespec times[2] = {{seconds, 0}, {seconds, 0}};
        ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
    };
    for (const auto& entry : entries) setTime(entry, old);
    // The top folder was not part of the walk. With everything old, the entry dated in a turn is
    // the only newer one.
    setTime(repo, old);
    // Status names an untracked file, or a nested repository as "its/folder/".
    auto byGit = [&]() -> std::optional<int64_t> {
        // With -z names come unquoted and end in a zero byte; with "all" the files in an untracked
        // folder are listed one by one instead of as the folder.
        const ProcessResult status = ProcessRunner().run(
            "/usr/bin/git", {"-C", repo.string(), "status", "--porcelain", "-z", "--untracked-files=all"}, std::nullopt,
            {}, 30);
        EXPECT_TRUE(status.succeeded());
        std::optional<int64_t> newest;
        for (const std::string& piece : GitOutput::nulSeparated(status.stdoutBytes)) {
            if (piece.rfind("?? ", 0) != 0) continue;
            struct stat st {};
            EXPECT_EQ(::lstat((repo / piece.substr(3)).c_str(), &st), 0) << piece;
            newest = std::max(newest.value_or(st.st_mtim.tv_sec), st.st_mtim.tv_sec);
        }
        return newest;
    };
    int untracked = 0;
    for (const auto& entry : entries) {
        SCOPED_TRACE(entry.lexically_relative(repo).string());
        setTime(entry, newer);
        // Opened anew in each turn, so the times are read after the change just made.
        const auto disk = RepoOnDisk::open(repo);
        ASSERT_TRUE(disk);
        const auto fromDisk = disk->newestUntrackedTime();
        ASSERT_TRUE(fromDisk);
        const auto fromGit = byGit();
        EXPECT_EQ(*fromDisk, fromGit);
        // Counts the turns in which the entry dated newer is one that git lists.
        untracked += fromGit == newer;
        // Put back, or the next turn would have two newest entries and prove nothing about its
        // own.
        setTime(entry, old);
    }
    // Disk and git would also agree if neither saw an untracked file; this makes sure that enough
    // turns had one.
    EXPECT_GE(untracked, 8);

    // A name, a pattern or a link not read here leaves it to status.
    std::filesystem::create_symlink("elsewhere", repo / "plain/.gitignore");
    EXPECT_FALSE(RepoOnDisk::open(repo)->newestUntrackedTime());
    // Removed so that the next refusal can come only from the file name, which is not plain ASCII.
    std::filesystem::remove(repo / "plain/.gitignore");
    makeFile(repo / "caf\xc3\xa9.txt", 1);
    EXPECT_FALSE(RepoOnDisk::open(repo)->newestUntrackedTime());
}

}  // namespace
}  // namespace tesset
