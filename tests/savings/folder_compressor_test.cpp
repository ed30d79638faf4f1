/*
 * Exercises folder compression from the estimate and the refusals through the exchange in place to
 * putting back, emptying and recovery after a kill. The fixture commits an assets folder to a
 * repository, and its tests compress that folder with the shipped copier or with a short shell
 * script in its place. Results are judged by a snapshot of entries and contents, by the folder's
 * identity on disk, which tells the original from its copy, and by the action log. The outcome
 * that compress returns is what restoring and emptying work from, so those tests first make sure
 * the compression succeeded.
 */
#include "core/foundation/file_system.h"
#include "core/git/repo_baseline.h"
#include "core/savings/folder_compressor.h"
#include "core/trash/folder_trash.h"
#include "core/moving/move_engine.h"
#include "core/savings/in_place_work.h"
#include "core/records/provisional_receipt.h"
#include "core/emptying/trash_emptier.h"
#include "core/foundation/file_hasher.h"
#include "platform/item_identity.h"
#include "tests/git/git_sandbox.h"
#include "tests/moving/move_engine_fixture.h"
#include "tests/savings/work_folders.h"
#include "tests/support/error_of.h"
#include "tests/support/killed_run.h"
#include "tests/support/temp_dir.h"
#include "test_build_paths.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <string>

namespace fs = std::filesystem;
using namespace tesset;
using namespace tesset::testing;

