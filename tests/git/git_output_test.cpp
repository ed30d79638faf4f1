/*
 * Checks how git's text output becomes values and how the client that runs git behaves. The first
 * tests pass literal output straight to the GitOutput parsers. The later ones give GitClient a
 * FakeRunner, which holds prepared results for given argument lists and records the calls made, so
 * a test can check both the answer and the commands behind it. Answers have to be registered
 * before the client method that needs them is called, and the expected argument lists start with
 * the fixed options that gitArgs supplies.
 */
#include "core/git/git_client.h"

#include "tests/support/fake_runner.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tesset {
namespace {

using testing::FakeRunner;

TEST(GitOutput, WorktreeListWithBareDetachedAndPrunableEntries) {
    const std::string porcelain =
        "worktree /src/main.git\nbare\n\n"
        "worktree /src/wt-detached\nHEAD 1111111111111111111111111111111111111111\ndetached\n\n"
        "worktree /src/wt-gone\nHEAD 2222222222222222222222222222222222222222\n"
        "branch refs/heads/feature/x\nprunable gitdir file points to non-existent location\n\n"
        "worktree /src/last\nHEAD 3333333333333333333333333333333333333333\nbranch other/refs/heads/y\nlocked\n";
    auto list = GitOutput::worktrees(porcelain);
    ASSERT_EQ(list.size(), 4u);
    // The three flags at the end stand for detached, bare and prunable, in that order. A bare
    // entry has neither a commit nor a branch.
    EXPECT_EQ(list[0], (Worktree{"/src/main.git", std::nullopt, std::nullopt, false, true, false}));
    EXPECT_EQ(list[1], (Worktree{"/src/wt-detached", "1111111111111111111111111111111111111111", std::nullopt,
                                 true, false, false}));
    EXPECT_EQ(list[2], (Worktree{"/src/wt-gone", "2222222222222222222222222222222222222222", "feature/x", false,
                                 false, true}));
    // Only a leading "refs/heads/" goes; the record ends at the output's end without a blank line.
    EXPECT_EQ(list[3].branch, "other/refs/heads/y");
    // Attributes that come before the first "worktree" line belong to no record, so they yield an
    // empty list.
    EXPECT_TRUE(GitOutput::worktrees("HEAD abc\nbare\n").empty());
}

TEST(GitOutput, CommitLines) {
    // The literals are split after \x1f because a hex escape takes in every hex digit that
    // follows, so the date's digits would become part of it.
    auto list = GitOutput::commits(
        "aaa\x1f" "2024-05-01\x1f\x1f" "First\n"
        "\n"
        "bbb\x1f" "2024-05-02\x1fHEAD -> main, tag: v1\x1fSecond: with \x1e odd\n"
        "ccc\x1f" "2024-05-03\x1f\x1fSubject with \x1f separator\n"
        "ddd\x1f" "2024-05-04\x1f" "only three\n");
    // A line needs exactly four fields. "ccc" has five, since its subject contains the separator,
    // and "ddd" has three, so both are dropped, as is the blank line.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0], (CommitSummary{"aaa", "2024-05-01", "", "First"}));
    EXPECT_EQ(list[1], (CommitSummary{"bbb", "2024-05-02", "HEAD -> main, tag: v1", "Second: with \x1e odd"}));
}

TEST(GitOutput, Counts) {
    struct Case {
        std::string text;
        std::optional<int> expected;
    };
    // Surrounding whitespace and a leading sign are accepted, but the rest must be digits that fit
    // an int. A number that is too large gives nothing instead of a clamped value.
    for (const Case& c : std::vector<Case>{{"  7\n", 7},
                                           {"0", 0},
                                           {"+3", 3},
                                           {"-2\n", -2},
                                           {"", std::nullopt},
                                           {" \n", std::nullopt},
                                           {"7 commits", std::nullopt},
                                           {"+", std::nullopt},
                                           {"1.5", std::nullopt},
                                           {"99999999999999999999", std::nullopt}}) {
        EXPECT_EQ(GitOutput::count(c.text), c.expected) << '"' << c.text << '"';
    }
}

TEST(GitOutput, StatusEntriesCountRenamesOnce) {
    using std::string_literals::operator""s;
    // A rename is followed by its old path as a separate NUL-ended item, so these three items are
    // two entries. The s suffix keeps the embedded NULs; a plain literal would stop at the first.
    EXPECT_EQ(GitOutput::statusEntryCount("R  new.txt\0old.txt\0?? untracked.txt\0"s), 2);
    // The copy mark is in the second status column here and still takes the next item as its
    // source: four items, three entries.
    EXPECT_EQ(GitOutput::statusEntryCount(" C copy\0orig\0 M a\0UU b\0"s), 3);
    EXPECT_EQ(GitOutput::statusEntryCount(""), 0);
}

TEST(GitOutput, RemoteNamesFromTheConfigurationListing) {
    using namespace std::string_literals;
    // Each setting is an origin, a NUL, then the key, with a newline before the value if there is
    // one. The remote's name lies between the key's first and last dots, so "my.dotted" keeps its
    // own dot and "remote.pushdefault" names no remote.
    const std::string listing = "file:a\0remote.origin.url\n/x\0"s + "file:a\0remote.origin.fetch\n+refs/*:refs/*\0"s +
                                "file:a\0remote.pushdefault\norigin\0"s + "file:a\0remote.my.dotted.tagopt\n--no-tags\0"s +
                                "file:a\0remote.Up.skipdefaultupdate\0"s + "file:a\0remote./abs.url\n/y\0"s +
                                "file:a\0remote..url\n/z\0"s + "file:a\0Remote.Cased.URL\n/w\0"s +
                                "file:a\0branch.main.remote\norigin\0"s;
    // Names come back once each in byte order, capitals first. "Remote" matches in any case while
    // "Cased" keeps its spelling; the empty name and the one starting with a slash are left out.
    EXPECT_EQ(GitOutput::remoteNames(listing), (std::vector<std::string>{"Cased", "Up", "my.dotted", "origin"}));
    EXPECT_TRUE(GitOutput::remoteNames("").empty());
}

TEST(GitOutput, CommitTime) {
    EXPECT_EQ(GitOutput::commitTime("1700000000\n"), IsoDate::fromUnix(1700000000));
    EXPECT_EQ(GitOutput::commitTime(""), std::nullopt);
    EXPECT_EQ(GitOutput::commitTime("soon"), std::nullopt);
    // The whole text must be one number; the leading 17 is not taken by itself.
    EXPECT_EQ(GitOutput::commitTime("17 00"), std::nullopt);
}

TEST(GitOutput, BranchOrder) {
    // Larger totals come first and ties go by name. "b" precedes "a" here so that a stable sort on
    // totals alone would fail.
    std::vector<BranchCommits> branches{{"b", 3, {}}, {"z", 5, {}}, {"a", 3, {}}};
    GitOutput::sortByTotal(branches);
    EXPECT_EQ(branches[0].branch, "z");
    EXPECT_EQ(branches[1].branch, "a");
    EXPECT_EQ(branches[2].branch, "b");
}

TEST(GitOutput, JsonRoundTripAndOptionalKeys) {
    Worktree w{"/src/wt one", "abc", std::nullopt, true, false, false};
    nlohmann::json j = w;
    // The path is written as a folder URL with the space escaped and a slash added; the round trip
    // below shows that reading undoes both.
    EXPECT_EQ(j.at("path"), "file:///src/wt%20one/");
    EXPECT_FALSE(j.contains("branch"));
    EXPECT_EQ(j.get<Worktree>(), w);

    BranchCommits b{"main", 2, {{"aaa", "2024-01-01", "", "x"}}};
    EXPECT_EQ(nlohmann::json(b).get<BranchCommits>(), b);
    // The text is valid JSON with three of the four fields, so it is the conversion that throws,
    // not the parser.
    EXPECT_THROW(nlohmann::json::parse(R"({"sha":"a","date":"d","refs":""})").get<CommitSummary>(),
                 nlohmann::json::exception);
}

// ---- client with a recorded runner ----

const std::filesystem::path git = "/usr/bin/git";

// Options given with -c must precede the subcommand, so the command's own arguments go last.
std::vector<std::string> gitArgs(const std::string& folder, std::vector<std::string> rest) {
    std::vector<std::string> all{"-C", folder, "-c", "core.fsmonitor=false", "-c", "core.hooksPath=/dev/null",
                                 "-c", "log.showSignature=false", "-c", "protocol.allow=never"};
    all.insert(all.end(), rest.begin(), rest.end());
    return all;
}

TEST(GitClientRuns, EveryRunIsFixedAndSafe) {
    auto runner = std::make_shared<FakeRunner>();
    // What "config --list --show-origin -z" prints: origin, then key and value.
    using namespace std::string_literals;
    // Both filter names must be found from whichever of their keys is present, "lfs" only once
    // although it has two. "My.Tool" keeps its dots and case.
    std::string config = "file:.git/config\0core.bare\nfalse\0"
                         "file:.git/config\0filter.lfs.clean\ntouch /tmp/m\0"
                         "file:/x/inc\0filter.My.Tool.process\nrun\0"
                         "file:.git/config\0Protocol.ssh.allow\nalways\0"
                         "file:.git/config\0filter.lfs.required\0"s;
    runner->answer(git, gitArgs("/r", {"config", "--list", "--show-origin", "-z"}), FakeRunner::ok(config));
    // The second run carries overrides built from the first run's listing. Required is turned off
    // as well, because git fails when a required filter has no command. The ssh entry is needed
    // because a setting for one protocol outranks protocol.allow.
    runner->answer(git,
                   gitArgs("/r", {"-c", "filter.My.Tool.clean=", "-c", "filter.My.Tool.smudge=", "-c",
                                  "filter.My.Tool.process=", "-c", "filter.My.Tool.required=false", "-c",
                                  "filter.lfs.clean=", "-c", "filter.lfs.smudge=", "-c", "filter.lfs.process=", "-c",
                                  "filter.lfs.required=false", "-c", "protocol.ssh.allow=never", "log", "--walk-reflogs",
                                  "--format=%H", "--ignore-missing", "refs/stash", "--"}),
                   FakeRunner::ok("1111111111111111111111111111111111111111\n\n2222222222222222222222222222222222222222\n"));
    GitClient client(git, runner, 30);
    // The blank line between the two hashes isn't counted.
    EXPECT_EQ(client.stashCount("/r"), 2);
    auto calls = runner->calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].executable, git);
    EXPECT_EQ(calls[1].currentDirectory, std::nullopt);
    EXPECT_EQ(calls[1].timeout, 30);
    EXPECT_EQ(calls[1].environment.at("GIT_OPTIONAL_LOCKS"), "0");
    EXPECT_EQ(calls[1].environment.at("GIT_TERMINAL_PROMPT"), "0");
    EXPECT_EQ(calls[1].environment.at("GIT_PAGER"), "cat");
    EXPECT_EQ(calls[1].environment.at("LC_ALL"), "C");
    // These variables could point git at another repository, index or configuration despite -C.
    // Using at() means each must be present with the removal marker, since a missing key throws.
    for (const char* name : {"GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_OBJECT_DIRECTORY",
                             "GIT_ALTERNATE_OBJECT_DIRECTORIES", "GIT_COMMON_DIR", "GIT_CONFIG_PARAMETERS",
                             "GIT_CONFIG_COUNT", "GIT_ALLOW_PROTOCOL"})
        EXPECT_EQ(calls[1].environment.at(name), removedVariable) << name;
    EXPECT_EQ(calls[0].environment, calls[1].environment);

    // A driver name git's "-c" can't carry is no run at all.
    runner->answer(git, gitArgs("/q", {"config", "--list", "--show-origin", "-z"}),
                   FakeRunner::ok("file:.git/config\0filter.a=b.clean\nx\0"s));
    // This answer would count as one stash, so the empty result shows the client stopped by
    // itself. The third call is the configuration listing for /q.
    runner->answerAny(git, FakeRunner::ok("stash@{0}: x\n"));
    EXPECT_EQ(client.stashCount("/q"), std::nullopt);
    EXPECT_EQ(runner->calls().size(), 3u);
}

