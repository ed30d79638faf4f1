/*
 * Runs CloneMerger on real files in a temporary folder, from finding a pair to putting the copy
 * back. A merge clones the keeper inside a work folder, gives the clone the copy's details,
 * exchanges it with the copy and sends the former file to the Trash, with a receipt in the action
 * log. Mergers and tests share state through the fixture's folders: the log is opened on the same
 * support folder on both sides. Scripted cloners and trashes step in at set points to fail, edit
 * files or end the process. Inode numbers tell the original file from its clone, since their bytes
 * are the same.
 */
#include "core/foundation/file_hasher.h"
#include "core/foundation/file_system.h"
#include "core/savings/clone_merger.h"
#include "core/trash/folder_trash.h"
#include "core/moving/move_engine.h"
#include "core/savings/in_place_work.h"
#include "core/records/provisional_receipt.h"
#include "platform/clone_private.h"
#include "platform/file_flags.h"
#include "platform/item_identity.h"
#include "tests/moving/move_engine_fixture.h"
#include "tests/savings/work_folders.h"
#include "tests/support/killed_run.h"
#include "tests/support/temp_dir.h"

#include "platform/look.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>

namespace fs = std::filesystem;
using namespace tesset;
using namespace tesset::testing;

namespace {

// Stands in for the file system's clone where it has none: a new file with the same bytes.
int copyingCloner(const fs::path& from, const fs::path& to) {
    // O_NOFOLLOW concerns the last part of the path only: a link in place of the file is refused,
    // while folders on the way may still be reached through links.
    const int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) return errno;
    // O_EXCL makes an existing target an error, so the cloner can't write over a file that is
    // already there.
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        // Saved first, because close may set errno itself and the caller would get the wrong code.
        const int code = errno;
        ::close(in);
        return code;
    }
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(in, buffer, sizeof buffer)) > 0) (void)!::write(out, buffer, static_cast<size_t>(n));
    ::close(in);
    ::close(out);
    return 0;
}

std::string attribute(const fs::path& path, const char* name) {
    char value[256];
    const ssize_t n = ::lgetxattr(path.c_str(), name, value, sizeof value);
    return n < 0 ? std::string("<none>") : std::string(value, static_cast<size_t>(n));
}

struct timespec modifiedOf(const fs::path& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_mtim;
}

