/*
 * Runs the move engine on real folders and compares three views of each run: the returned receipt,
 * the receipts and entries read back from the log, and what is left on disk. The engine gets its
 * trash as an object, so a test either uses a FolderTrash, which really moves items, or a
 * ScriptedTrash, whose lambda can throw, copy or commit in the middle of a move. Receipt files may
 * still be settling when a run returns, so tests that count them call
 * ProvisionalReceipt::awaitDurable() first. The repository test is one sequence: its blocks share
 * a repository and each relies on the state the one before left.
 */
#include "core/foundation/error.h"
#include "core/foundation/fingerprint.h"
#include "core/records/provisional_receipt.h"
#include "tests/moving/move_engine_fixture.h"
#include "platform/file_operations.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <fstream>

using namespace tesset;
using namespace tesset::testing;
using Path = std::filesystem::path;
using Status = MoveOutcome::Status;

namespace {

// These must match the engine's reason texts word for word, because the tests compare whole
// strings; a change of wording there has to be made here too.
const std::string kNotAttempted = "Not attempted: the run stopped after a failed move.";
const std::string kStillThere = "It is still at its original place after the move.";

std::vector<Status> statuses(const RunReceipt& receipt) {
    std::vector<Status> out;
    for (const auto& o : receipt.outcomes) out.push_back(o.status);
    return out;
}

// A missing receipts folder gives an empty list, where directory_iterator would throw. The
// iteration order is unspecified, so callers compare only a single name or the count.
std::vector<std::string> receiptFiles(const Path& support) {
    std::vector<std::string> names;
    if (!std::filesystem::exists(support / "receipts")) return names;
    for (const auto& entry : std::filesystem::directory_iterator(support / "receipts"))
        names.push_back(entry.path().filename().string());
    return names;
}

// Bytes this process has handed to write calls so far.
int64_t bytesWritten() {
    // The kernel lists one "name: value" pair per line here. wchar counts bytes passed to write
    // calls by the whole process, whether or not they reached the disk, so writes from other
    // threads count too.
    std::ifstream io("/proc/self/io");
    std::string key;
    int64_t value = 0;
    // Extraction splits at white space, so the key keeps its colon and is compared as "wchar:". If
    // the file can't be opened or the key is absent, the loop ends and -1 tells the caller that
    // there is no measurement.
    while (io >> key >> value)
        if (key == "wchar:") return value;
    return -1;
}

}  // namespace

TEST(MoveEngineRun, EmptyRunSavesAReceiptAndNoLogLines) {
    MoveFixture f;
    // The last argument of run asks it to stop at the first failed move; it makes no difference
    // with no items.
    RunReceipt receipt = f.engine(f.folderTrash()).run({}, RunKind::manual, std::nullopt, true);
    EXPECT_TRUE(receipt.outcomes.empty());
    EXPECT_TRUE(receipt.repoChecks.empty());
    EXPECT_EQ(f.log.receipts(), std::vector<RunReceipt>{receipt});
    EXPECT_TRUE(f.log.entries().empty());
}

