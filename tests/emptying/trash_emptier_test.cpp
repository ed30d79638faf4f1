#include "core/foundation/file_hasher.h"
#include "core/foundation/file_system.h"
#include "core/foundation/paths.h"
#include "core/foundation/run_lock.h"
#include "core/savings/folder_compressor.h"
#include "core/trash/holding_trash.h"
#include "core/emptying/trash_emptier.h"
#include "core/records/trash_inspector.h"
#include "core/emptying/trash_lister.h"
#include "platform/file_flags.h"
#include "platform/file_operations.h"
#include "tests/emptying/trash_home.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>

namespace tesset {
namespace {

namespace fs = std::filesystem;
using testing::makeFile;
using testing::makeFolder;
using testing::makeSymlink;
using testing::readText;
using testing::file;
using testing::TempDir;
using testing::TrashHome;
using testing::writeText;


TEST(TrashEmptier, RemovesProvenItemsWithoutFollowingLinksAndLogsThem) {
    TrashHome t;
    // A link inside the item leads to a folder outside the Trash: the link goes, the folder stays.
    const fs::path outside = t.dir / "outside";
    makeFile(outside / "keep.txt", 5);
    auto folder = t.moved("project", [&](const fs::path& at) {
        makeFile(at / "a/b/c.txt", 100);
        makeSymlink(outside, at / "a/link");
        makeSymlink(outside / "keep.txt", at / "fileLink");
    });
    auto plain = t.moved("notes.txt", file);

    const auto results = t.emptier().empty({folder, plain});
    ASSERT_EQ(results.size(), 2u);
    for (const auto& r : results) EXPECT_TRUE(r.emptied) << r.reason.value_or("");
    EXPECT_EQ(results[0].id(), "run-1:rule.x:item");
    EXPECT_FALSE(FileSystem::hasEntry(*folder.outcome.trashedPath));
    EXPECT_FALSE(FileSystem::hasEntry(*plain.outcome.trashedPath));
    EXPECT_EQ(readText(outside / "keep.txt").size(), 5u);

    const auto lines = t.log.entries();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].kind, LogEntry::Kind::emptied);
    EXPECT_EQ(lines[0].runID, "run-1");
    EXPECT_EQ(lines[0].title, "project");
    EXPECT_EQ(lines[0].trashedPath, folder.outcome.trashedPath);
    EXPECT_EQ(lines[0].bytes, 42);
    EXPECT_FALSE(lines[0].message);
}



TEST(TrashEmptier, RunLockHeldElsewhereStopsEverything) {
    TrashHome t;
    auto item = t.moved("a.txt", file);
    makeFile(t.trash / "b.txt", 4);
    const auto entries = TrashLister::list(t.home, {}, std::vector<fs::path>{t.trash}, 10).entries;
    ASSERT_EQ(entries.size(), 2u);

    const auto held = RunLock::acquire(t.support / "run.lock");
    ASSERT_TRUE(held);
    const auto emptier = t.emptier();
    EXPECT_TRUE(emptier.empty({}).empty());
    const auto results = emptier.empty({item});
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].reason, "A scheduled run is in progress. Try again in a moment.");
    const auto all = emptier.emptyEverything(entries, {t.trash}, {});
    EXPECT_TRUE(all.removed.empty());
    ASSERT_EQ(all.kept.size(), 2u);
    for (const auto& kept : all.kept) EXPECT_EQ(kept.reason, "A scheduled run is in progress. Try again in a moment.");

    EXPECT_TRUE(FileSystem::hasEntry(t.trash / "a.txt"));
    EXPECT_TRUE(FileSystem::hasEntry(t.trash / "b.txt"));
    EXPECT_TRUE(t.log.entries().empty());
}

// A run lock that can't be made at all (here a folder in its place) stops everything, saying why.
TEST(TrashEmptier, ARunLockThatCantBeMadeSaysWhy) {
    TrashHome t;
    auto item = t.moved("a.txt", file);
    const auto entries = TrashLister::list(t.home, {}, std::vector<fs::path>{t.trash}, 10).entries;
    makeFolder(t.support / "run.lock");
    const std::string why = "Mivane couldn't make its run lock \"" + (t.support / "run.lock").string() +
                            "\" (Is a directory), so nothing was removed.";
    EXPECT_EQ(t.emptier().empty({item}).at(0).reason, why);
    const auto all = t.emptier().emptyEverything(entries, {t.trash}, {});
    ASSERT_EQ(all.kept.size(), 1u);
    EXPECT_EQ(all.kept[0].reason, why);
    EXPECT_TRUE(FileSystem::hasEntry(t.trash / "a.txt"));
}

