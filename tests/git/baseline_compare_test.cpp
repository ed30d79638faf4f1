/*
 * Checks how a repository's recorded state is compared, stored and digested, and when a repository
 * counts as needing attention. The comparison and JSON tests work on values built in memory,
 * starting from one sample or one quiet record and changing a few fields. The digest tests make
 * real files, links and pipes in a temporary folder, because the answer depends on the kind of
 * entry and its permissions. Two of them ask again as another user, since root could read a file
 * whatever its mode.
 */
#include "core/git/only_on_this_mac.h"
#include "core/git/repo_baseline.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>

namespace tesset {
namespace {

using testing::TempDir;

// Two worktrees with three files between them. The head, list and refs agree with each other, so a
// test that changes one thing gets only the messages for that thing.
RepoSnapshot sample() {
    RepoSnapshot s;
    s.repo = "/r";
    s.refs = {"aaa refs/heads/main"};
    s.worktreeList = {"worktree /r", "HEAD aaa", "branch refs/heads/main"};
    // Each worktree gives its path, its head, its status lines and a digest for each file name.
    s.worktrees = {{"/r", "aaa", {" M a"}, {{"a", "1"}, {"b", "2"}}}, {"/w", "bbb", {}, {{"c", "3"}}}};
    return s;
}

TEST(RepoSnapshotDifferences, MessagesInOrder) {
    RepoSnapshot before = sample();
    EXPECT_TRUE(before.differences(before, 20).empty());
    EXPECT_EQ(before.fileCount(), 3);

    RepoSnapshot after = sample();
    after.refs = {"bbb refs/heads/main"};
    after.worktreeList[1] = "HEAD bbb";
    // The head, status and files of /r all change, while /w vanishes as a whole and so gives one
    // message and none for its file c.
    after.worktrees[0].head = "bbb";
    after.worktrees[0].status = {};
    after.worktrees[0].files.erase("a");
    after.worktrees[0].files["new"] = "4";
    after.worktrees.pop_back();
    // The whole-repository messages come first, then those of each worktree, then the worktrees
    // found on one side only. A removed file (a) and an added one (new) both read as changed; b is
    // the same on both sides and isn't named.
    EXPECT_EQ(after.differences(before, 20),
              (std::vector<std::string>{"Branches or tags changed.", "The list of worktrees changed.",
                                        "HEAD moved in /r.", "git status changed in /r.", "a changed in /r.",
                                        "new changed in /r.", "Worktree /w appeared or disappeared."}));
}

TEST(RepoSnapshotDifferences, FileMessagesStopAtLimit) {
    RepoSnapshot before = sample(), after = sample();
    for (int i = 0; i < 30; ++i) {
        before.worktrees[1].files["f" + std::to_string(i)] = "x";
        after.worktrees[1].files["f" + std::to_string(i)] = "y";
    }
    after.refs.clear();
    auto messages = after.differences(before, 20);
    // The limit counts the branch message too: of the 30 changed files, 19 are named.
    ASSERT_EQ(messages.size(), 20u);
    EXPECT_EQ(messages[0], "Branches or tags changed.");
    EXPECT_EQ(messages[1], "f0 changed in /w.");
    // Messages that are not about files are never cut.
    EXPECT_EQ(after.differences(before, 1).size(), 2u);
}

TEST(RepoSnapshotJson, RoundTrip) {
    RepoSnapshot s = sample();
    nlohmann::json j = s;
    EXPECT_EQ(j.get<RepoSnapshot>(), s);
    // The refs are a required field: without them the record is refused rather than read as having
    // no branches.
    j.erase("refs");
    EXPECT_THROW(j.get<RepoSnapshot>(), nlohmann::json::exception);
}

TEST(BaselineErrorText, Sentence) {
    auto error = BaselineError::gitFailed("git didn't answer in time.");
    EXPECT_STREQ(error.what(), "Couldn't record the repository's state: git didn't answer in time.");
    EXPECT_EQ(error.gitSentence(), "git didn't answer in time.");
}

TEST(RepoBaselineDigest, EntryKinds) {
    TempDir dir("digest");
    testing::writeText(dir / "plain.txt", "abc");
    // A regular file gives the SHA-256 of its content in lowercase hex; the empty file below has a
    // digest of its own and isn't taken for a missing one.
    EXPECT_EQ(RepoBaseline::digest(dir / "plain.txt"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    testing::writeText(dir / "empty", "");
    EXPECT_EQ(RepoBaseline::digest(dir / "empty"),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(RepoBaseline::digest(dir / "nothing"), "missing");
    testing::makeFolder(dir / "sub");
    EXPECT_EQ(RepoBaseline::digest(dir / "sub"), "directory");
    // The link is described by its target's text and not followed, so pointing it elsewhere
    // changes the digest even if both targets hold the same bytes.
    testing::makeSymlink("plain.txt", dir / "link");
    EXPECT_EQ(RepoBaseline::digest(dir / "link"), "link:plain.txt");
    // Nothing ever writes to this pipe, so an ordinary blocking open for reading would hang the
    // test.
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    EXPECT_EQ(RepoBaseline::digest(dir / "pipe"), "special");
    // A pipe found where a file was expected is refused at once rather than read.
    EXPECT_EQ(RepoBaseline::contentDigest(dir / "pipe"), "unreadable");
    // The link leads to a readable file and is still refused: contentDigest takes a regular file
    // at the path itself and nothing else.
    EXPECT_EQ(RepoBaseline::contentDigest(dir / "link"), "unreadable");
    EXPECT_EQ(RepoBaseline::contentDigest(dir / "sub"), "unreadable");
    // A regular file whose read fails is not passed off as the digest of what was read before.
    EXPECT_EQ(RepoBaseline::contentDigest("/proc/self/mem"), "unreadable");
}

TEST(RepoBaselineDigest, CredentialNamesAreNeverOpened) {
    TempDir dir("digest");
    auto key = dir / "id_rsa";
    testing::writeText(key, "secret-1");
    // Seconds and nanoseconds, for access and modification. The expected text is the size, the
    // seconds and the nanoseconds without padding, so 8 bytes and 5 ns give meta:8:1700000000.5.
    struct timespec times[2] = {{1700000000, 5}, {1700000000, 5}};
    ASSERT_EQ(::utimensat(AT_FDCWD, key.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    EXPECT_EQ(RepoBaseline::digest(key), "meta:8:1700000000.5");
    // Same size and time, other content: the digest cannot tell, because the file is not read.
    testing::writeText(key, "secret-2");
    // Writing moved the modification time, so it is set back; otherwise the two digests would
    // differ for that reason alone.
    ASSERT_EQ(::utimensat(AT_FDCWD, key.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    EXPECT_EQ(RepoBaseline::digest(key), "meta:8:1700000000.5");
    // Unreadable to the caller, still described without opening.
    ::chmod(key.c_str(), 0);
    int status = testing::runAsNobody([&] { return RepoBaseline::digest(key) == "meta:8:1700000000.5" ? 0 : 1; });
    EXPECT_EQ(status, 0);
}

TEST(RepoBaselineDigest, UnreadableFile) {
    TempDir dir("digest");
    ::chmod(dir.path().c_str(), 0755);
    testing::writeText(dir / "closed.txt", "x");
    ::chmod((dir / "closed.txt").c_str(), 0);
    // The folder was opened to other users above, so what stops this one is the file's own mode 0
    // and not the way to it.
    int status = testing::runAsNobody([&] { return RepoBaseline::digest(dir / "closed.txt") == "unreadable" ? 0 : 1; });
    EXPECT_EQ(status, 0);
}

TEST(RepoWorkRecord, AttentionAndJson) {
    RepoWork clean("/src/app");
    clean.hasRemote = true;
    // The second worktree's count is unknown, not zero, and an unknown count alone doesn't call
    // for attention.
    clean.worktrees = {{"/src/app", "main", false, 0, 0}, {"/src/gone", "old", false, std::nullopt, 0}};
    EXPECT_FALSE(clean.needsAttention());
    EXPECT_EQ(clean.name(), "app");
    EXPECT_EQ(clean.id(), "/src/app");

    // Each case changes one field in a fresh copy of the quiet record, which shows that this field
    // is enough by itself.
    auto with = [&](auto change) {
        RepoWork r = clean;
        change(r);
        return r.needsAttention();
    };
    EXPECT_TRUE(with([](RepoWork& r) { r.hasRemote = false; }));
    EXPECT_TRUE(with([](RepoWork& r) { r.unpushedCount = 1; }));
    EXPECT_TRUE(with([](RepoWork& r) { r.stashCount = 1; }));
    EXPECT_TRUE(with([](RepoWork& r) { r.worktrees[0].uncommittedCount = 2; }));
    EXPECT_TRUE(with([](RepoWork& r) { r.worktrees[1].localOnlyCommits = 1; }));

    RepoWork full = clean;
    full.lastCommit = IsoDate::fromUnix(1700000000);
    full.unpushed = {{"aaa", "2024-01-01", "", "x"}};
    nlohmann::json j = full;
    EXPECT_EQ(j.at("root"), "file:///src/app/");
    EXPECT_EQ(j.at("lastCommit"), "2023-11-14T22:13:20Z");
    // An unknown count is left out of the JSON, not written as 0 or null, so it reads back as
    // unknown.
    EXPECT_FALSE(j.at("worktrees")[1].contains("uncommittedCount"));
    EXPECT_EQ(j.get<RepoWork>(), full);

    // A repository may have no last commit, so that key can be absent; a missing stash count is an
    // error and never passes for zero.
    j.erase("lastCommit");
    EXPECT_EQ(j.get<RepoWork>().lastCommit, std::nullopt);
    j.erase("stashCount");
    EXPECT_THROW(j.get<RepoWork>(), nlohmann::json::exception);
}

}  // namespace
}  // namespace tesset