TEST(MoveEngineRun, MovesItemsAndRecordsWhereEachWent) {
    MoveFixture f;
    std::vector<CleanupItem> items;
    // Taken before the run, because afterwards the original paths are gone and nothing is left
    // there to read an inode from. It holds the 20 real folders only, not the missing item added
    // below.
    std::vector<Fingerprint> before;
    // More moved items than one provisional part holds, so the run writes several on the way.
    for (int i = 0; i < 20; ++i) {
        auto folder = f.cacheFolder("cache" + std::to_string(i));
        items.push_back(MoveFixture::item(folder, 1000 + i));
        before.push_back(*Fingerprint::of(folder));
    }
    // Done before the insertion, though index 3 lies ahead of the insertion point and keeps its
    // place either way.
    items[3].size.reset();
    // Nothing was ever made at this path, so the engine has to skip it. It lands at index 5 and
    // pushes cache5 to cache19 up to 6 to 20, while cache4 with its size 1004 stays at 4.
    items.insert(items.begin() + 5, MoveFixture::item(f.home / "work" / "gone", 99));

    RunReceipt receipt = f.engine(f.folderTrash()).run(items, RunKind::scheduled, "Every week", true);

    ASSERT_EQ(receipt.outcomes.size(), 21u);
    EXPECT_EQ(receipt.kind, RunKind::scheduled);
    EXPECT_EQ(receipt.note, "Every week");
    EXPECT_TRUE(receipt.freeBefore && receipt.freeAfter);
    const MoveOutcome& skipped = receipt.outcomes[5];
    EXPECT_EQ(skipped.status, Status::skipped);
    EXPECT_EQ(skipped.reason, "It is no longer there.");
    // The scan gave this item a size of 99, but an item that wasn't moved counts for nothing.
    EXPECT_EQ(skipped.bytes, 0);
    EXPECT_EQ(receipt.outcomes[3].bytes, 0) << "moved without a scan size";
    EXPECT_EQ(receipt.outcomes[4].bytes, 1004);

    // Advances only for moved items, since `before` has no entry for the skipped one: outcome 4 is
    // compared with before[4], but outcome 6 with before[5].
    size_t index = 0;
    for (const auto& outcome : receipt.outcomes) {
        if (outcome.status == Status::skipped) continue;
        SCOPED_TRACE(outcome.originalPath);
        ASSERT_EQ(outcome.status, Status::moved);
        ASSERT_TRUE(outcome.trashedPath);
        EXPECT_EQ(Path(*outcome.trashedPath).parent_path(), f.trashFolder);
        EXPECT_TRUE(std::filesystem::exists(Path(*outcome.trashedPath) / "data.bin"));
        EXPECT_FALSE(std::filesystem::exists(outcome.originalPath));
        // A rename within one file system keeps the inode, so equality shows that the very folder
        // arrived; a copy would have an inode of its own.
        EXPECT_EQ(outcome.trashedInode, before[index].inode);
        EXPECT_EQ(outcome.trashedDevice, static_cast<int32_t>(before[index].device));
        ++index;
    }

    // Read at once, while the journal may still wait for the receipt to reach the disk: the run once.
    EXPECT_EQ(f.log.receipts(), std::vector<RunReceipt>{receipt});
    // Once it is on disk, the final receipt is all that stays.
    ProvisionalReceipt::awaitDurable();
    EXPECT_EQ(receiptFiles(f.support), std::vector<std::string>{receipt.id + ".json"});
    EXPECT_EQ(f.log.receipts(), std::vector<RunReceipt>{receipt});

    auto lines = f.log.entries();
    ASSERT_EQ(lines.size(), 21u);
    // Log lines follow the order of the outcomes, and all of them carry the time the run finished,
    // not the time of the single move.
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].date, receipt.finishedAt);
        EXPECT_EQ(lines[i].runID, receipt.id);
        EXPECT_EQ(lines[i].originalPath, receipt.outcomes[i].originalPath);
        EXPECT_EQ(lines[i].trashedPath, receipt.outcomes[i].trashedPath);
        EXPECT_EQ(lines[i].bytes, receipt.outcomes[i].bytes);
    }
    EXPECT_EQ(lines[5].kind, LogEntry::Kind::skipped);
    EXPECT_EQ(lines[5].message, "It is no longer there.");
    EXPECT_EQ(lines[0].kind, LogEntry::Kind::moved);
    // The message holds the reason of an outcome, so a plain move has none.
    EXPECT_FALSE(lines[0].message);
}

TEST(MoveEngineRun, AFailedMoveStopsTheRestOnlyWhenAsked) {
    for (bool stop : {true, false}) {
        SCOPED_TRACE(stop ? "stop on first failure" : "go on");
        // A new fixture for each pass, because the pass before has already moved some of the
        // folders.
        MoveFixture f;
        auto busy = f.cacheFolder("busy");
        auto failing = f.cacheFolder("failing");
        auto real = std::make_shared<FolderTrash>(f.trashFolder);
        auto trash = std::make_shared<ScriptedTrash>([&](const Path& url) {
            if (url == failing) throw Error("The disk refused it.");
            return real->moveToTrash(url);
        });
        // Returns only the sentence about the program. The engine wraps it, so "Xcode is using
        // it." comes out as "Not moved: Xcode is using it. Close it, then move this again."
        auto inUse = [&](const CleanupItem& item) {
            return item.url == busy ? std::optional<std::string>("Xcode is using it.") : std::nullopt;
        };
        // The order carries the test: the busy item comes first to show that a skip lets the run
        // go on even when stopping is asked for, and two items follow the failing one so that the
        // two modes end differently.
        std::vector<CleanupItem> items{MoveFixture::item(busy), MoveFixture::item(f.cacheFolder("a"), 5),
                                       MoveFixture::item(failing, 7), MoveFixture::item(f.cacheFolder("c")),
                                       MoveFixture::item(f.cacheFolder("d"))};

        RunReceipt receipt = f.engine(trash, std::nullopt, inUse).run(items, RunKind::manual, std::nullopt, stop);

        const auto& o = receipt.outcomes;
        ASSERT_EQ(o.size(), 5u);
        EXPECT_EQ(o[0].status, Status::skipped) << "an item in use never stops the run";
        EXPECT_EQ(o[0].reason, "Not moved: Xcode is using it. Close it, then move this again.");
        EXPECT_EQ(o[1].status, Status::moved);
        EXPECT_EQ(o[2].status, Status::failed);
        EXPECT_EQ(o[2].reason, "The disk refused it.");
        // The item had a scan size of 7, but a failed move must not add to the space reported as
        // freed.
        EXPECT_EQ(o[2].bytes, 0);
        EXPECT_FALSE(o[2].trashedPath);
        if (stop) {
            for (int i : {3, 4}) {
                EXPECT_EQ(o[i].status, Status::skipped);
                EXPECT_EQ(o[i].reason, kNotAttempted);
                EXPECT_TRUE(std::filesystem::exists(items[i].url->string()));
            }
        } else {
            EXPECT_EQ(o[3].status, Status::moved);
            EXPECT_EQ(o[4].status, Status::moved);
        }
    }
}