// Cooled-off items are removed from the holding folder, which counts as their Trash; one a level
// further down is not directly in it.
TEST(TrashEmptier, HeldItemsAreRemovedForGoodAfterCoolingOff) {
    TrashHome t;
    HoldingTrash holdingTrash(t.holding.folder, nullptr);
    makeFile(t.home / "Documents/held.log", 20);
    const fs::path held = holdingTrash.moveToTrash(t.home / "Documents/held.log");
    ASSERT_EQ(platform::isUserLocked(held), true);

    WaitingItem item;
    item.outcome.runID = "run-2";
    item.outcome.itemID = "rule.logs:held";
    item.outcome.title = "held.log";
    item.outcome.originalPath = (t.home / "Documents/held.log").string();
    item.outcome.trashedPath = held.string();
    item.outcome.status = MoveOutcome::Status::moved;
    TrashInspector::recordIdentity(item.outcome, held);
    item.runStartedAt = t.started;
    item.movedAt = IsoDate::now();

    WaitingItem deeper = t.moved("deeper.txt", file, "rule.x:deeper", t.holding.folder);
    makeFolder(t.holding.folder / "inner");
    fs::rename(*deeper.outcome.trashedPath, t.holding.folder / "inner/deeper.txt");
    deeper.outcome.trashedPath = (t.holding.folder / "inner/deeper.txt").string();

    const auto results = t.emptier().empty({item, deeper});
    EXPECT_TRUE(results[0].emptied) << results[0].reason.value_or("");
    EXPECT_FALSE(FileSystem::hasEntry(held));
    EXPECT_FALSE(results[1].emptied);
    EXPECT_TRUE(FileSystem::hasEntry(*deeper.outcome.trashedPath));
}

// A folder of the user's that refuses to open is loosened and removed; one of another user's stays.
TEST(TrashEmptier, LockedFoldersOfTheUserAreLoosenedAndRemoved) {
    TrashHome t;
    auto mine = t.moved("locked", [](const fs::path& at) { makeFile(at / "inner/file.txt", 8); });
    ::chmod((t.trash / "locked/inner").c_str(), 0500);
    ::chmod((t.trash / "locked").c_str(), 0);
    auto results = t.emptier().empty({mine});
    EXPECT_TRUE(results[0].emptied) << results[0].reason.value_or("");
    EXPECT_FALSE(FileSystem::hasEntry(t.trash / "locked"));
}

TEST(TrashEmptier, AnotherUsersFolderStays) {
    if (!testing::canSwitchUser()) GTEST_SKIP() << "needs a second user: only another user's folder is refused";
    TrashHome t;
    auto theirs = t.moved("theirs", [](const fs::path& at) { makeFile(at / "file.txt", 8); });
    ::chmod((t.trash / "theirs").c_str(), 0);
    // The child, as uid 65534, empties a Trash it may enter; the folder in it still belongs to root.
    for (const auto& folder : {t.dir.path(), t.home, t.trash, t.support}) ::chmod(folder.c_str(), 0777);
    const int code = testing::runAsNobody([&] {
        TrashEmptier e = t.emptier();
        e.trashFolder = [&](const fs::path&) { return std::optional(t.trash); };
        e.lockFile.reset();  // root's lock file; the lock is not what this checks
        const auto r = e.empty({theirs});
        return !r[0].emptied &&
                       r[0].reason == "Part of it belongs to another user or to the system, so Mivane can't remove it."
                   ? 0
                   : 1;
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(FileSystem::hasEntry(t.trash / "theirs/file.txt"));
}

TEST(TrashEmptier, ProtectedFoldersAndFailedRemovalsAreExplained) {
    TrashHome t;
    auto item = t.moved("Protected", [](const fs::path& at) { makeFolder(at); });
    struct Case {
        std::optional<bool> access;
        std::string sentence;
    };
    for (const Case& c : {Case{true, "macOS doesn't let Mivane remove part of it: something inside is protected by the system."},
                          Case{false, TrashEmptier::privateTrash}, Case{std::nullopt, TrashEmptier::privateTrash}}) {
        TrashEmptier e = t.emptier();
        e.openErrorOf = [](const fs::path&) { return std::optional<int32_t>(EPERM); };
        e.fullDiskAccess = [&] { return c.access; };
        EXPECT_EQ(e.problem(item), c.sentence);
    }
    TrashEmptier e = t.emptier();
    e.openErrorOf = [](const fs::path&) { return std::optional<int32_t>(EIO); };
    EXPECT_EQ(e.problem(item), "Mivane can't open it, so it can't remove it.");

    // A removal that fails is reported and logged with its detail; the item stays.
    e = t.emptier();
    e.remove = [](platform::OpenedItem& opened, const std::string&) {
        throw platform::FileOperationError("Couldn't remove.", EACCES, {}, opened.shownAs() / "inner/file");
    };
    const auto results = e.empty({item});
    EXPECT_FALSE(results[0].emptied);
    EXPECT_EQ(results[0].reason,
              "It's still in the Trash. Part of it belongs to another user or to the system, so Mivane can't remove it.");
    const auto lines = t.log.entries();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].kind, LogEntry::Kind::failed);
    EXPECT_FALSE(lines[0].bytes);
    EXPECT_EQ(lines[0].message, "Emptying: " + *results[0].reason + " (error 13 at inner/file)");
    EXPECT_TRUE(FileSystem::hasEntry(*item.outcome.trashedPath));

    // Whatever a remover throws, the call still answers for the item.
    e.remove = [](platform::OpenedItem&, const std::string&) { throw 7; };
    EXPECT_EQ(e.empty({item})[0].reason, "It's still in the Trash. Mivane couldn't remove it.");
}

