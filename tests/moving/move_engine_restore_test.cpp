/*
 * Checks how a move engine brings trashed items back to their original paths, one at a time, as a
 * whole run, or by swapping with what now lies there. Each test moves real files into a trash
 * folder with moveAway, which returns the outcome a run would have recorded, and then hands that
 * outcome to an engine. Successful restores write a log entry and refused ones write none, so the
 * tests look at the files, the error text and the log together. Tests of refused permissions make
 * the call in a child process, since root would not be refused.
 */
#include "core/foundation/file_system.h"
#include "core/trash/folder_trash.h"
#include "core/moving/move_engine.h"
#include "platform/file_operations.h"
#include "platform/file_flags.h"
#include "core/trash/holding_trash.h"
#include "tests/support/error_of.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>

namespace fs = std::filesystem;
using namespace tesset;
using namespace tesset::testing;

namespace {

constexpr const char* originalExists = "Something is already at the original place. Nothing was changed.";
constexpr const char* trashedMissing = "The item is no longer in the Trash.";
constexpr const char* trashedReplaced = "Something else has its name in the Trash now, so Mivane leaves it where it is.";
constexpr const char* notMoved = "This item wasn't moved, so there is nothing to restore.";

void lock(const fs::path& path, bool) { ASSERT_TRUE(platform::setUserLocked(path, true)); }
bool isLocked(const fs::path& path) { return platform::isUserLocked(path) == true; }

// The home, trash and records folders all lie inside one temporary folder. Engines are made anew
// for most calls and the log is reopened from `support`, so what the tests see has gone through
// the disk and not through an engine's memory.
class RestoreTest : public ::testing::Test {
protected:
    TempDir dir{"restore"};
    fs::path home = dir / "home";
    fs::path trashFolder = dir / "Trash";
    fs::path support = dir / "support";
    // The records are 65534's too, so that its put-back can be written down before it moves.
    void recordsForNobody() const {
        // The folder may not exist yet, and walking a missing one would throw. The walk doesn't
        // visit `support` itself, hence the separate chown after the loop; lchown changes a link
        // and not its target.
        fs::create_directories(support);
        for (const auto& entry : fs::recursive_directory_iterator(support)) ::lchown(entry.path().c_str(), 65534, 65534);
        ::chown(support.c_str(), 65534, 65534);
    }

    MoveEngine engine(bool finderFallback = false, std::shared_ptr<Trashing> trash = nullptr) const {
        ProtectionPolicy policy(home, {}, {}, {}, ProtectionPolicy::defaultSystemPrefixes());
        // Callers that need another trash, such as a holding one or a scratch folder, pass it in;
        // the others get the plain folder.
        if (!trash) trash = std::make_shared<FolderTrash>(trashFolder);
        return MoveEngine(policy, trash, std::nullopt, ActionLog(support), nullptr, finderFallback);
    }

