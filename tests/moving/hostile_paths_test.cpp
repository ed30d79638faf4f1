// Moving and putting back when paths, links and records were made to lie.
#include "core/foundation/file_system.h"
#include "core/foundation/fingerprint.h"
#include "core/foundation/file_hasher.h"
#include "core/savings/clone_merger.h"
#include "core/savings/folder_compressor.h"
#include "core/trash/move_error.h"
#include "core/records/trash_inspector.h"
#include "core/trash/usual_trash.h"
#include "platform/file_operations.h"
#include "platform/item_identity.h"
#include "platform/user_trash.h"
#include "tests/moving/move_engine_fixture.h"
#include "tests/support/error_of.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace tesset;
using namespace tesset::testing;

namespace {

// These are whole sentences, and the tests compare them for equality, so any change to the
// engine's wording has to be made here as well.
const std::string kLinkOnTheWay = "A folder on its path is a symbolic link, so it lies elsewhere than its path says.";
const std::string kNotText = "Its name isn't valid text, so it couldn't be found again to put it back.";
const std::string kDots = "Its path holds \".\" or \"..\", so where it leads can't be judged safely.";
const std::string kNul = "Its path holds a NUL character, which would make the system act on another path.";
const std::string kNotATrashPlace =
    "Its record doesn't point into the Trash or the holding area, so nothing was moved back.";

// Runs one item through the engine and returns its outcome.
MoveOutcome runOne(const MoveFixture& f, const fs::path& url) {
    RunReceipt receipt = f.engine(f.folderTrash()).run({MoveFixture::item(url, 100)}, RunKind::manual, std::nullopt, false);
    // EXPECT only notes a failure and goes on, and ASSERT can't stand in a function that returns a
    // value. So at(0) matters on the next line: an empty list makes it throw instead of reading
    // past the end.
    EXPECT_EQ(receipt.outcomes.size(), 1u);
    return receipt.outcomes.at(0);
}

}  // namespace