TEST(GitClientRuns, Describe) {
    EXPECT_EQ(GitClient::describe(FakeRunner::timedOut()), "git didn't answer in time.");
    EXPECT_EQ(GitClient::describe(FakeRunner::launchFailure()), "git couldn't be started.");
    EXPECT_EQ(GitClient::describe(FakeRunner::failed(128, "fatal: not a git repository\n")),
              "fatal: not a git repository");
    EXPECT_EQ(GitClient::describe(FakeRunner::failed(128, " \n")), "git exited with status 128.");
    // The final newline is trimmed before escaping; the inner one becomes \x0a, which keeps the
    // message on one line.
    EXPECT_EQ(GitClient::describe(FakeRunner::failed(128, "fatal: bad \x1b[31mref\nhint: x\n")),
              "fatal: bad \\x1b[31mref\\x0ahint: x");
    // Output cut short is no answer, even with status 0.
    auto runner = std::make_shared<FakeRunner>();
    ProcessResult truncated = FakeRunner::ok("7\n");
    truncated.outputComplete = false;
    runner->answerAny(git, truncated);
    // "7" would parse as a count, so only the incomplete flag can make this empty.
    EXPECT_EQ(GitClient(git, runner, 1).unpushedCommitCount("/r"), std::nullopt);
}