    // Moves the item into `into` the way a run does and returns the outcome a run would record.
    MoveOutcome moveAway(const fs::path& item, const std::string& itemName, const fs::path& into,
                         const std::string& runID = "20240501-101500-abcdef") const {
        fs::create_directories(into);
        // The trashed name differs from the original one, for example 1A2B3C4D-file.txt for
        // file.txt, so a restore has to take the name from originalPath.
        fs::path destination = into / ("1A2B3C4D-" + item.filename().string());
        platform::FileOperations::move(item, destination);
        // Read after the move, so device and inode identify the object as it lies in the trash. A
        // restore compares them to notice that something else has taken the name.
        auto status = FileSystem::status(destination);
        MoveOutcome outcome;
        outcome.runID = runID;
        outcome.itemID = "app.cache:" + itemName;
        outcome.title = itemName;
        outcome.originalPath = item.string();
        outcome.trashedPath = destination.string();
        outcome.bytes = 42;
        outcome.status = MoveOutcome::Status::moved;
        outcome.trashedDevice = static_cast<int32_t>(status->st_dev);
        outcome.trashedInode = status->st_ino;
        return outcome;
    }
    MoveOutcome moveAway(const fs::path& item, const std::string& itemName = "item") const {
        return moveAway(item, itemName, trashFolder);
    }
};

TEST_F(RestoreTest, PutsItemBackAtItsExactPathMakingVanishedParentsAndLogsIt) {
    fs::path item = home / "Library/Caches/com.example.app";
    makeFile(item / "blob", 300);
    makeSymlink("blob", item / "link");
    MoveOutcome outcome = moveAway(item);
    // The recorded path now has no parent, so the restore has to create Library/Caches before the
    // item can land there.
    fs::remove_all(home / "Library/Caches");  // the parent folder vanished meanwhile

    EXPECT_EQ(engine().restore(outcome), item);
    EXPECT_EQ(fs::file_size(item / "blob"), 300u);
    EXPECT_EQ(fs::read_symlink(item / "link"), "blob");
    // The item was moved and not copied: nothing is left under its trashed name.
    EXPECT_FALSE(FileSystem::status(*outcome.trashedPath));

    auto entries = ActionLog(support).entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].kind, LogEntry::Kind::restored);
    EXPECT_EQ(entries[0].runID, outcome.runID);
    EXPECT_EQ(entries[0].title, outcome.title);
    EXPECT_EQ(entries[0].originalPath, outcome.originalPath);
    EXPECT_EQ(entries[0].trashedPath, outcome.trashedPath);
    EXPECT_EQ(entries[0].bytes, 42);
    EXPECT_FALSE(entries[0].message);

    // A second attempt finds the item already home and changes nothing.
    EXPECT_EQ(errorOf([&] { engine().restore(outcome); }), originalExists);
    EXPECT_EQ(fs::file_size(item / "blob"), 300u);
    EXPECT_EQ(ActionLog(support).entries().size(), 1u);
}

TEST_F(RestoreTest, RefusesWhatItMustNotPutBack) {
    // `change` spoils either the record or the disk after a proper move, so each case differs from
    // a restorable outcome in one thing.
    struct Case {
        std::string name;
        std::function<void(MoveOutcome&)> change;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"skipped", [](MoveOutcome& o) { o.status = MoveOutcome::Status::skipped; }, notMoved},
        {"planned", [](MoveOutcome& o) { o.status = MoveOutcome::Status::planned; }, notMoved},
        {"no trashed path", [](MoveOutcome& o) { o.trashedPath.reset(); }, notMoved},
        {"a new file at the original place",
         [](MoveOutcome& o) { writeText(o.originalPath, "new"); }, originalExists},
        {"a dangling link at the original place",
         [](MoveOutcome& o) { makeSymlink("nowhere", o.originalPath); }, originalExists},
        {"the Trash was emptied", [](MoveOutcome& o) { fs::remove_all(*o.trashedPath); }, trashedMissing},
        {"another item took its name in the Trash",
         [](MoveOutcome& o) {
             fs::path keep = fs::path(*o.trashedPath).parent_path() / "kept";
             fs::rename(*o.trashedPath, keep);  // keeps the inode busy so the new file gets another
             writeText(*o.trashedPath, "other");
         },
         trashedReplaced},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own folder, so a file left by one can't cause the refusal expected in
        // the next.
        TempDir scratch("refuse");
        fs::path item = scratch / "home/file.txt";
        writeText(item, "mine");
        MoveOutcome outcome = moveAway(item, "file.txt", scratch / "Trash");
        c.change(outcome);
        // Taken after the change, because two cases put something at the original place
        // themselves. The refusal must leave the place as it was at this point.
        std::string before = FileSystem::status(outcome.originalPath) ? "present" : "absent";

        EXPECT_EQ(errorOf([&] { engine(false, std::make_shared<FolderTrash>(scratch / "Trash")).restore(outcome); }),
                  c.error);
        EXPECT_EQ(FileSystem::status(outcome.originalPath) ? "present" : "absent", before);
        if (c.error == trashedReplaced) {
            EXPECT_EQ(readText(*outcome.trashedPath), "other");
        }
    }
    // All cases share this log, so one check covers them: a refused restore is not recorded.
    EXPECT_TRUE(ActionLog(support).entries().empty());
}