TEST(TrashEmptier, FailureWords) {
    const fs::path item = "/h/.Trash/x";
    struct Case {
        std::function<void()> raise;
        std::optional<bool> access;
        std::string message;
        std::optional<std::string> detail;
    };
    const std::vector<Case> cases{
        {[] { throw platform::FileOperationError("Couldn't remove.", EPERM, {}, fs::path("/h/.Trash/x/a/b")); }, true,
         "It's still in the Trash. macOS doesn't let Mivane remove part of it: something inside is protected by the system.",
         "error 1 at a/b"},
        {[] { throw platform::FileOperationError("Couldn't remove.", EPERM, {}, fs::path("/h/.Trash/x")); }, false,
         std::string("It's still in the Trash. ") + TrashEmptier::privateTrash, "error 1"},
        {[] { throw fs::filesystem_error("Busy.", fs::path("/h/.Trash/xy/z"), std::make_error_code(std::errc::device_or_resource_busy)); },
         std::nullopt, "It's still in the Trash. filesystem error: Busy.: Device or resource busy [/h/.Trash/xy/z]",
         "error 16"},
        {[] { throw std::runtime_error("Something odd."); }, std::nullopt, "It's still in the Trash. Something odd.",
         std::nullopt},
    };
    for (const auto& c : cases) {
        try {
            c.raise();
        } catch (const std::exception& error) {
            const auto words = TrashEmptier::failure(error, item, c.access);
            EXPECT_EQ(words.message, c.message);
            EXPECT_EQ(words.detail, c.detail);
        }
    }
}

TEST(TrashEmptier, RemoveForGood) {
    TempDir dir("remove");
    auto removing = [&](const fs::path& path) {
        auto item = platform::OpenedItem::atPath(path);
        TrashEmptier::removeForGood(item, platform::OpenedItem::newRemovingName());
    };
    // Locked marks and missing owner rights deep inside are cleared on the second attempt.
    makeFile(dir / "Trash/tree/a/b/c.txt", 3);
    platform::setUserLocked(dir / "Trash/tree/a/b/c.txt", true);
    ::chmod((dir / "Trash/tree/a/b").c_str(), 0500);
    ::chmod((dir / "Trash/tree/a").c_str(), 0);
    removing(dir / "Trash/tree");
    EXPECT_EQ(FileSystem::childNames(dir / "Trash"), std::vector<std::string>{});
    // Another object under the name since it was opened: it stays, and so does the name.
    makeFile(dir / "Trash/swapped", 3);
    auto item = platform::OpenedItem::atPath(dir / "Trash/swapped");
    makeFile(dir / "new", 4);
    fs::rename(dir / "new", dir / "Trash/swapped");
    EXPECT_THROW(TrashEmptier::removeForGood(item, platform::OpenedItem::newRemovingName()), platform::FileOperationError);
    EXPECT_EQ(readText(dir / "Trash/swapped").size(), 4u);
}