namespace {

// Taken from the source tree through a path set at build time, so the tests run the real copier
// without it being installed.
const fs::path shippedCopier = fs::path(TESSET_SOURCE_DIR) / "platform" / "tesset-compress-copy";

void writeBytes(const fs::path& path, const std::string& bytes) { writeText(path, bytes); }

// The fixed seed gives the same bytes in every run, so ratios and estimates are repeatable. Each
// 32-bit value is cut down to one char, which leaves data with no pattern to compress.
std::string randomBytes(size_t size) {
    std::mt19937 generator(7);
    std::string bytes(size, '\0');
    for (auto& c : bytes) c = static_cast<char>(generator());
    return bytes;
}

// A small program at `path` running `body` as a shell script.
fs::path script(const fs::path& path, const std::string& body) {
    writeText(path, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
    return path;
}

// Every entry of a tree with its contents, to tell it is byte for byte as it was.
std::map<std::string, std::string> snapshot(const fs::path& folder) { return FolderCompressor::entries(folder, true); }

TEST(FolderCompressorEstimate, RatiosOfSamplesAndTheFolderEstimate) {
    TempDir dir("ratio");
    writeBytes(dir / "zeros.bin", std::string(100000, '\0'));
    writeBytes(dir / "random.bin", randomBytes(100000));
    writeBytes(dir / "photo.JPG", std::string(100000, '\0'));
    writeText(dir / "empty.txt", "");
    EXPECT_LT(FolderCompressor::ratio(dir / "zeros.bin"), 0.05);
    // A ratio of 1.0 means no saving. The random bytes don't shrink; photo.JPG is all zeros like
    // zeros.bin, so its name alone decides, capital letters included; the empty and the missing
    // file have nothing to measure and must not fail.
    for (const char* name : {"random.bin", "photo.JPG", "empty.txt", "missing.txt"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(FolderCompressor::ratio(dir / name), 1.0);
    }

    // Empty files and folders only: nothing to win; no folder: no estimate.
    writeText(dir / "hollow" / "a.txt", "");
    makeFolder(dir / "hollow" / "sub");
    EXPECT_EQ(FolderCompressor::estimate(dir / "hollow", 20), (FolderCompressor::Estimate{0, 0}));
    EXPECT_EQ(FolderCompressor::estimate(dir / "nowhere", 20), std::nullopt);

    // Fewer files than half the samples: each counts once; a package's contents don't count at all.
    const fs::path folder = dir / "mixed";
    writeBytes(folder / "zeros.bin", std::string(100000, '\0'));
    writeBytes(folder / ".hidden" / "random.bin", randomBytes(50000));
    writeBytes(folder / "Tool.app" / "Contents" / "big.bin", std::string(400000, '\0'));
    const auto estimate = FolderCompressor::estimate(folder, 20);
    ASSERT_TRUE(estimate);
    // 100000 from zeros.bin and 50000 from the file in the hidden folder; the 400000 bytes inside
    // Tool.app would have made it 550000.
    EXPECT_EQ(estimate->bytes, 150000);
    // Each file wins its size times one minus its ratio. At a ratio of 0.01, for example, the
    // zeros would win 99000 of their 100000 bytes, while random bytes at 1.0 add nothing. The sum
    // is cut to a whole number, not rounded, so the expected value is cast in the same way.
    const double win = (1 - FolderCompressor::ratio(folder / "zeros.bin")) * 100000 +
                       (1 - FolderCompressor::ratio(folder / ".hidden" / "random.bin")) * 50000;
    EXPECT_EQ(estimate->saving, static_cast<int64_t>(win));
}

TEST(FolderCompressorChecks, ProblemsAreFoundInOrder) {
    TempDir dir("problem");
    const fs::path home = dir / "home";
    // The code folder and the files folder go into separate lists of the policy, so the cases
    // cover both kinds of place. There is no log and no git client: the checks have to answer
    // without them.
    FolderCompressor compressor(ProtectionPolicy(home, {}, {home / "code"}, {home / "files"},
                                                 ProtectionPolicy::defaultSystemPrefixes()),
                                std::nullopt, std::make_shared<FolderTrash>(dir / "Trash"), std::nullopt,
                                dir / "work", shippedCopier);
    makeFolder(home / "files" / "photos");
    makeFolder(home / "code" / "Example.app" / "Contents" / "Resources");
    makeFolder(home / "code" / "app" / ".git" / "objects");
    makeFolder(home / "Library" / "Keychains");
    writeText(home / "files" / "note.txt", "a file");
    makeSymlink(home / "files" / "photos", home / "files" / "link");

    // No problem means the folder may be compressed. The link followed by an empty part ends in a
    // slash, with which the system would follow it to photos, a real folder; the answer must still
    // be that it isn't one. Resources and objects show that the folders above are looked at too,
    // not just the last name.
    const struct {
        fs::path folder;
        std::optional<std::string> problem;
    } cases[] = {
        {home / "files" / "photos", std::nullopt},
        {home / "files" / "note.txt", "It isn't a folder."},
        {home / "files" / "link", "It isn't a folder."},
        {home / "files" / "link" / "", "It isn't a folder."},
        {home / "files" / "gone", "It isn't a folder."},
        {home / "code" / "Example.app", "Apps are left as they are; macOS compresses its own."},
        {home / "code" / "Example.app" / "Contents" / "Resources", "Apps are left as they are; macOS compresses its own."},
        {home / "code" / "app" / ".git", "Git keeps its own data compressed."},
        {home / "code" / "app" / ".git" / "objects", "Git keeps its own data compressed."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder.string());
        EXPECT_EQ(compressor.problem(c.folder), c.problem);
    }
    // Blocked both as a project item and as a personal file: the first reason, after the lead-in.
    const auto blocked = compressor.problem(home / "Library" / "Keychains");
    ASSERT_TRUE(blocked);
    EXPECT_TRUE(blocked->starts_with("Mivane leaves this folder as it is. ")) << *blocked;
    // The home folder itself is refused by the policy before the home check is reached.
    EXPECT_TRUE(compressor.problem(home).has_value());
}

TEST(FolderCompressorChecks, EntriesSignatureAndFirstDifference) {
    TempDir dir("entries");
    // The two sides get the same names, sizes, link targets and times and differ only in the
    // letters of readme.txt. The times are fixed because files written in different seconds would
    // give different signatures.
    for (const char* side : {"a", "b"}) {
        writeText(dir / side / "docs" / "readme.txt", side == std::string("a") ? "aaaa" : "bbbb");
        writeText(dir / side / "same.txt", "same");
        makeSymlink("docs/readme.txt", dir / side / "link");
        setTimes(dir / side / "docs" / "readme.txt", 1500000000);
        setTimes(dir / side / "same.txt", 1500000000);
    }
    const auto entries = FolderCompressor::entries(dir / "a", false);
    // The fields are the file type, the permissions, the modification time and the size, in
    // decimal: 32768 is a regular file, 420 is 0644 in octal, and 4 is the length of aaaa. A link
    // has its type, 40960, and its target instead, and a folder starts with 16384.
    EXPECT_EQ(entries.at("docs/readme.txt"), "32768 420 1500000000 4");
    EXPECT_EQ(entries.at("link"), "40960 -> docs/readme.txt");
    EXPECT_EQ(entries.at("docs").substr(0, 6), "16384 ");
    // Same size and time: only the contents tell them apart, and the signature doesn't read contents.
    EXPECT_EQ(FolderCompressor::firstDifference(dir / "a", dir / "b"), "docs/readme.txt");
    EXPECT_EQ(FolderCompressor::signature(dir / "a"), FolderCompressor::signature(dir / "b"));
    EXPECT_EQ(FolderCompressor::signature(dir / "a").size(), 64u);

    ::chmod((dir / "b" / "same.txt").c_str(), 0600);
    // Only the permissions of same.txt changed, from 0644 to 0600, and that alone must alter the
    // signature.
    EXPECT_NE(FolderCompressor::signature(dir / "a"), FolderCompressor::signature(dir / "b"));
    // With the contents made equal, the time has to be set again, since writing moved it.
    // Otherwise readme.txt would still be the first difference and hide the permissions of
    // same.txt.
    writeText(dir / "b" / "docs" / "readme.txt", "aaaa");
    setTimes(dir / "b" / "docs" / "readme.txt", 1500000000);
    EXPECT_EQ(FolderCompressor::firstDifference(dir / "a", dir / "b"), "same.txt");
    // This file exists only on the second side, so a comparison that went through the first side's
    // names alone would miss it.
    writeText(dir / "b" / "extra", "");
    ::chmod((dir / "b" / "same.txt").c_str(), 0644);
    EXPECT_EQ(FolderCompressor::firstDifference(dir / "a", dir / "b"), "extra");
}

TEST(FolderCompressorChecks, RepositoriesAroundAndInside) {
    GitSandbox sandbox("repos");
    const fs::path outer = sandbox.repo("outer", false);
    makeFolder(outer / "src" / "lib");
    const fs::path inner = sandbox.repo("outer/src/lib/vendor", false);
    makeFolder(outer / "src" / "Kit.framework" / "inside" / ".git");
    // The outer repository is found by looking upwards from src and the inner one by looking down
    // into it, in that order. The .git folder inside Kit.framework adds nothing to the list.
    EXPECT_EQ(FolderCompressor::repositories(outer / "src"), (std::vector<fs::path>{outer, inner}));
    // Looking upwards stops at the nearest repository: inner lies within outer, yet outer isn't
    // listed.
    EXPECT_EQ(FolderCompressor::repositories(inner), (std::vector<fs::path>{inner}));
}

// A folder of the user's files in a real repository, compressed with copier scripts.
class CompressTest : public ::testing::Test {
protected:
    // Members are initialised in the order they are declared, and the later ones are built from
    // the earlier: home is the sandbox's folder, and the other paths and the policy come from
    // home. The sandbox has to stay first, which also makes it the last to be destroyed.
    GitSandbox sandbox{"compress"};
    fs::path home = sandbox.dir.path();
    fs::path repo = sandbox.repo("project");
    fs::path folder = repo / "assets";
    fs::path trashFolder = home / "Trash";
    fs::path support = home / "support";
    fs::path work = home / "work";
    fs::path tools = home / "tools";
    ProtectionPolicy policy{home, {}, {home}, {}, ProtectionPolicy::defaultSystemPrefixes()};

    // The long run of one letter is easy to compress, while the small file, the link and the
    // attribute are things a careless copy could lose. All of it is committed, so the repository
    // has a settled state to be compared before and after.
    CompressTest() {
        writeBytes(folder / "data.bin", std::string(200000, 'x'));
        writeText(folder / "notes" / "a.txt", "notes\n");
        makeSymlink("notes/a.txt", folder / "latest");
        ::setxattr((folder / "data.bin").c_str(), "user.tag", "blue", 4, 0);
        sandbox.git(repo, {"add", "assets"});
        sandbox.git(repo, {"commit", "-q", "-m", "assets"});
    }

    // Each call builds a new compressor over the same folders. Its log lies in support, so an
    // ActionLog a test opens there reads what the compressor recorded.
    FolderCompressor compressor(const fs::path& copier, bool withGit = true) const {
        return FolderCompressor(policy, ActionLog(support), std::make_shared<FolderTrash>(trashFolder),
                                withGit ? std::optional<GitClient>(sandbox.client) : std::nullopt, work, copier);
    }

    bool workFoldersLeft() const { return tesset::testing::workFoldersLeft({work, repo}, ".tesset-compress-"); }
};

TEST_F(CompressTest, CompressesInPlaceRecordsTheRunAndPutsBack) {
    const auto before = snapshot(folder);
    const auto identity = platform::itemIdentity(folder);
    // The folder is passed with a slash at its end, but the item id below is expected to hold the
    // plain path.
    RunReceipt receipt = compressor(shippedCopier).compress(folder / "");
    ASSERT_EQ(receipt.outcomes.size(), 1u);
    const MoveOutcome outcome = receipt.outcomes[0];
    ASSERT_EQ(outcome.status, MoveOutcome::Status::moved) << outcome.reason.value_or("");
    EXPECT_EQ(receipt.note, "Folder compressed.");
    EXPECT_EQ(receipt.kind, RunKind::manual);
    EXPECT_EQ(outcome.itemID, "files.compress:" + folder.string());
    EXPECT_GE(outcome.bytes, 0);
    ASSERT_EQ(receipt.repoChecks.size(), 1u);
    EXPECT_EQ(receipt.repoChecks[0].repo, repo.string());
    EXPECT_TRUE(receipt.repoChecks[0].identical);

    // The folder reads the same, as a new folder; the original waits in the Trash.
    EXPECT_FALSE(platform::itemIdentity(folder)->isSameObject(*identity));
    EXPECT_EQ(snapshot(folder), before);
    EXPECT_EQ(outcome.contentHash, FolderCompressor::signature(folder));
    char tag[8] = {};
    // getxattr returns the length of the value, 4 for blue, and would return -1 if the copy had
    // lost the attribute.
    EXPECT_EQ(::getxattr((folder / "data.bin").c_str(), "user.tag", tag, sizeof tag), 4);
    ASSERT_TRUE(outcome.trashedPath);
    EXPECT_TRUE(platform::itemIdentity(*outcome.trashedPath)->isSameObject(*identity));
    EXPECT_FALSE(workFoldersLeft());
    ActionLog log(support);
    // The log is opened afresh, so the receipt must come back from disk equal to the one compress
    // returned.
    EXPECT_EQ(log.receipts().at(0), receipt);
    EXPECT_EQ(log.entries().at(0).message, "Compressed; the uncompressed original went to the Trash.");

    // A file added since: refused, nothing changes; once it is gone again, putting back swaps.
    writeText(folder / "new.txt", "new");
    EXPECT_EQ(errorOf([&] { FolderCompressor::uncompress(outcome); }),
              "The folder has changed since it was compressed, so Mivane leaves it as it is.");
    EXPECT_TRUE(platform::itemIdentity(*outcome.trashedPath)->isSameObject(*identity));
    fs::remove(folder / "new.txt");
    // Something does stand at the folder's place here, but it is a plain file, so asking only
    // whether the path exists would not be enough to refuse.
    fs::rename(folder, repo / "elsewhere");
    writeText(folder, "a file in the folder's place");
    EXPECT_EQ(errorOf([&] { FolderCompressor::uncompress(outcome); }),
              "The compressed folder isn't at its place any more.");
    // The file has to go first, because a folder can't be renamed over a plain file.
    fs::remove(folder);
    fs::rename(repo / "elsewhere", folder);

    // Putting back goes through the general engine instead of calling uncompress. The original's
    // identity at the old place and the log message show that the engine recognised the outcome as
    // a compression.
    MoveEngine engine(policy, std::make_shared<FolderTrash>(trashFolder), std::nullopt, log, nullptr, false);
    EXPECT_EQ(engine.restore(outcome), folder);
    EXPECT_TRUE(platform::itemIdentity(folder)->isSameObject(*identity));
    EXPECT_EQ(snapshot(folder), before);
    EXPECT_EQ(log.entries().back().message, "Uncompressed again.");
}

TEST_F(CompressTest, AFailedCompressionLeavesTheFolderAsItWas) {
    // Taken once for all the cases, since none of them may leave another folder at this place, not
    // even the one that fails after the exchange.
    const auto identity = platform::itemIdentity(folder);
    const std::string copier = shippedCopier.string();
    const struct {
        const char* name;
        // The scripts use their second argument as the folder to copy and their third as the place
        // for the copy. What one writes to its error output becomes the reason with the spaces
        // around it trimmed; if it writes nothing, the exit code is named instead.
        std::string body;
        // Left empty for the case whose message has a part in the middle that isn't fixed; that
        // one is checked by its beginning and end.
        std::string reason;
    } cases[] = {
        {"quiet failure", "exit 1\n", "Making the compressed copy failed: ditto stopped with 1. Nothing was changed."},
        {"says why", "echo '  the disk is full  ' >&2; exit 3\n",
         "Making the compressed copy failed: the disk is full Nothing was changed."},
        // A copier that can't (or doesn't) set an attribute makes a copy without it.
        {"drops attributes", "mkdir -- \"$3\" && exec cp -a --no-preserve=xattr -x -- \"$2/.\" \"$3/\"\n",
         "The compressed copy didn't match the original at data.bin, so nothing was changed."},
        {"edits after copying", "'" + copier + "' \"$@\" && printf more >> \"$2/notes/a.txt\"\n",
         "The compressed copy didn't match the original at notes/a.txt, so nothing was changed."},
        {"commits meanwhile",
         "'" + copier + "' \"$@\" && exec /usr/bin/git -C '" + repo.string() +
             "' -c user.name=T -c user.email=t@example.invalid commit -q --allow-empty -m meanwhile\n",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken anew for each case, because the script that edits after copying changes the
        // original for good and the next case starts from that.
        const auto before = snapshot(folder);
        RunReceipt receipt = compressor(script(tools / "copier", c.body)).compress(folder);
        const MoveOutcome& outcome = receipt.outcomes.at(0);
        EXPECT_EQ(outcome.status, MoveOutcome::Status::failed);
        // In this case the copy is faithful, but the script adds a commit after the repository's
        // state was recorded. The difference shows only once the copy is in place, so the original
        // has to be brought back.
        if (c.reason.empty()) {
            EXPECT_TRUE(outcome.reason.value_or("").starts_with("A repository inside wasn't identical afterwards ("))
                << outcome.reason.value_or("");
            EXPECT_TRUE(outcome.reason.value_or("").ends_with("), so the original was put back."));
        } else {
            EXPECT_EQ(outcome.reason, c.reason);
        }
        EXPECT_TRUE(receipt.repoChecks.empty());
        EXPECT_FALSE(outcome.trashedPath);
        // Equal contents would not be enough here, since a compressed copy left in place has them
        // too. The identity proves that it is the original.
        EXPECT_TRUE(platform::itemIdentity(folder)->isSameObject(*identity));
        // This script appends to the original itself, and that edit has to stay: a failed
        // compression must not undo what another program wrote.
        if (std::string(c.name) != "edits after copying") {
            EXPECT_EQ(snapshot(folder), before);
        }
        EXPECT_FALSE(workFoldersLeft());
        EXPECT_TRUE(FileSystem::childNames(trashFolder).empty());
        EXPECT_EQ(ActionLog(support).entries().back().message, outcome.reason);
    }
}

// As root the copy also carries another user's ownership and a file capability.
TEST_F(CompressTest, OwnerAndCapabilityArriveInTheCompressedCopy) {
    if (::geteuid() != 0) GTEST_SKIP() << "setting a capability or another owner needs root";
    // The length is given because the value contains zero bytes, and a string made from the
    // literal alone would end at the first.
    const std::string capability("\x01\x00\x00\x02\x00\x04\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00", 20);
    const fs::path tool = folder / "notes" / "tool";
    writeText(tool, "#!/bin/sh\n");
    // The owner is set before the capability because Linux drops a file's capability when its
    // owner changes.
    ASSERT_EQ(::chown(tool.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::setxattr(tool.c_str(), "security.capability", capability.data(), capability.size(), 0), 0);
    const auto before = snapshot(folder);
    RunReceipt receipt = compressor(shippedCopier).compress(folder);
    ASSERT_EQ(receipt.outcomes.at(0).status, MoveOutcome::Status::moved) << receipt.outcomes.at(0).reason.value_or("");
    EXPECT_EQ(snapshot(folder), before);
    char value[32] = {};
    EXPECT_EQ(::getxattr(tool.c_str(), "security.capability", value, sizeof value), 20);
    EXPECT_EQ(std::string(value, 20), capability);
}

TEST_F(CompressTest, RefusalsChangeNothingAndAreRecorded) {
    const auto identity = platform::itemIdentity(folder);
    // A repository whose state can't be recorded can't be shown unchanged.
    writeText(folder / "vendored" / ".git", "gitdir: /nonexistent/repository\n");
    RunReceipt receipt = compressor(shippedCopier).compress(folder);
    EXPECT_EQ(receipt.outcomes.at(0).status, MoveOutcome::Status::failed);
    EXPECT_TRUE(receipt.outcomes[0].reason.value_or("").starts_with("Couldn't record the repository's state: "))
        << receipt.outcomes[0].reason.value_or("");
    EXPECT_TRUE(platform::itemIdentity(folder)->isSameObject(*identity));
    EXPECT_FALSE(workFoldersLeft());

    // A folder turned down by the checks ends as skipped, whereas the one above passed them and
    // ended as failed. Both leave a receipt with a reason.
    receipt = compressor(shippedCopier).compress(repo / ".git");
    EXPECT_EQ(receipt.outcomes.at(0).status, MoveOutcome::Status::skipped);
    EXPECT_EQ(receipt.outcomes[0].reason, "Git keeps its own data compressed.");
    EXPECT_EQ(receipt.note, "Folder compressed.");
    EXPECT_EQ(ActionLog(support).entries().back().kind, LogEntry::Kind::skipped);
    // The work folder may never have been made, so it is listed only if it exists; missing and
    // empty are equally good.
    EXPECT_FALSE(FileSystem::status(work) && !FileSystem::childNames(work).empty());

    // A name that isn't valid text couldn't be found again to put the original back.
    const fs::path notText = repo / "caf\xe9";
    writeText(notText / "a.txt", "notes\n");
    const auto notTextIdentity = platform::itemIdentity(notText);
    receipt = compressor(shippedCopier).compress(notText);
    EXPECT_EQ(receipt.outcomes.at(0).status, MoveOutcome::Status::skipped);
    EXPECT_EQ(receipt.outcomes[0].reason, MoveEngine::notText);
    // compressOne reports the refusal as an error, while compress turns the same reason into a
    // skipped outcome.
    EXPECT_EQ(errorOf([&] { compressor(shippedCopier).compressOne(notText); }), MoveEngine::notText);
    EXPECT_TRUE(platform::itemIdentity(notText)->isSameObject(*notTextIdentity));
    EXPECT_FALSE(FileSystem::status(trashFolder) && !FileSystem::childNames(trashFolder).empty());
    fs::remove_all(notText);

    // Without git the repository isn't asked, and the compression goes ahead.
    receipt = compressor(shippedCopier, false).compress(folder);
    EXPECT_EQ(receipt.outcomes.at(0).status, MoveOutcome::Status::moved) << receipt.outcomes[0].reason.value_or("");
    EXPECT_TRUE(receipt.repoChecks.empty());
}

// Emptying proves the original itself: bytes a program wrote after the compression, through a file it
// already had open, are only in the original, so it stays. A receipt from before the original's digest
// was recorded has it compared with the folder at its place.
TEST_F(CompressTest, EmptyingKeepsAnOriginalThatChangedAfterTheCompression) {
    const fs::path other = repo / "other";
    writeText(other / "a.txt", "other notes\n");
    // Opened before the compression and kept open: the stream stays tied to the file itself, not
    // to its path. After the exchange, what is written through it lands in the original in the
    // Trash and not in the copy at the folder's place.
    std::ofstream held(folder / "notes" / "a.txt", std::ios::app);
    const MoveOutcome changed = compressor(shippedCopier, false).compress(folder).outcomes.at(0);
    const MoveOutcome unchanged = compressor(shippedCopier, false).compress(other).outcomes.at(0);
    ASSERT_EQ(changed.status, MoveOutcome::Status::moved) << changed.reason.value_or("");
    ASSERT_EQ(unchanged.status, MoveOutcome::Status::moved) << unchanged.reason.value_or("");
    ASSERT_TRUE(changed.originalDigest);
    // Written only after the digest was recorded, and closed at once so that the buffered text is
    // on disk before the emptier reads the file.
    held << "written after the compression\n";
    held.close();

    // Only the place of the Trash and the answer about disk access are made up for the test.
    // Hashing, opening and removing are the real functions, so an item that passes is really
    // deleted.
    TrashEmptier emptier;
    const fs::path trash = trashFolder;
    emptier.trashFolder = [trash](const fs::path&) { return std::optional<fs::path>(trash); };
    emptier.hasher = [](const fs::path& url) { return FileHasher::sha256(url); };
    emptier.remove = TrashEmptier::removeForGood;
    emptier.openErrorOf = TrashEmptier::openError;
    emptier.fullDiskAccess = [] { return std::optional<bool>(); };
    // The outcome is taken by value, so dropping its digest for the older receipt leaves the
    // caller's outcome whole for the next use. The run is dated a minute before the move to keep
    // the two times in order.
    auto waiting = [](MoveOutcome outcome, bool withDigest) {
        if (!withDigest) outcome.originalDigest.reset();
        WaitingItem item;
        item.outcome = std::move(outcome);
        item.runStartedAt = IsoDate::now() - std::chrono::seconds(60);
        item.movedAt = IsoDate::now();
        return item;
    };
    // The same item can be offered twice because a refusal leaves it in the Trash; had the first
    // round emptied it, the second would have nothing to judge.
    for (bool withDigest : {true, false}) {
        SCOPED_TRACE(withDigest ? "digest recorded" : "older receipt");
        const auto result = emptier.empty({waiting(changed, withDigest)}).at(0);
        EXPECT_FALSE(result.emptied);
        EXPECT_EQ(result.reason, "It changed after it was compressed, so it may hold the only copy of something.");
        EXPECT_EQ(readText(fs::path(*changed.trashedPath) / "notes" / "a.txt"), "notes\nwritten after the compression\n");
    }
    // This shows that a missing digest is no reason to refuse by itself: the original still equals
    // the compressed folder at its place, so it may go.
    const auto older = emptier.empty({waiting(unchanged, false)}).at(0);
    EXPECT_TRUE(older.emptied) << older.reason.value_or("");
    EXPECT_FALSE(FileSystem::status(*unchanged.trashedPath));
}

// Killed between the exchange and the move to the Trash: the next recovery finishes the compression,
// the original going on to the Trash as a run of its own that can be emptied or put back; an original
// that no longer holds what the copy holds goes back to its place instead.
TEST_F(CompressTest, ACompressionKilledAfterTheExchangeIsFinishedByTheNextRecovery) {
    const auto before = snapshot(folder);
    const auto identity = platform::itemIdentity(folder);
    // The process ends at the moment the original is handed to the Trash. _exit runs no
    // destructors, so nothing gets tidied up, much as after a kill.
    auto dying = std::make_shared<ScriptedTrash>([](const fs::path&) -> fs::path { ::_exit(0); });
    FolderCompressor subject(policy, ActionLog(support), dying, std::nullopt, work, shippedCopier);
    auto killedAfterTheExchange = [&] {
        // The 0 comes from the _exit in the scripted Trash. If compress came back, the child would
        // end with 1, and the test would not have stopped at the point it is about.
        EXPECT_EQ(runInChild([&] {
                      subject.compress(folder);
                      return 1;
                  }),
                  0);
    };
    killedAfterTheExchange();
    ActionLog log(support);
    FolderTrash trash(trashFolder);
    // Without a Trash to take it, it stays recorded where it is.
    ProvisionalReceipt::recoverEnded(log);
    EXPECT_TRUE(workFoldersLeft());
    ProvisionalReceipt::recoverEnded(log, InPlaceWork::finishing(&trash));
    EXPECT_FALSE(workFoldersLeft());
    std::vector<MoveOutcome> moved = stillMoved(log);
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(fs::path(*moved[0].trashedPath).parent_path(), trashFolder);
    EXPECT_EQ(snapshot(*moved[0].trashedPath), before);
    EXPECT_EQ(log.entries().back().message, "Compressed; the uncompressed original went to the Trash.");
    MoveEngine engine(policy, std::make_shared<FolderTrash>(trashFolder), std::nullopt, log, nullptr, false);
    EXPECT_EQ(engine.restore(moved[0]), folder);
    EXPECT_TRUE(platform::itemIdentity(folder)->isSameObject(*identity));
    EXPECT_EQ(snapshot(folder), before);

    // The original changed in the work folder before anyone finished the run: it goes back.
    for (const auto& name : FileSystem::childNames(trashFolder)) removeTree(trashFolder / name);
    const auto receiptsBefore = log.receipts().size();
    killedAfterTheExchange();
    fs::path aside;
    // The work folder's full name isn't known beforehand, so it is found by its prefix. The
    // original lies inside it under its own name, assets.
    for (const auto& name : FileSystem::childNames(work))
        if (name.starts_with(".tesset-compress-")) aside = work / name / "assets";
    // Had no work folder been found, aside would be empty and the write below would go to a path
    // relative to the current folder, so the test stops here.
    ASSERT_TRUE(FileSystem::status(aside / "notes" / "a.txt"));
    writeText(aside / "notes" / "a.txt", "Notes\n");  // same size and, likely, second
    ProvisionalReceipt::recoverEnded(log, InPlaceWork::finishing(&trash));
    // The copy holds notes in small letters, so the capital shows that the changed original is
    // back and the copy gave way to it.
    EXPECT_EQ(readText(folder / "notes" / "a.txt"), "Notes\n");
    EXPECT_FALSE(workFoldersLeft());
    EXPECT_EQ(FileSystem::childNames(trashFolder), std::vector<std::string>{});
    EXPECT_EQ(log.receipts().size(), receiptsBefore + 1);  // the killed run, with nothing moved
}

// Killed at random moments, a compression leaves nothing behind once recovered and put back: no
// work folder, no process of the run, and the folder byte for byte as it was.
TEST_F(CompressTest, RandomKillsLeaveNothingBehind) {
    // The files run from 0 bytes for f0 to 2793 for f399, about 558 KB in all, which gives the
    // copier many steps for a kill to fall between.
    for (int i = 0; i < 400; ++i) writeText(folder / "many" / ("f" + std::to_string(i)), std::string(i * 7, 'c'));
    const auto before = snapshot(folder);
    ActionLog log(support);
    MoveEngine engine(policy, std::make_shared<FolderTrash>(trashFolder), std::nullopt, log, nullptr, false);
    std::set<std::string> seen;
    RandomMoments moments(78);
    for (int round = 0; round < 16; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // The checks after this are the same wherever the kill lands, whether the copy had barely
        // begun or the folder had already been exchanged.
        const KilledRun run([&] { compressor(shippedCopier, false).compress(folder); }, moments.next(round));
        moments.ran(round, run);
        EXPECT_EQ(run.survivors(), std::vector<pid_t>{});
        putBackNewRuns(engine, log, seen, FolderCompressor::rulePrefix);
        ProvisionalReceipt::recoverEnded(log);
        EXPECT_EQ(snapshot(folder), before);
        EXPECT_FALSE(workFoldersLeft());
        // Existence is asked first because a directory iterator throws on a missing folder, and a
        // run killed early may not have made it.
        EXPECT_FALSE(fs::exists(support / "receipts") && std::any_of(fs::directory_iterator(support / "receipts"),
                                                                      fs::directory_iterator(), [](const auto& entry) {
                                                                          return entry.path().extension() == ".journal";
                                                                      }));
    }

    // Killed while its copier is surely at work (this one would never end by itself): the copier
    // dies with the run, and the next recovery removes the work folder it was filling.
    const fs::path started = tools / "started";
    // The script makes the destination first and the marker file second, so once the marker exists
    // there is a work folder to clean up. With exec, the sleep takes over the shell's process
    // instead of becoming a child of it.
    const fs::path hanging = script(tools / "hanging", "mkdir -- \"$3\"; : > '" + started.string() + "'; exec sleep 300\n");
    const KilledRun run([&] { compressor(hanging, false).compress(folder); }, started);
    EXPECT_TRUE(run.killed());
    EXPECT_EQ(run.survivors(), std::vector<pid_t>{});
    // The work folder must still be there at this point; only then does its absence after the next
    // line prove that the recovery removed it.
    EXPECT_TRUE(workFoldersLeft());
    ProvisionalReceipt::recoverEnded(log);
    EXPECT_FALSE(workFoldersLeft());
    EXPECT_EQ(snapshot(folder), before);
}

TEST(FolderCompressorUndo, RefusesOutcomesThatWereNotMovedOrLostTheirOriginal) {
    TempDir dir("undo");
    makeFolder(dir / "folder");
    MoveOutcome outcome;
    outcome.itemID = "files.compress:" + (dir / "folder").string();
    outcome.originalPath = (dir / "folder").string();
    outcome.trashedPath = (dir / "Trash" / "folder").string();
    // The signature matches the folder as it stands, so neither refusal below can come from the
    // folder having changed.
    outcome.contentHash = FolderCompressor::signature(dir / "folder");
    // The original is missing from the Trash in both cases. With a failed status the answer is
    // still that nothing was moved, so the status is checked before the Trash; once it says moved,
    // the missing original is what gets reported.
    outcome.status = MoveOutcome::Status::failed;
    EXPECT_EQ(errorOf([&] { FolderCompressor::uncompress(outcome); }),
              "This item wasn't moved, so there is nothing to restore.");
    outcome.status = MoveOutcome::Status::moved;
    EXPECT_EQ(errorOf([&] { FolderCompressor::uncompress(outcome); }), "The item is no longer in the Trash.");
}

}  // namespace