// The Trash folder swapped for a link to a look-alike holding an entry of the recorded name: nothing
// comes back from there, and the item stays in the real Trash.
TEST_F(RestoreTest, PutsBackNothingThroughATrashFolderSwappedForALink) {
    fs::path item = home / "work/cache";
    writeText(item / "data", "mine");
    MoveOutcome outcome = moveAway(item);
    const fs::path lookalike = home / ".ssh";
    // The look-alike holds a folder with exactly the recorded name, so looking up the path through
    // the link would succeed and find the wrong data.
    writeText(lookalike / fs::path(*outcome.trashedPath).filename() / "data", "look-alike");
    writeText(lookalike / "id_key", "key");
    fs::rename(trashFolder, dir / "real-Trash");
    fs::create_directory_symlink(lookalike, trashFolder);

    // The wording is left open; what counts is that the call fails and that both folders keep
    // their contents.
    EXPECT_NE(errorOf([&] { engine().restore(outcome); }), "");
    EXPECT_FALSE(FileSystem::status(item));
    EXPECT_EQ(readText(lookalike / fs::path(*outcome.trashedPath).filename() / "data"), "look-alike");
    EXPECT_EQ(readText(lookalike / "id_key"), "key");
    EXPECT_EQ(readText(dir / "real-Trash" / fs::path(*outcome.trashedPath).filename() / "data"), "mine");
    EXPECT_TRUE(ActionLog(support).entries().empty());
}

TEST_F(RestoreTest, OldOutcomeWithoutIdentityIsPutBackWhenSomethingLiesThere) {
    fs::path item = home / "old.txt";
    writeText(item, "old");
    MoveOutcome outcome = moveAway(item);
    // Without device and inode there is nothing to compare, so whatever has the recorded name is
    // accepted. Records that lack an identity stay restorable this way.
    outcome.trashedDevice.reset();
    outcome.trashedInode.reset();

    engine().restore(outcome);
    EXPECT_EQ(readText(item), "old");
}

TEST_F(RestoreTest, RunPutsBackMovedOutcomesOnlyAndKeepsGoingAfterAFailure) {
    RunReceipt receipt;
    receipt.id = "20240501-101500-abcdef";
    for (std::string name : {"a", "b", "c"}) {
        writeText(home / name, name);
        receipt.outcomes.push_back(moveAway(home / name, name));
    }
    // A copy of a's outcome under another item ID, so that its key differs. Its trashed path is
    // still a's real one, which leaves the status as the reason to pass it over.
    MoveOutcome skipped = receipt.outcomes[0];
    skipped.itemID = "app.cache:skipped";
    skipped.status = MoveOutcome::Status::skipped;
    // Putting it in front shifts the others: index 0 is the skipped one, then a, b and c at 1, 2
    // and 3.
    receipt.outcomes.insert(receipt.outcomes.begin(), skipped);
    writeText(home / "b", "rebuilt");  // b can't come back

    // Only the chosen key is tried.
    auto one = engine().restoreRun(receipt, std::set<std::string>{receipt.outcomes[3].id()});
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0], (RestoreResult{receipt.outcomes[3], std::nullopt}));
    // An empty set chooses nothing, while the missing set used below chooses every moved outcome.
    EXPECT_TRUE(engine().restoreRun(receipt, std::set<std::string>{}).empty());

    auto all = engine().restoreRun(receipt, std::nullopt);
    // Three results for four outcomes: the skipped one gets no result at all, not even an error.
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0], (RestoreResult{receipt.outcomes[1], std::nullopt}));
    // b fails in the middle, and the results for a before it and c after it show that the run goes
    // on.
    EXPECT_EQ(all[1], (RestoreResult{receipt.outcomes[2], std::string(originalExists)}));
    EXPECT_EQ(all[2].outcome, receipt.outcomes[3]);
    EXPECT_EQ(all[2].error, originalExists);  // already back from the first call
    EXPECT_EQ(readText(home / "a"), "a");
    EXPECT_EQ(readText(home / "b"), "rebuilt");
    // The failed item stays in the trash, so it can be tried again once its place is free.
    EXPECT_TRUE(FileSystem::status(*receipt.outcomes[2].trashedPath));
}