// Only the very item still at its place is a failed move; a program that makes a new folder there
// at once (as caches and build folders do) doesn't undo a move that happened.
TEST(MoveEngineRun, JudgesTheOriginalPlaceByTheItemItself) {
    struct Case {
        const char* name;
        // Plays the trash: it gets the real FolderTrash and the item's path, and returns the place
        // it claims the item went to, true or not.
        std::function<Path(FolderTrash&, const Path&)> backEnd;
        Status expected;
    };
    const Case cases[] = {
        {"reports a place but leaves the item",
         [](FolderTrash& trash, const Path&) { return trash.folder / "nowhere"; }, Status::failed},
        {"copies the item and leaves it",
         [](FolderTrash& trash, const Path& url) {
             auto to = trash.folder / "copy";
             // The recursive copy doesn't create missing parents of its target, and no earlier
             // move has made the trash folder.
             std::filesystem::create_directories(trash.folder);
             std::filesystem::copy(url, to, std::filesystem::copy_options::recursive);
             return to;
         },
         Status::failed},
        {"moves it, then a program makes the folder again",
         [](FolderTrash& trash, const Path& url) {
             auto to = trash.moveToTrash(url);
             // A folder exists at the old path again, but it is a different one: the moved folder
             // still exists, so on the same file system the new one can't have its inode. A check
             // of the path alone would call this move failed.
             makeFile(url / "fresh.bin", 1);
             return to;
         },
         Status::moved},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MoveFixture f;
        auto folder = f.cacheFolder("cache");
        auto real = std::make_shared<FolderTrash>(f.trashFolder);
        auto trash = std::make_shared<ScriptedTrash>([&](const Path& url) { return c.backEnd(*real, url); });
        std::vector<CleanupItem> items{MoveFixture::item(folder, 40), MoveFixture::item(f.cacheFolder("next"), 2)};

        RunReceipt receipt = f.engine(trash).run(items, RunKind::manual, std::nullopt, true);

        const MoveOutcome& o = receipt.outcomes[0];
        EXPECT_EQ(o.status, c.expected);
        // The place the trash reported is kept even when the move is judged failed, and the log
        // entry repeats it.
        ASSERT_TRUE(o.trashedPath);
        if (c.expected == Status::failed) {
            EXPECT_EQ(o.reason, kStillThere);
            EXPECT_EQ(o.bytes, 0);
            EXPECT_FALSE(o.trashedInode);
            EXPECT_EQ(receipt.outcomes[1].reason, kNotAttempted);
            EXPECT_EQ(f.log.entries()[0].kind, LogEntry::Kind::failed);
            EXPECT_EQ(f.log.entries()[0].trashedPath, o.trashedPath);
        } else {
            EXPECT_EQ(o.bytes, 40);
            // data.bin was in the item and fresh.bin only in the new folder, so this shows that
            // the recorded place holds the original.
            EXPECT_TRUE(std::filesystem::exists(Path(*o.trashedPath) / "data.bin"));
            EXPECT_EQ(receipt.outcomes[1].status, Status::moved);
        }
    }
}