TEST(GitClientRuns, UnansweredQueriesGiveNothing) {
    auto runner = std::make_shared<FakeRunner>();
    runner->answerAny(git, FakeRunner::failed(128, "fatal: not a git repository"));
    GitClient client(git, runner, 30);
    // Failure is nullopt, which callers can tell apart from an empty list or a count of zero.
    EXPECT_EQ(client.worktrees("/r"), std::nullopt);
    EXPECT_EQ(client.remotes("/r"), std::nullopt);
    EXPECT_EQ(client.unpushedCommitCount("/r"), std::nullopt);
    EXPECT_EQ(client.unpushedCommits("/r", 5), std::nullopt);
    EXPECT_EQ(client.unpushedByBranch("/r", 5), std::nullopt);
    EXPECT_EQ(client.uncommittedCount("/r"), std::nullopt);
    EXPECT_EQ(client.stashCount("/r"), std::nullopt);
    EXPECT_EQ(client.lastCommitDate("/r"), std::nullopt);
    EXPECT_EQ(client.localOnlyCommitCount("abc", "/r"), std::nullopt);
    EXPECT_EQ(client.ignoreStatus("/r/x", "/r"), IgnoreStatus::failed("fatal: not a git repository"));
    // The repository's own folder doesn't count as a path inside it, and the reason given is the
    // client's, not git's.
    EXPECT_EQ(client.ignoreStatus("/r", "/r"), IgnoreStatus::failed("Not inside the repository."));
    // An option-like ref never reaches git.
    size_t before = runner->calls().size();
    EXPECT_EQ(client.localOnlyCommitCount("--output=/x", "/r"), std::nullopt);
    // An unchanged call count shows that the ref is refused before even the configuration listing
    // runs.
    EXPECT_EQ(runner->calls().size(), before);
}