// What the preflight refuses even after a scan allowed it: the item's path must be the one that is moved.
TEST(HostileMoves, PreflightRefusesPathsThatLeadElsewhere) {
    MoveFixture f;
    makeFolder(f.home / "Documents/report");
    makeFile(f.home / "Documents/report/page.txt", 10);
    makeFolder(f.home / "code/site/Chrome");
    makeFile(f.home / "code/site/Chrome/index.html", 10);
    const fs::path cache = f.cacheFolder("cache");
    makeSymlink(f.home, cache / "home-link");
    // Only the middle of work/Google/Chrome is a link. Chrome itself is a real folder, so a look
    // at the item alone would show nothing odd.
    makeSymlink(f.home / "code/site", f.home / "work/Google");
    // The byte E9 opens a three-byte UTF-8 sequence that nothing follows, so the name isn't valid
    // text, though Linux accepts it as a file name.
    const std::string odd = (f.home / "work/caf").string() + "\xE9";
    makeFile(fs::path(odd) / "data.bin", 10);

    // mustStay is something that would be gone, or gone from its place, if the move had been made
    // after all.
    struct Case {
        fs::path url;
        std::string reason;
        fs::path mustStay;
    };
    // Read as text, the first path shortens to cache/home-link/Documents/report, yet the system
    // follows home-link before it takes "..", and so starts from the home's parent. In the NUL
    // case a C string ends after .ssh, while the full text leads to work/cache. That path holds
    // ".." too but expects kNul, so the NUL has to be judged before the dots.
    const Case cases[] = {
        {cache / "home-link/../home-link/Documents/report", kDots, f.home / "Documents/report/page.txt"},
        {cache / "home-link/.", kDots, f.home / "work"},
        {fs::path((f.home / ".ssh").string() + std::string(1, '\0') + "/../work/cache"), kNul, cache / "data.bin"},
        {f.home / "work/Google/Chrome", kLinkOnTheWay, f.home / "code/site/Chrome/index.html"},
        {fs::path(odd), kNotText, fs::path(odd) / "data.bin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url.string());
        // The refusal is asked for twice: from the preflight directly, then through a whole run,
        // which must turn it into a skipped outcome with the same reason rather than throw.
        EXPECT_EQ(f.engine(f.folderTrash()).preflight(MoveFixture::item(c.url), {}, {}), c.reason);
        const MoveOutcome outcome = runOne(f, c.url);
        EXPECT_EQ(outcome.status, MoveOutcome::Status::skipped);
        EXPECT_EQ(outcome.reason, c.reason);
        EXPECT_TRUE(FileSystem::status(c.mustStay));
    }
    // The plain item still moves, and its outcome records where and which object it became.
    const MoveOutcome moved = runOne(f, cache);
    // This has to come after the loop, because the cases use the cache and the link inside it, and
    // this move takes both away.
    ASSERT_EQ(moved.status, MoveOutcome::Status::moved);
    EXPECT_TRUE(moved.trashedDevice && moved.trashedInode && moved.trashedBirth);
}

// Putting back walks to the original folder without following a link planted there since the move.
TEST(HostileMoves, PutBackRefusesALinkPlantedOnTheWay) {
    struct Case {
        const char* name;
        const char* linked;  // the folder under the home replaced by a link
    };
    const Case cases[] = {{"the parent", "work/app"}, {"a folder higher up", "work"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a home of its own, since it tears down folders on the item's path.
        MoveFixture f;
        const fs::path item = f.home / "work/app/cache";
        makeFile(item / "data.bin", 100);
        const MoveOutcome outcome = runOne(f, item);
        ASSERT_EQ(outcome.status, MoveOutcome::Status::moved);
        const fs::path elsewhere = f.dir / "elsewhere";
        // The link's target already has an "app" folder, so a put-back that followed the link
        // would find the parent it needs and succeed in the wrong place.
        makeFolder(elsewhere / "app");
        // The item is in the Trash by now, so this clears only the emptied folders and frees the
        // name for the link.
        fs::remove_all(f.home / c.linked);
        // Either link makes work/app/cache lead to elsewhere/app/cache: "work" points to elsewhere
        // itself, "work/app" to elsewhere/app.
        makeSymlink(elsewhere / (std::string(c.linked) == "work" ? "" : "app"), f.home / c.linked);
        if (std::string(c.linked) == "work") makeFolder(elsewhere / "app");

        const std::string error = errorOf([&] { f.engine(f.folderTrash()).restore(outcome); });
        // Only the end of the message is compared, as its beginning may differ with the folder
        // found to be a link.
        EXPECT_NE(error.find("is now a symbolic link, so the item stays where it is."), std::string::npos) << error;
        EXPECT_FALSE(FileSystem::status(elsewhere / "app/cache"));
        EXPECT_FALSE(FileSystem::status(elsewhere / "cache"));
        EXPECT_TRUE(FileSystem::status(*outcome.trashedPath));

        // Once the link is gone the item goes back to its own place, folders made again.
        fs::remove(f.home / c.linked);
        // The same outcome is used again, so a refused put-back must leave both the record and the
        // item in the Trash fit for another try.
        EXPECT_EQ(f.engine(f.folderTrash()).restore(outcome), item);
        EXPECT_EQ(fs::file_size(item / "data.bin"), 100u);
    }
}

// An edited receipt can't make put-back move a file that was never moved away.
TEST(HostileMoves, PutBackObeysOnlyRecordsThatPointIntoATrashPlace) {
    MoveFixture f;
    const fs::path cache = f.cacheFolder("cache");
    const MoveOutcome moved = runOne(f, cache);
    ASSERT_EQ(moved.status, MoveOutcome::Status::moved);
    // Both files really exist, so a refusal can't come from there being nothing to move.
    makeFile(f.home / "Documents/taxes.pdf", 10);
    makeFile(f.dir / "outside/plans.txt", 10);

    struct Case {
        const char* name;
        std::function<void(MoveOutcome&)> edit;
        std::string error;
    };
    const std::string trash = f.trashFolder.string();
    // The ".." path begins with the Trash folder's own path, so a bare comparison of beginnings
    // would accept it. Nothing exists at the Holding path, yet the error expected is about the
    // place: the place is judged before the item is looked for.
    const Case cases[] = {
        {"a file in the home", [&](MoveOutcome& o) { o.trashedPath = (f.home / "Documents/taxes.pdf").string(); },
         kNotATrashPlace},
        {"a file elsewhere", [&](MoveOutcome& o) { o.trashedPath = (f.dir / "outside/plans.txt").string(); },
         kNotATrashPlace},
        {"out of the Trash by \"..\"",
         [&](MoveOutcome& o) { o.trashedPath = trash + "/../home/Documents/taxes.pdf"; },
         kDots + " It wasn't put back."},
        {"a folder named like the holding folder",
         [&](MoveOutcome& o) { o.trashedPath = (f.dir / "outside/Holding/plans.txt").string(); }, kNotATrashPlace},
        {"identity stripped from a record that keeps its birth time",
         [](MoveOutcome& o) {
             // The birth time stays, so this is a damaged identity and not a missing one. It must
             // count as a mismatch, unlike the record further down that has lost all three values.
             o.trashedDevice.reset();
             o.trashedInode.reset();
         },
         "Something else has its name in the Trash now, so Mivane leaves it where it is."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MoveOutcome edited = moved;
        // The destination is a free name, so an occupied place can't be the cause of the refusal,
        // and a wrongful move would show up there.
        edited.originalPath = (f.home / "work/restored").string();
        c.edit(edited);
        EXPECT_EQ(errorOf([&] { f.engine(f.folderTrash()).restore(edited); }), c.error);
        EXPECT_FALSE(FileSystem::status(f.home / "work/restored"));
    }
    EXPECT_TRUE(FileSystem::status(f.home / "Documents/taxes.pdf"));
    EXPECT_TRUE(FileSystem::status(f.dir / "outside/plans.txt"));

    // An older record without any identity still comes back from the Trash, and the true one does too.
    MoveOutcome old = moved;
    // This put-back also shows that the refusals above left the real item untouched in the Trash.
    old.trashedDevice.reset();
    old.trashedInode.reset();
    old.trashedBirth.reset();
    EXPECT_EQ(f.engine(f.folderTrash()).restore(old), cache);
}

// Undoing a saving made in place reaches it the same way: through a link planted on its path since,
// the exchange would swap the former data with another file of the same contents.
TEST(HostileMoves, InPlacePutBackRefusesALinkPlantedOnTheWay) {
    MoveFixture f;
    const std::string text = "the same words in both files\n";
    writeText(f.home / "work/app/keeper.txt", text);
    writeText(f.home / "work/app/copy.txt", text);
    // An ordinary copy stands in for cloning, so the disk needn't be able to share blocks between
    // files. The value returned is 0 on success and the system's error number otherwise.
    auto copying = [](const fs::path& from, const fs::path& to) {
        std::error_code error;
        fs::copy_file(from, to, error);
        return error.value();
    };
    const CloneMerger merger(f.log, f.folderTrash(), f.dir / "work-folder", CloneMerger::defaultHasher(), copying);
    // The facts of copy.txt are read before the merge, so pair.copy.inode still names the former
    // file at the end of the test.
    const CloneMerger::Pair pair{*FileFacts::of(f.home / "work/app/copy.txt"), f.home / "work/app/keeper.txt",
                                 FileHasher::sha256Data(text)};
    const MoveOutcome merged = merger.merge({pair}, std::nullopt).outcomes.at(0);
    ASSERT_EQ(merged.status, MoveOutcome::Status::moved) << merged.reason.value_or("");

    writeText(f.dir / "elsewhere/app/copy.txt", text);
    // Its contents would be the same after a wrong exchange, so only the identity can show whether
    // this file was swapped.
    const auto other = platform::itemIdentity(f.dir / "elsewhere/app/copy.txt");
    // The folder is renamed and not deleted, because the merged file inside is needed for the
    // put-back that must succeed later.
    fs::rename(f.home / "work/app", f.home / "work/app-real");
    makeSymlink(f.dir / "elsewhere/app", f.home / "work/app");
    const std::string error = errorOf([&] { f.engine(f.folderTrash()).restore(merged); });
    EXPECT_NE(error.find("is now a symbolic link, so the item stays where it is."), std::string::npos) << error;
    EXPECT_EQ(platform::itemIdentity(f.dir / "elsewhere/app/copy.txt"), other);
    EXPECT_TRUE(FileSystem::status(*merged.trashedPath));

    fs::remove(f.home / "work/app");
    fs::rename(f.home / "work/app-real", f.home / "work/app");
    EXPECT_EQ(f.engine(f.folderTrash()).restore(merged), f.home / "work/app/copy.txt");
    // The same inode as before the merge proves that the former file itself came back, not a new
    // file with equal contents.
    EXPECT_EQ(platform::itemIdentity(f.home / "work/app/copy.txt")->inode, pair.copy.inode);
}

// Nor can it make the put-back of a saving made in place exchange two items anywhere in the home.
TEST(HostileMoves, InPlacePutBackObeysOnlyRecordsThatPointIntoATrashPlace) {
    MoveFixture f;
    makeFile(f.home / "Documents/taxes.pdf", 10);
    writeText(f.home / "Documents/letter.pdf", "a letter");
    makeFile(f.home / "Projects/a/x", 10);
    makeFile(f.home / "Projects/b/y", 20);
    // A user's folder merely named like a work folder: no run recorded it as one.
    makeFile(f.home / "Projects/.tesset-compress-0123abcd/b/y", 20);
    // Builds a record that is false in one respect only: the hash fits what lies at the original
    // path and the identity is truly that of the "trashed" item. Just the place is left to refuse
    // it by.
    auto edited = [&](const std::string& itemID, const fs::path& trashed, const fs::path& original,
                      const std::string& hash) {
        MoveOutcome outcome;
        outcome.runID = "run-1";
        outcome.itemID = itemID + original.string();
        outcome.status = MoveOutcome::Status::moved;
        outcome.originalPath = original.string();
        outcome.trashedPath = trashed.string();
        outcome.contentHash = hash;
        TrashInspector::recordIdentity(outcome, trashed);
        return outcome;
    };
    const MoveOutcome cases[] = {
        edited(std::string(CloneMerger::rulePrefix), f.home / "Documents/taxes.pdf", f.home / "Documents/letter.pdf",
               *FileHasher::sha256(f.home / "Documents/letter.pdf")),
        edited(std::string(FolderCompressor::rulePrefix), f.home / "Projects/a", f.home / "Projects/b",
               FolderCompressor::signature(f.home / "Projects/b")),
        edited(std::string(FolderCompressor::rulePrefix), f.home / "Projects/.tesset-compress-0123abcd/b",
               f.home / "Projects/b", FolderCompressor::signature(f.home / "Projects/b")),
    };
    for (const auto& outcome : cases) {
        SCOPED_TRACE(outcome.itemID);
        // An exchange leaves something at both paths, so checking that they exist would prove
        // nothing. If the two had inodes 11 and 12, a swap would show as 12 and 11.
        const auto trashed = platform::itemIdentity(*outcome.trashedPath);
        const auto original = platform::itemIdentity(outcome.originalPath);
        EXPECT_EQ(errorOf([&] { f.engine(f.folderTrash()).restore(outcome); }), kNotATrashPlace);
        EXPECT_EQ(platform::itemIdentity(*outcome.trashedPath), trashed);
        EXPECT_EQ(platform::itemIdentity(outcome.originalPath), original);
    }
}

// A relative test Trash folder is made absolute, so items land and are looked for in one place.
TEST(HostileMoves, RelativeTestTrashFolderIsMadeAbsolute) {
    const auto folder = testTrashFolder({{"TESSET_TEST_TRASH_FOLDER", "some/Trash"}});
    ASSERT_TRUE(folder);
    EXPECT_TRUE(folder->is_absolute());
    // Just the last part is compared, as the front depends on what the path was made absolute
    // against.
    EXPECT_EQ(folder->filename(), "Trash");
    EXPECT_EQ(testTrashFolder({{"TESSET_TEST_TRASH_FOLDER", ""}}), std::nullopt);
}

// ext4 gives a freed inode number to the next new file: the birth time tells the two apart.
TEST(HostileMoves, AReusedInodeNumberIsAnotherItem) {
    MoveFixture f;
    const fs::path cache = f.cacheFolder("cache");
    const MoveOutcome moved = runOne(f, cache);
    ASSERT_EQ(moved.status, MoveOutcome::Status::moved);
    // Without birth times a reused inode number can't be told from the old item, so there is
    // nothing to test on such a disk.
    if (!moved.trashedBirth || *moved.trashedBirth == 0) GTEST_SKIP() << "no birth times on this disk";
    const fs::path trashed = *moved.trashedPath;
    // Has to be read before the folder is deleted, as the loop below looks for this inode number.
    const auto before = Fingerprint::of(trashed);
    ASSERT_TRUE(before);

    // Delete it and make files until one gets the same inode number at the same path.
    fs::remove_all(trashed);
    std::vector<fs::path> kept;
    bool reused = false;
    for (int i = 0; i < 200 && !reused; ++i) {
        makeFolder(trashed);
        struct stat st {};
        ASSERT_EQ(::lstat(trashed.c_str(), &st), 0);
        reused = st.st_ino == before->inode;
        if (!reused) {
            // A miss is renamed aside and kept: that frees the path while its inode number stays
            // taken, so the next folder has to get another one. Deleting it could hand out the
            // same wrong number 200 times.
            kept.push_back(f.dir / ("keep-" + std::to_string(i)));
            fs::rename(trashed, kept.back());
        }
    }
    if (!reused) GTEST_SKIP() << "the inode number was not given out again";

    const auto now = Fingerprint::of(trashed);
    ASSERT_TRUE(now);
    EXPECT_EQ(now->inode, before->inode);
    EXPECT_FALSE(before->isSameObject(*now));
    EXPECT_EQ(TrashInspector::isSameItem(moved, std::nullopt, std::nullopt), false);
    EXPECT_EQ(errorOf([&] { f.engine(f.folderTrash()).restore(moved); }),
              "Something else has its name in the Trash now, so Mivane leaves it where it is.");
    EXPECT_FALSE(FileSystem::status(cache));
}

// Another user's preparations on a volume's Trash must not receive this user's items: ".Trashes" must
// be a real sticky folder and "<uid>" the user's own 0700 folder, neither reached through a link.
TEST(HostileMoves, VolumeTrashMustBeTheUsersOwnRealFolder) {
    const bool root = ::getuid() == 0;
    // The account the attempt runs under, which also names its folder: 65534 when the tests run as
    // root, otherwise the current user, such as 1000.
    const uid_t user = root ? 65534 : ::getuid();
    struct Case {
        const char* name;
        std::function<void(const fs::path& volume, const fs::path& victim)> prepare;
        bool refused;
    };
    const std::string mine = std::to_string(user);
    // The mode is set by chmod because the umask would cut bits from one given at creation. 01333
    // lets everyone add entries but not list them, and its sticky bit keeps users from removing
    // each other's.
    auto trashes = [](const fs::path& volume, mode_t mode) {
        makeFolder(volume / ".Trashes");
        ::chmod((volume / ".Trashes").c_str(), mode);
    };
    const std::vector<Case> cases = {
        {"a sticky Trashes folder", [&](const fs::path& v, const fs::path&) { trashes(v, 01333); }, false},
        {"Trashes is a link",
         [&](const fs::path& v, const fs::path& victim) { makeSymlink(victim, v / ".Trashes"); }, true},
        {"Trashes isn't sticky", [&](const fs::path& v, const fs::path&) { trashes(v, 0777); }, true},
        {"the user's folder is a link into another's folder",
         [&](const fs::path& v, const fs::path& victim) {
             trashes(v, 01333);
             makeSymlink(victim, v / ".Trashes" / mine);
         },
         true},
        {"the user's folder is open to others",
         [&](const fs::path& v, const fs::path&) {
             trashes(v, 01333);
             makeFolder(v / ".Trashes" / mine);
             ::chmod((v / ".Trashes" / mine).c_str(), 0755);
             // Root made the folder, so it is handed to the user here. Otherwise its owner would
             // be wrong too, and the case wouldn't test the mode alone.
             if (::getuid() == 0) ::chown((v / ".Trashes" / mine).c_str(), 65534, 65534);
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir volume("volume");
        const fs::path victim = volume / "victim";
        // Open to everyone, so that an empty folder at the end means nothing was put there, not
        // that permissions prevented it.
        makeFolder(victim);
        ::chmod(victim.c_str(), 0777);
        makeFolder(volume / "root");
        c.prepare(volume / "root", victim);

        // Gives its verdict as a number, which a child process can pass on: 0 is what the case
        // expects, 1 a folder opened against expectation or not the user's own with mode 0700, 2
        // an unexpected failure or a refusal with another message.
        auto attempt = [&] {
            std::string error;
            int fd = -1;
            try {
                fd = platform::UserTrash::openVolumeTrash(volume / "root");
            } catch (const std::exception& e) {
                error = e.what();
            }
            if (fd >= 0) {
                // Asks the open descriptor, so it judges the folder that was really opened,
                // whatever its name leads to. The mask 07777 takes in the sticky and set-ID bits,
                // so the mode must be exactly 0700.
                struct stat st {};
                const bool own = ::fstat(fd, &st) == 0 && st.st_uid == ::getuid() && (st.st_mode & 07777) == 0700;
                ::close(fd);
                return !c.refused && own ? 0 : 1;
            }
            return c.refused && error.find("so nothing was moved there.") != std::string::npos ? 0 : 2;
        };
        EXPECT_EQ(root ? runAsNobody(attempt) : attempt(), 0);
        EXPECT_TRUE(fs::is_empty(victim));
    }
    // The "other user" case needs a second account: only root can make one folder belong to another.
    if (!root) return;
    TempDir volume("volume");
    // Name and mode are both right here, so the owner is the only ground for refusal.
    makeFolder(volume / ".Trashes" / "65534");
    ::chmod((volume / ".Trashes").c_str(), 01333);
    ::chmod((volume / ".Trashes/65534").c_str(), 0700);  // root's, not nobody's
    EXPECT_EQ(runAsNobody([&] {
                  try {
                      ::close(platform::UserTrash::openVolumeTrash(volume.path()));
                  } catch (const platform::FileOperationError&) {
                      return 0;
                  }
                  return 1;
              }),
              0);
}
