/*
 * Checks that items moved to the holding folder keep their inode, get a lock flag in an extended
 * attribute, and go to a fallback trash when they can't be moved in place; then checks how long
 * held items wait. The disk tests work in a TempDir and read inode, mode and attribute straight
 * from the system, so they don't rely on the code under test for the result. A recording trash
 * plays the fallback and shows what was handed on. The waiting tests build their items in memory
 * around one fixed moment, except the last, which ties real moved files to a receipt.
 */
#include "core/emptying/holding.h"
#include "core/trash/holding_trash.h"
#include "tests/support/temp_dir.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <gtest/gtest.h>
#include <regex>

namespace tesset {
namespace {

namespace fs = std::filesystem;
using namespace testing;

// Remembers what it was given and says where it put it.
struct RecordingTrash : Trashing {
    std::vector<fs::path> given;
    // Moves nothing, so the item stays where it was and a test can tell a hand-over from a real
    // move. An item "…/missing" is answered with "/fallback/missing".
    fs::path moveToTrash(const fs::path& item) override {
        given.push_back(item);
        return "/fallback" / item.filename();
    }
};

// Uses lstat, so a link gives its own inode and not its target's. 0 stands for an item that can't
// be read.
ino_t inodeOf(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Masks off the file type, leaving the permission bits with setuid, setgid and sticky. If lstat
// fails the zeroed struct gives 0, which matches none of the modes expected here.
mode_t permissionsOf(const fs::path& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

// Reads the raw flags attribute. The value carries no terminating zero, so the string is built
// from the returned size. A missing attribute and a value over 32 bytes both make the call fail
// and give "".
std::string marker(const fs::path& path) {
    char text[32];
    const ssize_t size = ::lgetxattr(path.c_str(), "user.tesset.flags", text, sizeof text);
    return size < 0 ? "" : std::string(text, static_cast<size_t>(size));
}

TEST(HoldingTrash, MovesInPlaceKeepingTheInodeAndLocks) {
    TempDir dir("holding-move");
    const fs::path support = dir / "support";
    const fs::path modules = dir / "code/app/node_modules";
    makeFile(modules / "left-pad/index.js", 10);
    // Taken before the move: the same inode afterwards shows the folder was renamed into place and
    // not copied.
    const ino_t before = inodeOf(modules);
    auto fallback = std::make_shared<RecordingTrash>();
    const auto trash = HoldingArea::inSupportDirectory(support).trashing({.enabled = true}, fallback);

    const fs::path moved = trash->moveToTrash(modules);
    EXPECT_EQ(moved.parent_path(), support / "Holding");
    EXPECT_TRUE(std::regex_match(moved.filename().string(), std::regex("[0-9a-f]{8}-node_modules"))) << moved;
    EXPECT_FALSE(fs::exists(modules));
    EXPECT_EQ(inodeOf(moved), before);
    EXPECT_TRUE(Holding::isLocked(moved));
    EXPECT_FALSE(Holding::isLocked(moved / "left-pad/index.js")) << "only the top item is locked";
    // Neither folder existed before the move, so these are the modes given to new ones, closed to
    // other users.
    EXPECT_EQ(permissionsOf(support), 0700u);
    EXPECT_EQ(permissionsOf(support / "Holding"), 0700u);
    EXPECT_TRUE(fallback->given.empty());

    // A name already taken by an earlier item of the same name does not matter: each gets its own.
    makeFolder(modules);
    const fs::path second = trash->moveToTrash(modules);
    EXPECT_NE(second, moved);

    // The lock was the one flag set here, so taking it off must leave no attribute behind, not an
    // empty or zero value.
    Holding::unlock(moved);
    EXPECT_FALSE(Holding::isLocked(moved));
    EXPECT_EQ(marker(moved), "");
}

// A holding folder that is already there keeps its mode (0755 here, not the 0700 a new one gets),
// and the lock is added to an item's flags without dropping the others.
TEST(HoldingTrash, ExistingFolderAndOtherFlagsAreKept) {
    TempDir dir("holding-keep");
    makeFolder(dir / "Holding");
    ::chmod((dir / "Holding").c_str(), 0755);
    makeFile(dir / "item.log", 1);
    // The size of 1 leaves the terminating zero out of the value. ASSERT stops the test on a file
    // system without user attributes, where the later checks would mean nothing.
    ASSERT_EQ(::lsetxattr((dir / "item.log").c_str(), "user.tesset.flags", "6", 1, 0), 0);
    makeFile(dir / "plain.log", 1);
    ASSERT_EQ(::lsetxattr((dir / "plain.log").c_str(), "user.tesset.flags", "4", 1, 0), 0);
    HoldingTrash trash(dir / "Holding", std::make_shared<RecordingTrash>());

    const fs::path locked = trash.moveToTrash(dir / "item.log");
    const fs::path plain = trash.moveToTrash(dir / "plain.log");
    EXPECT_EQ(permissionsOf(dir / "Holding"), 0755u);
    EXPECT_EQ(marker(locked), "6");
    // Locking turns 4 into 6 and unlocking turns it back into 4, so the lock adds 2. The item that
    // came with 6 already had it and stays at 6.
    EXPECT_EQ(marker(plain), "6");
    Holding::unlock(plain);
    EXPECT_EQ(marker(plain), "4");
    EXPECT_FALSE(Holding::isLocked(plain));
}

// Linux allows user attributes on regular files and folders but not on symlinks, so a link can't
// carry the lock. The target is checked too, since a call that followed the link would lock that
// instead.
TEST(HoldingTrash, LinksMoveAsLinksAndStayUnlocked) {
    TempDir dir("holding-link");
    makeFolder(dir / "target");
    makeSymlink(dir / "target", dir / "shortcut");
    HoldingTrash trash(dir / "Holding", std::make_shared<RecordingTrash>());

    const fs::path moved = trash.moveToTrash(dir / "shortcut");
    EXPECT_TRUE(fs::is_symlink(moved));
    EXPECT_FALSE(Holding::isLocked(moved));
    EXPECT_FALSE(Holding::isLocked(dir / "target"));
    Holding::unlock(moved);  // no error
}

TEST(HoldingTrash, OtherVolumesAndUnreadableItemsGoToTheFallback) {
    TempDir dir("holding-fallback");
    auto fallback = std::make_shared<RecordingTrash>();
    HoldingTrash trash(dir / "support/Holding", fallback);
    // An item that doesn't exist is handed on like any other that can't be moved in place, so the
    // fallback decides how to answer.
    EXPECT_EQ(trash.moveToTrash(dir / "missing"), "/fallback/missing");
    ASSERT_EQ(fallback->given, std::vector<fs::path>{dir / "missing"});

    makeFolder(dir / "volume");
    // The mount is made in a forked child with its own mount namespace, so it ends with the child.
    // Checks made there wouldn't reach the parent's test result, so the outcome travels as the
    // exit status: 0 for good, 1 for a wrong answer, 2 for an item that has gone, 77 for no right
    // to mount.
    const int status = testing::runInChild([&] {
        // A new namespace can still share mount events with the old one; making the whole tree
        // private first keeps the tmpfs from showing up outside.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("none", (dir / "volume").c_str(), "tmpfs", 0, nullptr) != 0)
            return 77;
        makeFile(dir / "volume/big.iso", 1);
        RecordingTrash elsewhere;
        // `elsewhere` lives on the stack, so the shared_ptr gets a deleter that does nothing; the
        // default one would delete a local.
        HoldingTrash child(dir / "support/Holding", std::shared_ptr<Trashing>(&elsewhere, [](Trashing*) {}));
        // A rename can't cross file systems, so the item must reach the fallback. That one moves
        // nothing, so the file still being there shows that HoldingTrash left it alone.
        if (child.moveToTrash(dir / "volume/big.iso") != "/fallback/big.iso") return 1;
        return fs::exists(dir / "volume/big.iso") ? 0 : 2;
    });
    if (status == 77) GTEST_SKIP() << "needs the right to mount";
    EXPECT_EQ(status, 0);
}

TEST(HoldingArea, TrashingWithHoldingOffIsTheFallback) {
    auto fallback = std::make_shared<RecordingTrash>();
    const auto area = HoldingArea::inSupportDirectory("/support");
    EXPECT_EQ(area.folder, "/support/Holding");
    // Compares pointers: with holding off, the fallback itself comes back, with nothing wrapped
    // around it.
    EXPECT_EQ(area.trashing({.enabled = false}, fallback), fallback);
    auto holding = std::dynamic_pointer_cast<HoldingTrash>(area.trashing({.enabled = true}, fallback));
    ASSERT_TRUE(holding);
    EXPECT_EQ(holding->folder, "/support/Holding");
    EXPECT_EQ(holding->fallback, fallback);
}

const Date kMoved = IsoDate::fromUnix(1'700'000'000);

// An item moved at kMoved and held for `days` days. The widening to 64 bits comes before the
// multiplication, so a large number of days can't overflow an int.
HeldItem heldFor(int days) {
    WaitingItem item;
    item.movedAt = kMoved;
    return {item, kMoved + std::chrono::seconds(int64_t{days} * 86'400)};
}

TEST(HeldItem, CountdownAndProgress) {
    using std::chrono::seconds;
    const HeldItem week = heldFor(7);
    EXPECT_EQ(week.until - kMoved, seconds(604'800));
    struct Case {
        seconds after;
        int64_t daysLeft;
        bool cooledOff;
        double progress;
    };
    // Days left round up: after 1 s there are 604,799 s to go, still 7 days; after 302,400 s it is
    // 3.5 days, shown as 4; one second before the end it is 1. A clock 10 s behind the move gives
    // 8 days but progress stays at 0, and past the end both stop at 0 and 1. The end itself
    // already counts as cooled off.
    const std::vector<Case> cases{
        {seconds(-10), 8, false, 0.0},          {seconds(0), 7, false, 0.0},
        {seconds(1), 7, false, 1.0 / 604'800},  {seconds(86'400), 6, false, 1.0 / 7},
        {seconds(302'400), 4, false, 0.5},      {seconds(604'799), 1, false, 604'799.0 / 604'800},
        {seconds(604'800), 0, true, 1.0},       {seconds(700'000), 0, true, 1.0},
    };
    for (const auto& c : cases) {
        const Date now = kMoved + c.after;
        EXPECT_EQ(week.daysLeft(now), c.daysLeft) << c.after.count();
        EXPECT_EQ(week.isCooledOff(now), c.cooledOff) << c.after.count();
        EXPECT_DOUBLE_EQ(week.progress(now), c.progress) << c.after.count();
    }
    // A hold of no days has a span of zero, so progress can't be a plain division; it must be
    // complete from the start.
    EXPECT_EQ(heldFor(0).progress(kMoved), 1.0);
    EXPECT_TRUE(heldFor(0).isCooledOff(kMoved));
}

TEST(HeldItem, BackupWait) {
    const Date backup = kMoved;
    const Date earlier = backup - std::chrono::hours(1);
    const Date later = backup + std::chrono::hours(1);
    const std::string first = "Waiting for Time Machine to finish its first backup.";
    const std::string since = "Waiting for Time Machine: it hasn't finished a backup since this last changed.";

    // Each status differs from another in one part, so a case shows which part decides. This one
    // has a history but no destination, and must give no wait.
    BackupStatus none;  // no destination
    none.history = BackupHistory{};
    BackupStatus noHistory;
    noHistory.destinations = {{"Disk", "Local", true}};
    BackupStatus neverFinished = noHistory;
    neverFinished.history = BackupHistory{};
    BackupStatus finished = noHistory;
    finished.history = BackupHistory{};
    finished.history->lastFinished = backup;

    struct Case {
        const char* name;
        std::optional<BackupStatus> status;
        std::optional<Date> lastChange;
        std::optional<std::string> expected;
    };
    // No text means no reason to wait. Unknown facts (no status, no history, no change date after
    // a finished backup) don't hold an item back, while a history without a finished backup does,
    // even with no change date. The comparison is strict: a change at the very moment of the
    // backup counts as covered.
    const std::vector<Case> cases{
        {"no status", std::nullopt, later, std::nullopt},
        {"no destination", none, later, std::nullopt},
        {"no history", noHistory, later, std::nullopt},
        {"no finished backup", neverFinished, std::nullopt, first},
        {"no change date", finished, std::nullopt, std::nullopt},
        {"changed after the backup", finished, later, since},
        {"changed at the backup", finished, backup, std::nullopt},
        {"changed before the backup", finished, earlier, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(HeldItem::backupWait(c.status, c.lastChange), c.expected) << c.name;
}

// The fixed run ID makes the item's id "run:" plus itemID. Without `trashed` the outcome has no
// path, as when the place of a moved item isn't known.
WaitingItem waitingAt(const std::string& itemID, std::optional<fs::path> trashed, Date movedAt) {
    WaitingItem item;
    item.outcome.runID = "run";
    item.outcome.itemID = itemID;
    item.outcome.status = MoveOutcome::Status::moved;
    if (trashed) item.outcome.trashedPath = trashed->string();
    item.runStartedAt = movedAt - std::chrono::seconds(30);
    item.movedAt = movedAt;
    return item;
}

TEST(Holding, HeldAndInTrash) {
    const HoldingArea area{"/support/Holding"};
    const Date newer = kMoved + std::chrono::hours(1);
    // These paths aren't made on disk, so sorting them is a matter of text:
    // "/support/x/../Holding" and "/support/./Holding" must both count as the holding folder. An
    // item one folder deeper, or with no path, isn't held and belongs to the trash list.
    const auto lateA = waitingAt("late-a", "/support/Holding/0a0a0a0a-a", newer);
    const auto early = waitingAt("early", "/support/./Holding/1b1b1b1b-b", kMoved);
    const auto lateB = waitingAt("late-b", "/support/x/../Holding/2c2c2c2c-c", newer);
    const auto trashed = waitingAt("trash", "/home/.Trash/d", kMoved);
    const auto nested = waitingAt("nested", "/support/Holding/sub/e", kMoved);
    const auto noPath = waitingAt("no-path", std::nullopt, kMoved);
    const std::vector<WaitingItem> items{lateA, early, trashed, lateB, nested, noPath};

    const auto held = Holding::heldFrom(items, area, 3);
    // Held items come with the oldest move first, though lateA leads the input; of the two moved
    // at the same time, lateA stays ahead. Three days give an end 72 hours after the move.
    ASSERT_EQ(held.size(), 3u);
    EXPECT_EQ(held[0].item, early);
    EXPECT_EQ(held[1].item, lateA);
    EXPECT_EQ(held[2].item, lateB);
    EXPECT_EQ(held[0].until, kMoved + std::chrono::hours(72));
    EXPECT_EQ(held[0].id(), "run:early");
    EXPECT_EQ(Holding::inTrash(items, area), (std::vector<WaitingItem>{trashed, nested, noPath}));
}

TEST(Holding, HeldInReceiptsReadsWhatStillWaits) {
    TempDir dir("held-in");
    const HoldingArea area = HoldingArea::inSupportDirectory(dir / "support");
    makeFile(dir / "old/cache", 1);
    makeFile(dir / "old/gone", 1);
    HoldingTrash trash(area.folder, std::make_shared<RecordingTrash>());
    const fs::path kept = trash.moveToTrash(dir / "old/cache");
    const fs::path removed = trash.moveToTrash(dir / "old/gone");

    RunReceipt receipt;
    receipt.id = "run";
    receipt.startedAt = kMoved;
    receipt.finishedAt = kMoved + std::chrono::seconds(5);
    for (const auto& [name, path] : {std::pair{"cache", kept}, std::pair{"gone", removed}}) {
        // Device and inode are read while both files still exist; after the removal below, lstat
        // would fail and leave zeros in the receipt.
        struct stat st {};
        ::lstat(path.c_str(), &st);
        MoveOutcome outcome;
        outcome.runID = "run";
        outcome.itemID = name;
        outcome.originalPath = (dir / "old" / name).string();
        outcome.trashedPath = path.string();
        outcome.status = MoveOutcome::Status::moved;
        outcome.trashedDevice = static_cast<int32_t>(st.st_dev);
        outcome.trashedInode = st.st_ino;
        receipt.outcomes.push_back(outcome);
    }
    Holding::unlock(removed);
    fs::remove(removed);

    // The receipt still lists both items, but the one removed since must drop out.
    const auto held = Holding::heldIn({receipt}, area, 7);
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].item.outcome.trashedPath, kept.string());
    // The wait runs from the run's end, 5 s after kMoved, and not from its start.
    EXPECT_EQ(held[0].until, receipt.finishedAt + std::chrono::hours(7 * 24));
}

}  // namespace
}  // namespace tesset