// Sets access and modification times to the second and nanosecond.
void setTimes(const fs::path& path, int64_t accessed, int64_t modified, long nanoseconds) {
    // utimensat takes the access time first and the modification time second. Both get the same
    // nanoseconds here.
    const struct timespec times[2] = {{accessed, nanoseconds}, {modified, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Each test gets its own set of folders. A merger is built anew on each call, so what one run
// leaves for the next is on disk and not in the object.
class CloneMergerTest : public ::testing::Test {
protected:
    // Declared first because the paths below are built from it, and members are initialised in the
    // order they are declared.
    TempDir dir{"merge"};
    fs::path home = dir / "home";
    fs::path trashFolder = dir / "Trash";
    fs::path support = dir / "support";
    fs::path work = dir / "work";

    CloneMerger merger(std::shared_ptr<Trashing> trash = nullptr,
                       CloneMerger::Cloner cloner = copyingCloner) const {
        // A null trash means a plain folder trash inside the temporary folder, so tests can look
        // at what arrived there.
        if (!trash) trash = std::make_shared<FolderTrash>(trashFolder);
        return CloneMerger(ActionLog(support), trash, work, CloneMerger::defaultHasher(), cloner);
    }

    // Two files with the same bytes; the pair names the copy as found now.
    CloneMerger::Pair pair(const std::string& copyName = "copy.txt", const std::string& keeperName = "keeper.txt",
                           const std::string& text = "the same words in both files\n") const {
        writeText(home / keeperName, text);
        writeText(home / copyName, text);
        // The facts are read after both files are written, so they fit the file as it is at that
        // moment. A test that changes the copy afterwards makes them stale, which several tests do
        // on purpose.
        return {*FileFacts::of(home / copyName), home / keeperName, FileHasher::sha256Data(text)};
    }

    // Looks in home as well, because the work folder is made beside the copy when the usual place
    // is on another volume.
    bool workFoldersLeft() const { return tesset::testing::workFoldersLeft({work, home}, ".tesset-merge-"); }
};

TEST_F(CloneMergerTest, ThisFileSystemsCloneIsUsedOrRefusedAndNothingChanges) {
    auto found = pair();
    const int fd = ::open(home.c_str(), O_RDONLY | O_DIRECTORY);
    // Asked of the home folder, where the files are, so the machine itself decides which of the
    // two results is expected below.
    const bool clones = platform::supportsClones(fd);
    ::close(fd);

    RunReceipt receipt = merger(nullptr, CloneMerger::defaultCloner()).merge({found}, std::nullopt);
    ASSERT_EQ(receipt.outcomes.size(), 1u);
    const MoveOutcome& outcome = receipt.outcomes[0];
    if (clones) {
        EXPECT_EQ(outcome.status, MoveOutcome::Status::moved) << outcome.reason.value_or("");
    } else {
        EXPECT_EQ(outcome.status, MoveOutcome::Status::failed);
        const std::string reason = outcome.reason.value_or("");
        // The part between the brackets comes from the system and can differ, so only the fixed
        // start and end are compared.
        EXPECT_TRUE(reason.starts_with("Making the clone failed (")) << reason;
        EXPECT_TRUE(reason.ends_with("). Both files are as they were.")) << reason;
        // The same inode shows that the copy itself is still at its place, not a file with equal
        // bytes.
        EXPECT_EQ(platform::itemIdentity(home / "copy.txt")->inode, found.copy.inode);
        EXPECT_TRUE(FileSystem::childNames(trashFolder).empty());
    }
    EXPECT_FALSE(workFoldersLeft());
}

TEST_F(CloneMergerTest, MergeKeepsTheCopysDetailsRecordsTheRunAndPutsBackThroughTheEngine) {
    auto found = pair();
    const fs::path copy = home / "copy.txt", keeper = home / "keeper.txt";
    // Each file gets an attribute the other lacks, and the modes differ too. A clone that kept the
    // keeper's details would show user.keeper and 0600 in place of user.tag and 0640.
    ASSERT_EQ(::lsetxattr(copy.c_str(), "user.tag", "copy", 4, 0), 0);
    ASSERT_EQ(::lsetxattr(keeper.c_str(), "user.keeper", "yes", 3, 0), 0);
    ASSERT_EQ(::chmod(copy.c_str(), 0640), 0);
    ASSERT_EQ(::chmod(keeper.c_str(), 0600), 0);
    // Accessed in the future, so reading it for its hash leaves the access time as it is.
    // Someone else's copy stays theirs where we may say so (as root).
    if (canSwitchUser()) {
        ASSERT_EQ(::chown(copy.c_str(), 65534, 65534), 0);
    }
    // Read after the mode and owner are set, so these are the values that the clone has to take
    // over.
    const auto copyBefore = *FileSystem::status(copy);
    setTimes(copy, 4000000000, 1500000000, 123456789);
    // The first facts are out of date after the changes above, and a merge would refuse them as a
    // changed file. The hash still holds, since no byte was touched.
    found = {*FileFacts::of(copy), keeper, found.contentHash};
    const auto keeperBefore = *FileSystem::status(keeper);

    RunReceipt receipt = merger().merge({found}, std::nullopt);
    ASSERT_EQ(receipt.outcomes.size(), 1u);
    const MoveOutcome& outcome = receipt.outcomes[0];
    ASSERT_EQ(outcome.status, MoveOutcome::Status::moved) << outcome.reason.value_or("");
    EXPECT_EQ(receipt.kind, RunKind::manual);
    // No note was passed to merge, so this is the text it uses by itself.
    EXPECT_EQ(receipt.note, "Duplicates made to share space.");
    EXPECT_EQ(outcome.itemID, "files.clone:" + copy.string());
    EXPECT_EQ(outcome.title, "copy.txt");
    EXPECT_EQ(outcome.keeperPath, keeper.string());
    EXPECT_EQ(outcome.contentHash, found.contentHash);
    EXPECT_GT(outcome.bytes, 0);
    ASSERT_TRUE(outcome.trashedPath);
    EXPECT_EQ(fs::path(*outcome.trashedPath).parent_path(), trashFolder);
    // The former file must be moved to the Trash as the same object. A fresh copy there would have
    // another inode, and with it the original's own data would be lost.
    EXPECT_EQ(platform::itemIdentity(*outcome.trashedPath)->inode, found.copy.inode);
    EXPECT_EQ(outcome.trashedInode, found.copy.inode);

    // The clone carries the copy's details and none of the keeper's.
    const auto clone = *FileSystem::status(copy);
    // A new inode proves that the exchange took place; the details below would also match an
    // untouched copy.
    EXPECT_NE(clone.st_ino, found.copy.inode);
    EXPECT_EQ(clone.st_mode & 07777, 0640u);
    EXPECT_EQ(clone.st_uid, copyBefore.st_uid);
    EXPECT_EQ(clone.st_gid, copyBefore.st_gid);
    EXPECT_EQ(clone.st_mtim.tv_sec, 1500000000);
    EXPECT_EQ(clone.st_mtim.tv_nsec, 123456789);
    EXPECT_EQ(clone.st_atim.tv_sec, 4000000000);
    EXPECT_EQ(attribute(copy, "user.tag"), "copy");
    EXPECT_EQ(attribute(copy, "user.keeper"), "<none>");
    // The keeper is never written.
    const auto keeperAfter = *FileSystem::status(keeper);
    EXPECT_EQ(keeperAfter.st_ino, keeperBefore.st_ino);
    EXPECT_EQ(keeperAfter.st_mode, keeperBefore.st_mode);
    EXPECT_EQ(keeperAfter.st_mtim.tv_nsec, keeperBefore.st_mtim.tv_nsec);
    EXPECT_EQ(attribute(keeper, "user.keeper"), "yes");
    EXPECT_FALSE(workFoldersLeft());

    ActionLog log(support);
    ASSERT_EQ(log.receipts().size(), 1u);
    // Read back from disk and compared whole, so a field lost in saving shows up here.
    EXPECT_EQ(log.receipts()[0], receipt);
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_EQ(log.entries()[0].message, "Now shares space with " + keeper.string());
    EXPECT_EQ(log.entries()[0].bytes, outcome.bytes);

    // Putting back swaps the former file in again; the clone goes to where the former data was.
    MoveEngine engine(ProtectionPolicy(home, {}, {}, {}, ProtectionPolicy::defaultSystemPrefixes()),
                      std::make_shared<FolderTrash>(trashFolder), std::nullopt, log, nullptr, false);
    EXPECT_EQ(engine.restore(outcome), copy);
    // The two inodes have traded places: the former file is at the copy's path again, and the
    // clone lies where the former file was in the Trash.
    EXPECT_EQ(FileSystem::status(copy)->st_ino, found.copy.inode);
    EXPECT_EQ(FileSystem::status(*outcome.trashedPath)->st_ino, clone.st_ino);
    EXPECT_EQ(log.entries().back().message, "Made separate again.");

    // An empty list still makes a saved receipt.
    RunReceipt empty = merger().merge({}, std::nullopt);
    EXPECT_TRUE(empty.outcomes.empty());
    // The log object was opened before this run and still counts its receipt, so it must read the
    // folder's current state.
    EXPECT_EQ(log.receipts().size(), 2u);
}

TEST_F(CloneMergerTest, ProblemsAreFoundInOrder) {
    auto base = pair();
    makeFolder(home / "folder");
    // Gives copy.txt a second name. The same file then serves two rows: against linked.txt it is
    // the same file, against keeper.txt it is a file with other hard links. The first answer has
    // to win where both are true.
    makeHardLink(home / "copy.txt", home / "linked.txt");
    auto nanos = pair("nanos.txt");
    const auto found = modifiedOf(home / "nanos.txt");
    // Keeps the second and changes only the nanoseconds, to 7, or to 8 if they were 7 already. A
    // comparison in whole seconds would miss the change.
    setTimes(home / "nanos.txt", found.tv_sec, found.tv_sec, found.tv_nsec == 7 ? 8 : 7);
    auto keeperGrew = pair("grown.txt", "grower.txt");
    // Grows the keeper from 29 to 38 bytes after the pair was found, while the copy keeps its 29.
    writeText(home / "grower.txt", "longer than it was when found, by far\n");
    auto locked = pair("locked.txt");
    ASSERT_TRUE(platform::setUserLocked(home / "locked.txt", true));
    auto lockedKeeper = pair("free.txt", "lockedkeeper.txt");
    // A locked keeper is no obstacle, since a merge doesn't write to it; a locked copy is, since
    // it has to be replaced.
    ASSERT_TRUE(platform::setUserLocked(home / "lockedkeeper.txt", true));
    auto empty = pair("empty.txt", "empty-keeper.txt", "");
    // The byte E9 on its own isn't valid UTF-8, so these names can't be recorded as text. One row
    // has such a name on both sides, another on the keeper alone.
    auto notText = pair("caf\xe9.txt", "keeper-of-caf\xe9.txt");

    // Takes the pair by value and changes its paths only; size, dates, inode and hash stay those
    // of the original pair.
    auto with = [](CloneMerger::Pair p, fs::path copy, fs::path keeper) {
        p.copy.url = std::move(copy);
        p.keeper = std::move(keeper);
        return p;
    };
    // The rows follow the order of the checks, and a file with several problems gets the first.
    // The table is filled after the files are prepared, because the checks look at the disk as it
    // is when each row runs.
    const struct {
        CloneMerger::Pair pair;
        std::optional<std::string> problem;
    } cases[] = {
        {with(base, home / "gone.txt", home / "keeper.txt"), "One of the two files isn't there any more."},
        {with(base, home / "folder", home / "keeper.txt"), "Only plain files can share space."},
        {with(base, home / "copy.txt", home / "linked.txt"), "They're the same file."},
        {with(base, home / "copy.txt", home / "keeper.txt"),
         "It has other hard links, so it already shares its data another way."},
        {nanos, "It changed after it was found. Find duplicates again."},
        {keeperGrew, "The copy you keep changed after it was found. Find duplicates again."},
        {locked, "It's locked."},
        {lockedKeeper, std::nullopt},
        {empty, "It already shares its space."},
        {notText, MoveEngine::notText},
        {with(base, home / "copy.txt", home / "keeper-of-caf\xe9.txt"), MoveEngine::notText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pair.copy.url.string() + " / " + c.pair.keeper.string());
        EXPECT_EQ(merger().problem(c.pair), c.problem);
    }
    // Refused before anything moves, also when asked for one pair directly.
    const auto before = platform::itemIdentity(home / "caf\xe9.txt");
    // The same refusal comes out in two ways: merge reports it as the outcome's reason, while
    // mergeOne throws.
    EXPECT_EQ(merger().merge({notText}, std::nullopt).outcomes.at(0).reason, MoveEngine::notText);
    EXPECT_THROW(merger().mergeOne(notText), Error);
    EXPECT_TRUE(platform::itemIdentity(home / "caf\xe9.txt")->isSameObject(*before));
    // The trash folder may not exist at all, as nothing was sent to it; missing and empty both
    // count.
    EXPECT_TRUE(!FileSystem::status(trashFolder) || FileSystem::childNames(trashFolder).empty());
    EXPECT_FALSE(workFoldersLeft());
    // A path with a ".." step must be refused. Only the presence of a problem is checked, not its
    // wording.
    EXPECT_TRUE(merger().problem(with(base, home / "sub" / ".." / "copy.txt", home / "keeper.txt")).has_value());

    // Files on two volumes, where this machine has a second one to write to.
    struct stat shm {}, here {};
    // Different device numbers mean different volumes. Where /dev/shm is missing, not writable or
    // on the same device, this part doesn't run.
    if (::stat("/dev/shm", &shm) == 0 && ::stat(home.c_str(), &here) == 0 && shm.st_dev != here.st_dev &&
        ::access("/dev/shm", W_OK) == 0) {
        // The process id in the name keeps test runs at the same time from writing each other's
        // file.
        const fs::path other = fs::path("/dev/shm") / ("tesset-merge-" + std::to_string(::getpid()));
        writeText(other, "the same words in both files\n");
        // copy2.txt doesn't exist yet, so the missing file is reported ahead of the different
        // drives. Once it is written below, the same pair gets the answer about the drives.
        EXPECT_EQ(merger().problem(with(base, home / "copy2.txt", other)), "One of the two files isn't there any more.");
        writeText(home / "copy2.txt", "the same words in both files\n");
        EXPECT_EQ(merger().problem(with(base, home / "copy2.txt", other)),
                  "They're on different drives, and only files on the same drive can share space.");
        fs::remove(other);
    }
}

TEST_F(CloneMergerTest, AFailedMergeLeavesBothFilesAndNoWorkFolder) {
    // A trash that refuses, after the exchange: the exchange is undone.
    auto refusing = std::make_shared<ScriptedTrash>([](const fs::path&) -> fs::path {
        throw Error("The Trash refused it.");
    });
    // A cloner that, while it works, sees the copy edited behind its back.
    fs::path edited = home / "edited.txt";
    auto editingCloner = [&](const fs::path& from, const fs::path& to) {
        // The clone is made first and the edit comes after it, so the change falls between the
        // merger's first look at the copy and the exchange.
        const int code = copyingCloner(from, to);
        writeText(edited, "the same words in both files, and more\n");
        return code;
    };
    // One that sees it rewritten in place with other bytes, its size and dates put back as sync
    // tools do: only its data tells.
    fs::path rewritten = home / "rewritten.txt";
    auto rewritingCloner = [&](const fs::path& from, const fs::path& to) {
        const int code = copyingCloner(from, to);
        struct stat st {};
        ::lstat(rewritten.c_str(), &st);
        const int fd = ::open(rewritten.c_str(), O_WRONLY | O_CLOEXEC);
        // As many bytes as the file has, so its size gives nothing away.
        const std::string other(static_cast<size_t>(st.st_size), 'x');
        EXPECT_EQ(::pwrite(fd, other.data(), other.size(), 0), static_cast<ssize_t>(other.size()));
        ::close(fd);
        // Set after the write, which would otherwise leave a new modification time. Access and
        // modification times are the two that can be set; the inode's change time can't be put
        // back this way.
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        ::utimensat(AT_FDCWD, rewritten.c_str(), times, AT_SYMLINK_NOFOLLOW);
        return code;
    };
    auto wrongHash = pair("wrong.txt");
    // The two files still equal each other here, but neither has the recorded hash. Comparing them
    // only with one another would let this merge through.
    wrongHash.contentHash = FileHasher::sha256Data("something else");

    // Four ways to fail at different points: before cloning, during it with a visible or a hidden
    // edit, and after the exchange. The pairs share keeper.txt, which is written again with the
    // same bytes, so one row doesn't spoil the next.
    const struct {
        const char* name;
        CloneMerger merger;
        CloneMerger::Pair pair;
        std::string reason;
    } cases[] = {
        {"hashes", merger(), wrongHash, "The two files aren't identical any more, so nothing was changed."},
        {"changed", merger(nullptr, editingCloner), pair("edited.txt"),
         "It changed while Mivane was working, so it was left as it was."},
        {"trash", merger(refusing), pair("refused.txt"), "The Trash refused it."},
        {"rewritten", merger(nullptr, rewritingCloner), pair("rewritten.txt"),
         "It changed while Mivane was working, so it was left as it was."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Read before the merge, so for the two rows with an edit it holds the text from before
        // that edit.
        const std::string before = readText(c.pair.copy.url);
        RunReceipt receipt = c.merger.merge({c.pair}, "Merged.");
        ASSERT_EQ(receipt.outcomes.size(), 1u);
        EXPECT_EQ(receipt.outcomes[0].status, MoveOutcome::Status::failed);
        EXPECT_EQ(receipt.outcomes[0].reason, c.reason);
        EXPECT_FALSE(receipt.outcomes[0].trashedPath);
        // The file found must be the one still there. In the trash row this proves that the
        // exchange was undone, because a clone left in place would have the same text under
        // another inode.
        EXPECT_EQ(FileSystem::status(c.pair.copy.url)->st_ino, c.pair.copy.inode);
        if (std::string(c.name) == "rewritten") {
            // The edit made by the other program has to survive: the merger must leave the x's and
            // not bring back the old words.
            EXPECT_EQ(readText(c.pair.copy.url), std::string(before.size(), 'x'));
        } else if (std::string(c.name) != "changed") {
            EXPECT_EQ(readText(c.pair.copy.url), before);
        }
        EXPECT_EQ(FileSystem::childNames(trashFolder).size(), 0u);
        EXPECT_FALSE(workFoldersLeft());
        // The failure is also the newest entry in the log, with the same words as in the receipt.
        EXPECT_EQ(ActionLog(support).entries().back().message, c.reason);
    }
}

// Looks in the work folder fail (an I/O error) just as the Trash refuses: what can't be seen there
// may be the file itself, so the work folder stays, and the file's data stays whole.
TEST_F(CloneMergerTest, AWorkFolderThatCantBeLookedInStays) {
    auto refusing = std::make_shared<ScriptedTrash>([](const fs::path&) -> fs::path {
        // Switched on inside the trash callback, so the merge works normally up to the exchange
        // and only the looks after the refusal fail.
        platform::setLookFault([](int folder, const char*) {
            std::error_code error;
            // The hook gets an open folder's number, not its path; the link in /proc/self/fd leads
            // back to the path. Looks in merge work folders get EIO, and 0 lets the others go on.
            const auto place = fs::read_symlink("/proc/self/fd/" + std::to_string(folder), error);
            return place.native().find(".tesset-merge-") != std::string::npos ? EIO : 0;
        });
        throw Error("The Trash refused it.");
    });
    const auto found = pair("unseen.txt");
    const std::string before = readText(found.copy.url);
    RunReceipt receipt = merger(refusing).merge({found}, "Merged.");
    // Cleared before the first assertion: a failed ASSERT leaves the test at once, and the fault
    // would stay on for later tests. The checks below also need to look in the work folder.
    platform::setLookFault(nullptr);
    ASSERT_EQ(receipt.outcomes.size(), 1u);
    EXPECT_EQ(receipt.outcomes[0].status, MoveOutcome::Status::failed);
    EXPECT_TRUE(receipt.outcomes[0].reason->starts_with("The Trash refused it. Mivane couldn't look where the item is now"))
        << *receipt.outcomes[0].reason;
    // The clone is at the copy's place, the file itself in the kept work folder.
    EXPECT_EQ(readText(found.copy.url), before);
    bool kept = false;
    for (const auto& entry : fs::recursive_directory_iterator(work))
        kept = kept || (entry.path().filename() == "unseen.txt" && FileSystem::status(entry.path())->st_ino == found.copy.inode);
    EXPECT_TRUE(kept);
}

TEST_F(CloneMergerTest, TheWorkFolderIsPrivateAndOnTheCopysVolume) {
    fs::path madeIn;
    mode_t mode = 0;
    // The cloner runs while the work folder exists, so it is the moment to note the folder's place
    // and mode; after a merge the folder is gone.
    auto noting = [&](const fs::path& from, const fs::path& to) {
        // Reached through the work folder held open: its own path is where that leads.
        const fs::path folder = fs::canonical(to.parent_path());
        madeIn = folder.parent_path();
        mode = FileSystem::status(folder)->st_mode & 07777;
        EXPECT_TRUE(folder.filename().string().starts_with(".tesset-merge-"));
        return copyingCloner(from, to);
    };
    auto mergeWith = [&](const fs::path& workFolder) {
        CloneMerger subject(ActionLog(support), std::make_shared<FolderTrash>(trashFolder), workFolder,
                            CloneMerger::defaultHasher(), noting);
        // Calls pair() each time, which writes both files again and takes new facts. The second
        // merge therefore doesn't stumble over what the first one changed.
        return subject.merge({pair()}, std::nullopt).outcomes.at(0).status;
    };
    EXPECT_EQ(mergeWith(work), MoveOutcome::Status::moved);
    EXPECT_EQ(madeIn, work);
    // Only the owner may enter: for a while the former file lies in there, perhaps under a more
    // open mode of its own.
    EXPECT_EQ(mode, 0700u);

    struct stat shm {}, here {};
    // The first half has already been checked by now; the skip concerns only the part with two
    // volumes.
    if (::stat("/dev/shm", &shm) != 0 || ::stat(home.c_str(), &here) != 0 || shm.st_dev == here.st_dev ||
        ::access("/dev/shm", W_OK) != 0)
        GTEST_SKIP() << "needs a second writable volume at /dev/shm";
    const fs::path elsewhere = fs::path("/dev/shm") / ("tesset-work-" + std::to_string(::getpid()));
    EXPECT_EQ(mergeWith(elsewhere), MoveOutcome::Status::moved);
    // An exchange by rename can't cross volumes, so the requested folder in /dev/shm is passed
    // over and the work folder is made in home, beside the copy.
    EXPECT_EQ(madeIn, home);
    // This folder lies outside the fixture's temporary folder, so the test has to remove it
    // itself.
    tesset::testing::removeTree(elsewhere);
}

TEST_F(CloneMergerTest, UnmergeRefusesAndChangesNothingWhenTheFileMovedOn) {
    // Makes a real merge for each name, with a keeper of its own, so that spoiling one case leaves
    // the others alone. The outcomes are then used after the disk has moved on.
    auto mergedOutcome = [&](const std::string& name) {
        auto found = pair(name, "k-" + name);
        MoveOutcome outcome = merger().merge({found}, std::nullopt).outcomes.at(0);
        EXPECT_EQ(outcome.status, MoveOutcome::Status::moved);
        return outcome;
    };
    MoveOutcome edited = mergedOutcome("edited.txt");
    writeText(home / "edited.txt", "edited since\n");
    MoveOutcome deleted = mergedOutcome("deleted.txt");
    fs::remove(home / "deleted.txt");
    MoveOutcome folder = mergedOutcome("folder.txt");
    fs::remove(home / "folder.txt");
    makeFolder(home / "folder.txt");
    MoveOutcome emptied = mergedOutcome("emptied.txt");
    // Here the clone is untouched and the former data is what's missing, so there is nothing to
    // swap back in.
    fs::remove(*emptied.trashedPath);
    MoveOutcome skipped = mergedOutcome("skipped.txt");
    // Only the record is altered and both files are in order, so the refusal must come from the
    // status alone.
    skipped.status = MoveOutcome::Status::skipped;

    const struct {
        MoveOutcome outcome;
        std::string error;
    } cases[] = {
        {edited, "The file has changed since it was made to share space, so Mivane leaves it as it is."},
        {deleted, "The file isn't at its place any more, so there's nothing to make separate."},
        {folder, "The file isn't at its place any more, so there's nothing to make separate."},
        {emptied, "The item is no longer in the Trash."},
        {skipped, "This item wasn't moved, so there is nothing to restore."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.outcome.originalPath);
        const auto before = platform::itemIdentity(c.outcome.originalPath);
        // Stays empty if unmerge doesn't throw, and then differs from the expected text, so a
        // wrongly accepted case fails.
        std::string error;
        try {
            CloneMerger::unmerge(c.outcome);
        } catch (const std::exception& e) {
            error = e.what();
        }
        EXPECT_EQ(error, c.error);
        // The refusal must leave the path as it was, be it an edited file, a folder or, for
        // deleted.txt, nothing at all.
        EXPECT_EQ(platform::itemIdentity(c.outcome.originalPath), before);
    }
}

// Killed after the exchange, before the former data reached the Trash: the next recovery sends it on
// to the Trash as a run of its own, from where it is put back.
TEST_F(CloneMergerTest, AMergeKilledAfterTheExchangeIsFinishedByTheNextRecovery) {
    auto found = pair();
    const fs::path copy = home / "copy.txt";
    // _exit ends the process on the spot: no destructor runs, so neither the undoing of the
    // exchange nor the removal of the work folder gets a chance.
    auto dying = std::make_shared<ScriptedTrash>([](const fs::path&) -> fs::path { ::_exit(0); });
    // The child returns 1 if merge ever comes back, so 0 shows that it ended inside the trash
    // call.
    EXPECT_EQ(runInChild([&] {
                  merger(dying).merge({found}, std::nullopt);
                  return 1;
              }),
              0);
    ActionLog log(support);
    FolderTrash trash(trashFolder);
    // Recovery gets a trash to finish with, so the former file left in the work folder can go on
    // to where the ended run was sending it.
    ProvisionalReceipt::recoverEnded(log, InPlaceWork::finishing(&trash));
    EXPECT_FALSE(workFoldersLeft());
    std::vector<MoveOutcome> moved = stillMoved(log);
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(fs::path(*moved[0].trashedPath).parent_path(), trashFolder);
    // The recovered item is the original file itself, so the put-back below returns the same inode
    // and not a copy.
    EXPECT_EQ(FileSystem::status(*moved[0].trashedPath)->st_ino, found.copy.inode);

    MoveEngine engine(ProtectionPolicy(home, {}, {}, {}, ProtectionPolicy::defaultSystemPrefixes()),
                      std::make_shared<FolderTrash>(trashFolder), std::nullopt, log, nullptr, false);
    EXPECT_EQ(engine.restore(moved[0]), copy);
    EXPECT_EQ(FileSystem::status(copy)->st_ino, found.copy.inode);
    EXPECT_FALSE(workFoldersLeft());
}

// Killed at random moments, a merge of many pairs leaves nothing behind once recovered and put
// back: no work folder, and every file byte for byte as it was.
TEST_F(CloneMergerTest, RandomKillsLeaveNothingBehind) {
    std::vector<CloneMerger::Pair> pairs;
    std::map<std::string, std::string> before;
    for (int i = 0; i < 40; ++i) {
        const std::string n = std::to_string(i);
        // Sizes run from 2000 to 13700 bytes in steps of 300. The letters repeat after 26 pairs,
        // but the sizes don't: pair 0 has 2000 a's and pair 26 has 9800. So data put back into the
        // wrong file would be noticed.
        pairs.push_back(pair("copy" + n, "keeper" + n, std::string(2000 + i * 300, static_cast<char>('a' + i % 26))));
    }
    for (const auto& entry : fs::directory_iterator(home)) before[entry.path().filename()] = readText(entry.path());
    ActionLog log(support);
    MoveEngine engine(ProtectionPolicy(home, {}, {}, {}, ProtectionPolicy::defaultSystemPrefixes()),
                      std::make_shared<FolderTrash>(trashFolder), std::nullopt, log, nullptr, false);
    // Kept across the rounds, since the log grows and holds the runs of earlier rounds too.
    std::set<std::string> seen;
    RandomMoments moments(78);
    for (int round = 0; round < 16; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Found afresh each round: a put-back gives each copy back its former inode.
        std::vector<CloneMerger::Pair> found = pairs;
        // With the facts of the first round, a copy whose inode or dates had moved on would be
        // refused, and later rounds would test less and less.
        for (auto& p : found) p.copy = *FileFacts::of(p.copy.url);
        const KilledRun run([&] { merger().merge(found, std::nullopt); }, moments.next(round));
        moments.ran(round, run);
        putBackNewRuns(engine, log, seen, CloneMerger::rulePrefix);
        // Comes before the comparison, so whatever this recovery does to the files is judged as
        // well.
        ProvisionalReceipt::recoverEnded(log);
        std::map<std::string, std::string> now;
        for (const auto& entry : fs::directory_iterator(home)) now[entry.path().filename()] = readText(entry.path());
        // Comparing whole maps finds changed bytes, missing files and stray extra ones in home.
        // The next round starts from these same files, so damage would also carry on into it.
        EXPECT_EQ(now, before);
        EXPECT_FALSE(workFoldersLeft());
    }
}

}  // namespace