TEST(GitClientRuns, ByBranchFailsWholeWhenOneRunFails) {
    auto runner = std::make_shared<FakeRunner>();
    runner->answer(git, gitArgs("/r", {"for-each-ref", "--format=%(refname)", "refs/heads"}),
                   FakeRunner::ok("refs/heads/a\nrefs/heads/b\n"));
    runner->answer(git, gitArgs("/r", {"rev-list", "--count", "refs/heads/a", "--not", "--remotes", "--"}),
                   FakeRunner::ok("1\n"));
    // The limit of 3 is the one passed to unpushedByBranch, and the format yields the four fields
    // that GitOutput::commits splits. The full ref name can't be confused with a tag of the same
    // name.
    runner->answer(git,
                   gitArgs("/r", {"log", "refs/heads/a", "--not", "--remotes", "-n", "3",
                                  "--format=%H%x1f%cs%x1f%D%x1f%s", "--"}),
                   FakeRunner::ok("a1\x1f" "2024-01-01\x1f\x1fone\n"));
    runner->answer(git, gitArgs("/r", {"rev-list", "--count", "refs/heads/b", "--not", "--remotes", "--"}),
                   FakeRunner::ok("many\n"));
    GitClient client(git, runner, 30);
    // Branch "a" has a usable count and commit, but "many" is no number for "b". A list with "a"
    // alone would look complete, so nothing is returned.
    EXPECT_EQ(client.unpushedByBranch("/r", 3), std::nullopt);
}

}  // namespace
}  // namespace tesset