// Another volume's Trash (a tmpfs), only what the user saw, only while it is what they saw.
TEST(TrashEmptier, EmptyingEverythingRemovesOnlyWhatWasListed) {
    TrashHome t;
    char shmTemplate[] = "/dev/shm/tesset-trash-XXXXXX";
    const char* made = ::mkdtemp(shmTemplate);
    if (!made) GTEST_SKIP() << "needs /dev/shm for a Trash on another device";
    const fs::path volume = made;
    struct Cleanup {
        fs::path path;
        ~Cleanup() { testing::removeTree(path); }
    } cleanup{volume};
    const fs::path other = volume / "vol/.Trashes/1000";
    makeFolder(other);

    const fs::path outside = t.dir / "outside";
    makeFile(outside / "precious.txt", 7);
    makeFolder(t.trash / "old-project");
    makeSymlink(outside, t.trash / "old-project/link");
    makeFile(t.trash / "flagged.key", 5);
    makeFile(t.trash / "swapped.txt", 5);
    makeFile(other / "on-other-volume.bin", 4096);
    makeFolder(t.dir / "notTrash");
    makeFile(t.dir / "notTrash/victim.txt", 3);

    const auto listing = TrashLister::list(t.home, {}, std::vector<fs::path>{t.trash, other}, 100);
    ASSERT_EQ(listing.entries.size(), 4u);
    auto entries = listing.entries;
    // Entries the caller forged: one outside the given folders, one naming the Trash folder itself.
    TrashEntry forged = entries[0];
    forged.path = (t.dir / "notTrash/victim.txt").string();
    entries.push_back(forged);
    forged.path = (t.trash / "old-project/..").string();
    entries.push_back(forged);
    // Removed and put back within the same second: a new object under the listed name.
    fs::remove(t.trash / "swapped.txt");
    makeFile(t.trash / "swapped.txt", 9);

    const std::set<std::string> keeping{(t.trash / "flagged.key").string()};
    const auto result = t.emptier().emptyEverything(entries, {t.trash, other}, keeping);

    std::map<std::string, std::string> kept;
    for (const auto& k : result.kept) kept[Paths::lastComponent(k.entry.path)] = k.reason;
    EXPECT_EQ(kept["flagged.key"], "The review flagged it.");
    EXPECT_EQ(kept["swapped.txt"], "It changed since you looked.");
    EXPECT_EQ(kept["victim.txt"], "It isn't directly in a Trash folder.");
    EXPECT_EQ(kept[".."], "It isn't directly in a Trash folder.");
    ASSERT_EQ(result.removed.size(), 2u);
    EXPECT_FALSE(FileSystem::hasEntry(t.trash / "old-project"));
    EXPECT_FALSE(FileSystem::hasEntry(other / "on-other-volume.bin"));
    EXPECT_TRUE(FileSystem::hasEntry(t.trash / "flagged.key"));
    EXPECT_TRUE(FileSystem::hasEntry(t.trash / "swapped.txt"));
    EXPECT_TRUE(FileSystem::hasEntry(t.dir / "notTrash/victim.txt"));
    EXPECT_TRUE(FileSystem::hasEntry(outside / "precious.txt"));

    const auto lines = t.log.entries();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].kind, LogEntry::Kind::emptied);
    EXPECT_EQ(lines[0].title, "Emptied the whole Trash: 2 items");
    EXPECT_EQ(lines[0].runID, "empty-all-" + std::to_string(IsoDate::toUnix(lines[0].date)));
    EXPECT_EQ(lines[0].bytes, result.removedBytes());
    EXPECT_FALSE(lines[0].originalPath);

    // One removed: "item" without "s"; none removed: no line.
    makeFile(t.trash / "last.txt", 1);
    auto one = TrashLister::list(t.home, {}, std::vector<fs::path>{t.trash}, 100).entries;
    const auto single = t.emptier().emptyEverything(one, {t.trash}, keeping);
    EXPECT_EQ(single.removed.size(), 2u);  // last.txt and the swapped-in file, now listed
    fs::remove(t.trash / "flagged.key");
    makeFile(t.trash / "only.txt", 1);
    one = TrashLister::list(t.home, {}, std::vector<fs::path>{t.trash}, 100).entries;
    ASSERT_EQ(t.emptier().emptyEverything(one, {t.trash}, {}).removed.size(), 1u);
    EXPECT_EQ(t.log.entries().back().title, "Emptied the whole Trash: 1 item");
    const auto before = t.log.entries().size();
    EXPECT_TRUE(t.emptier().emptyEverything(one, {t.trash}, {}).removed.empty());
    EXPECT_EQ(t.log.entries().size(), before);
}

}  // namespace
}  // namespace tesset