TEST(MoveEngineRun, ComparesEveryRepositoryBeforeAndAfter) {
    // The first two blocks must leave build and cache in place, since the third moves both; the
    // later blocks then make again what they need.
    IgnoringRepo g({"build", "cache"});
    const auto& repo = g.repo;
    auto& sandbox = g.sandbox;
    // Passed below as the repository of an item although it is a plain folder, which makes
    // recording its state fail before anything moves.
    auto broken = sandbox.dir / "not-a-repo";
    makeFile(broken / "build" / "x.o", 3);

    MoveFixture f;
    // Built directly instead of through the fixture, because the policy has to come from the
    // repository's own setup. Trash and git client vary from block to block.
    auto engine = [&](std::shared_ptr<Trashing> trash, std::optional<GitClient> git) {
        return MoveEngine(g.policy, std::move(trash), std::move(git), f.log, nullptr, false);
    };
    auto build = MoveFixture::item(repo / "build", 10, repo);
    auto cache = MoveFixture::item(repo / "cache", 10, repo);

    {
        SCOPED_TRACE("git not installed");
        RunReceipt r = engine(f.folderTrash(), std::nullopt).run({build}, RunKind::manual, std::nullopt, true);
        EXPECT_EQ(r.outcomes[0].reason, "git isn't available to check the repository.");
        // Without a state from before the move there is nothing to compare, so no check is
        // recorded.
        EXPECT_TRUE(r.repoChecks.empty());
    }
    {
        SCOPED_TRACE("state can't be recorded");
        auto item = MoveFixture::item(broken / "build", 3, broken);
        RunReceipt r = engine(f.folderTrash(), sandbox.client).run({item}, RunKind::manual, std::nullopt, true);
        EXPECT_EQ(r.outcomes[0].status, Status::skipped);
        // Only the beginning is fixed; the rest describes the particular failure.
        EXPECT_TRUE(r.outcomes[0].reason->starts_with("Couldn't record the repository's state: "))
            << *r.outcomes[0].reason;
        EXPECT_TRUE(r.repoChecks.empty());
        EXPECT_TRUE(std::filesystem::exists(broken / "build" / "x.o"));
    }
    {
        SCOPED_TRACE("two ignored folders of one repository");
        RunReceipt r = engine(f.folderTrash(), sandbox.client).run({build, cache}, RunKind::manual, std::nullopt, true);
        EXPECT_EQ(statuses(r), (std::vector<Status>{Status::moved, Status::moved}));
        ASSERT_EQ(r.repoChecks.size(), 1u);
        // Both items belong to one repository, so they share one check. The 2 is the number the
        // log shows as "2 files", not the number of items moved.
        EXPECT_EQ(r.repoChecks[0], (RepoCheck{repo.string(), 2, true, {}}));
        EXPECT_EQ(f.log.entries().back().kind, LogEntry::Kind::repoCheck);
        EXPECT_EQ(f.log.entries().back().message, "Identical: 2 files");
        EXPECT_EQ(f.log.entries().back().originalPath, repo.string());
        // Written after the items' lines, it carries none of their fields.
        const LogEntry check = f.log.entries().back();
        // The date is copied from the entry itself, so this comparison covers every field but that
        // one.
        EXPECT_EQ(check, (LogEntry{check.date, r.id, LogEntry::Kind::repoCheck, std::nullopt, repo.string(),
                                   std::nullopt, std::nullopt, "Identical: 2 files"}));
    }
    {
        SCOPED_TRACE("a file inside the folder is tracked now");
        // The block before moved build away, so it is made again with a file to track.
        makeFile(repo / "build" / "data.bin", 10);
        // The folder is ignored, and git refuses to add an ignored path without -f.
        sandbox.git(repo, {"add", "-f", "build/data.bin"});
        RunReceipt r = engine(f.folderTrash(), sandbox.client).run({build}, RunKind::manual, std::nullopt, true);
        EXPECT_EQ(r.outcomes[0].status, Status::skipped);
        EXPECT_EQ(r.outcomes[0].reason, "git no longer reports it as ignored, or tracks files inside it.");
        EXPECT_TRUE(std::filesystem::exists(repo / "build" / "data.bin"));
        EXPECT_TRUE(r.allReposIdentical());
        // Commits the staged file, so the next block doesn't start with a pending change.
        sandbox.git(repo, {"commit", "-q", "-m", "tracked build output"});
    }
    {
        SCOPED_TRACE("a commit lands while the run moves");
        makeFile(repo / "cache" / "data.bin", 10);
        auto real = std::make_shared<FolderTrash>(f.trashFolder);
        // The commit is made inside the move, after the engine recorded the repository's state and
        // before it compares, so the difference must show up although the move itself succeeds.
        auto committing = std::make_shared<ScriptedTrash>([&](const Path& url) {
            sandbox.commits(repo, 1, "during");
            return real->moveToTrash(url);
        });
        RunReceipt r = engine(committing, sandbox.client).run({cache}, RunKind::manual, std::nullopt, true);
        EXPECT_EQ(r.outcomes[0].status, Status::moved);
        ASSERT_EQ(r.repoChecks.size(), 1u);
        EXPECT_FALSE(r.repoChecks[0].identical);
        const std::string headMoved = "HEAD moved in " + repo.string() + ".";
        // Searched for, not compared as the whole list, because a commit may cause further
        // differences.
        EXPECT_NE(std::find(r.repoChecks[0].differences.begin(), r.repoChecks[0].differences.end(), headMoved),
                  r.repoChecks[0].differences.end());
        EXPECT_NE(f.log.entries().back().message->find(headMoved), std::string::npos);
    }
}