TEST_F(RestoreTest, HeldItemIsUnlockedOnTheWayBackAndKeepsItsLockWhenItCantGo) {
    fs::path holding = support / "Holding";
    writeText(home / "held.txt", "held");
    MoveOutcome outcome = moveAway(home / "held.txt", "held", holding);
    fs::path trashed = *outcome.trashedPath;
    // Locked like an item in holding; the lock has to come off for the way back, but must still be
    // there if the move fails.
    lock(trashed, true);

    // The original folder refuses new entries: the move fails and the lock stays.
    fs::create_directories(home);
    ::chmod(home.c_str(), 0555);
    if (canSwitchUser()) {  // root's child is 65534: the held item is its own to take
        ::chown(holding.c_str(), 65534, 65534);
        ::chown(trashed.c_str(), 65534, 65534);
        recordsForNobody();
    }
    // The Finder fallback is switched on here, so its absence from the error is due to the held
    // item and not to the setting.
    MoveEngine finderEngine = engine(true);
    int status = runAsNobody([&] {
        std::string error = errorOf([&] { finderEngine.restore(outcome); });
        // A locked held item is never handed to the Finder: the file system's refusal is the answer.
        return error.find("Finder") == std::string::npos && !error.empty() ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
    // Checked after the failed attempt: a lock taken off for the move has to be set again.
    EXPECT_TRUE(isLocked(trashed));

    ::chmod(home.c_str(), 0755);
    // With the folder open again the same outcome succeeds, so the failure above used nothing up.
    // The restored file must not keep the lock.
    engine().restore(outcome);
    EXPECT_EQ(readText(home / "held.txt"), "held");
    EXPECT_FALSE(isLocked(home / "held.txt"));
}

TEST_F(RestoreTest, PermissionRefusalIsTheAnswerUnlessTheFinderMayBeAsked) {
    fs::path folder = home / "closed";
    writeText(folder / "f.txt", "f");
    MoveOutcome outcome = moveAway(folder / "f.txt", "f");
    if (canSwitchUser()) {  // root's child is 65534: the trashed item is its own to take
        ::chown(trashFolder.c_str(), 65534, 65534);
        ::chown(outcome.trashedPath->c_str(), 65534, 65534);
        recordsForNobody();
    }
    ::chmod(folder.c_str(), 0555);  // nobody may add to it

    // The same outcome serves both rounds, which works because the failed first attempt leaves the
    // item in the trash.
    for (bool fallback : {false, true}) {
        SCOPED_TRACE(fallback);
        MoveEngine subject = engine(fallback);
        int status = runAsNobody([&] {
            std::string error = errorOf([&] { subject.restore(outcome); });
            // The prefix tells who gave the answer. It must be there with the fallback on and
            // absent with it off; in both rounds the restore still fails.
            bool viaFinder = error.starts_with("Finder couldn't move it: ");
            return !error.empty() && viaFinder == fallback ? 0 : 1;
        });
        EXPECT_EQ(status, 0);
        EXPECT_TRUE(FileSystem::status(*outcome.trashedPath));
    }
}

TEST_F(RestoreTest, InPlaceUndoSwapsLogsItsNoteAndSendsAHeldLeftoverToTheTrash) {
    fs::path holding = dir / "Holding";
    writeText(home / "photo.jpg", "original");
    MoveOutcome outcome = moveAway(home / "photo.jpg", "photo", holding);
    outcome.itemID = "files.clone:" + outcome.originalPath;
    writeText(home / "photo.jpg", "clone");  // what the merge left at the original place
    lock(*outcome.trashedPath, true);

    // Receives the opened trashed item and a descriptor of the folder that holds the original
    // place. The exchange trades the two files, so neither name is empty in between: photo.jpg
    // gets "original" back and the held name now has "clone".
    auto swap = [](const MoveOutcome& o, platform::OpenedItem& moved, int folder) {
        auto merged = platform::OpenedItem::at(folder, "photo.jpg", o.originalPath);
        moved.exchange(merged);
        return fs::path(o.originalPath);
    };
    // Wraps the plain trash, so that what the swap leaves in holding has a trash folder to go on
    // to.
    auto holdingTrash = std::make_shared<HoldingTrash>(holding, std::make_shared<FolderTrash>(trashFolder));
    EXPECT_EQ(engine(false, holdingTrash).restoreInPlace(outcome, "Made separate again.", swap), home / "photo.jpg");
    EXPECT_EQ(readText(home / "photo.jpg"), "original");
    EXPECT_FALSE(FileSystem::status(*outcome.trashedPath));
    // The leftover clone arrives here under a name the trash chose, so the test looks it up in the
    // listing instead of assuming one.
    ASSERT_EQ(FileSystem::childNames(trashFolder).size(), 1u);
    EXPECT_EQ(readText(trashFolder / FileSystem::childNames(trashFolder)[0]), "clone");
    auto entries = ActionLog(support).entries();
    ASSERT_EQ(entries.size(), 1u);
    // The note passed to the call becomes the log entry's message; an ordinary restore leaves that
    // empty.
    EXPECT_EQ(entries[0].message, "Made separate again.");

    // A failing swap leaves the held item locked and writes nothing.
    writeText(home / "again.jpg", "again");
    MoveOutcome second = moveAway(home / "again.jpg", "again", holding);
    lock(*second.trashedPath, true);
    // Throws before exchanging anything. Its text has to reach the caller unchanged.
    auto failing = [](const MoveOutcome&, platform::OpenedItem&, int) -> fs::path { throw std::runtime_error("The copies differ now."); };
    EXPECT_EQ(errorOf([&] { engine(false, holdingTrash).restoreInPlace(second, "Made separate again.", failing); }),
              "The copies differ now.");
    EXPECT_TRUE(isLocked(*second.trashedPath));
    // Still the one entry of the successful swap above.
    EXPECT_EQ(ActionLog(support).entries().size(), 1u);
}

// The answer rests on the error code and not on the text: EACCES and EPERM are refusals, while a
// full disk is not, since asking another program would not help there.
TEST(MoveEnginePermissionError, TellsRefusalsFromOtherFailures) {
    EXPECT_TRUE(MoveEngine::isPermissionError(platform::FileOperationError("no", EACCES)));
    EXPECT_TRUE(MoveEngine::isPermissionError(platform::FileOperationError("no", EPERM)));
    EXPECT_FALSE(MoveEngine::isPermissionError(platform::FileOperationError("no", ENOSPC)));
    EXPECT_TRUE(MoveEngine::isPermissionError(fs::filesystem_error("no", std::make_error_code(std::errc::permission_denied))));
    // The message reads like a refusal, but the exception carries no code, so it doesn't count.
    EXPECT_FALSE(MoveEngine::isPermissionError(std::runtime_error("Permission denied")));
    try {
        try {
            throw platform::FileOperationError("no", EPERM);
        } catch (...) {
            // The outer exception has no code of its own, so the EPERM is found only by unwrapping
            // the nested one. A caller may therefore add context to a refusal without hiding it.
            std::throw_with_nested(std::runtime_error("The move failed."));
        }
    } catch (const std::exception& wrapped) {
        EXPECT_TRUE(MoveEngine::isPermissionError(wrapped));
    }
}

}  // namespace