// Provisional receipts keep a long run findable without rewriting the whole receipt per item.
TEST(MoveEngineRun, AThousandItemsWriteOnlyAFewMegabytesOfRecords) {
    MoveFixture f;
    std::vector<CleanupItem> items;
    for (int i = 0; i < 1000; ++i) {
        // Long names make each record large, so repeated writing would show. At 200 bytes a
        // record, rewriting the whole receipt after each of 1000 items would come to about 100 MB;
        // the limit below allows 4000 bytes an item.
        auto file = f.home / "work" / "a-rather-long-folder-name-for-caches" / ("cached-file-number-" + std::to_string(i));
        makeFile(file);
        items.push_back(MoveFixture::item(file, 4096));
    }
    auto engine = f.engine(f.folderTrash());
    // Read after the files are made, so that their bytes don't count towards the run.
    const int64_t start = bytesWritten();
    ASSERT_GE(start, 0);
    RunReceipt receipt = engine.run(items, RunKind::scheduled, std::nullopt, true);
    const int64_t written = bytesWritten() - start;

    EXPECT_EQ(receipt.moved().size(), 1000u);
    EXPECT_LT(written, 4'000'000) << written;
    ProvisionalReceipt::awaitDurable();
    EXPECT_EQ(receiptFiles(f.support).size(), 1u);
}

// Copied to another file system but the original couldn't all be removed: the complete copy is
// recorded as moved where it lies, so it is listed and can be put back.
TEST(MoveEngineRun, ACopyWhoseOriginalStayedIsRecordedWhereItLies) {
    MoveFixture f;
    auto folder = f.cacheFolder("stubborn");
    const Path copy = f.trashFolder / "ABCD1234-stubborn";
    const Path rest = folder.parent_path() / ".tesset-removing-t1";
    // Acts out a move across file systems that gets stuck at the end: the copy is complete, the
    // original is renamed aside under a hidden name, and then the error is thrown.
    auto trash = std::make_shared<ScriptedTrash>([&](const Path& url) -> Path {
        std::filesystem::create_directories(f.trashFolder);
        std::filesystem::copy(url, copy, std::filesystem::copy_options::recursive);
        std::filesystem::rename(url, rest);
        // The error carries the path of the copy; that is how the engine learns where the item
        // lies, as nothing is returned.
        throw platform::FileOperationError("Copied it, but couldn't remove all of the original.", EACCES, copy);
    });
    RunReceipt receipt = f.engine(trash).run({MoveFixture::item(folder, 100)}, RunKind::manual, std::nullopt, true);
    ASSERT_EQ(receipt.outcomes.size(), 1u);
    const MoveOutcome& o = receipt.outcomes[0];
    EXPECT_EQ(o.status, Status::moved);
    EXPECT_EQ(o.bytes, 100);
    // A moved outcome can have a reason too: the text of the error is kept beside the success.
    EXPECT_EQ(o.reason, "Copied it, but couldn't remove all of the original.");
    EXPECT_EQ(o.trashedPath, copy.string());
    // The copy has an inode of its own, so the receipt must hold that one and not the original's.
    struct stat st {};
    ASSERT_EQ(::lstat(copy.c_str(), &st), 0);
    EXPECT_EQ(o.trashedInode, static_cast<uint64_t>(st.st_ino));
    ASSERT_EQ(f.log.entries().size(), 1u);
    EXPECT_EQ(f.log.entries()[0].trashedPath, copy.string());

    // The original path is free because the scripted trash renamed the folder aside, so the copy
    // can go back there under its old name.
    EXPECT_EQ(f.engine(f.folderTrash()).restore(o), folder);
    EXPECT_EQ(std::filesystem::file_size(folder / "data.bin"), 100u);
}
