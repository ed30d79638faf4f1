/*
 * Checks the listing of Trash folders against real files in a temporary home: which entries it
 * returns, how the limit cuts it short, and what it says about the home's own Trash. Each test
 * builds a folder tree and passes the folders to look in, or none, so that no Trash outside the
 * temporary directory is named by the tests. The last test feeds in waiting items, whose recorded
 * paths decide which entries are marked as moved by the program.
 */
#include "core/emptying/trash_lister.h"
#include "core/emptying/trash_review.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace tesset {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using Access = TrashListing::Access;

// Sorted, so that a comparison doesn't depend on the order in which the folders were read.
std::vector<std::string> names(const TrashListing& listing) {
    std::vector<std::string> out;
    for (const auto& entry : listing.entries) out.push_back(entry.name);
    std::sort(out.begin(), out.end());
    return out;
}

TEST(TrashLister, ListsEntriesWithinTheLimit) {
    TempDir dir("lister");
    const fs::path home = dir / "home";
    const fs::path trash = home / ".Trash";
    const fs::path other = dir / "Backup/.Trashes/1000";
    makeFile(trash / ".DS_Store", 10);
    const std::vector<fs::path> both{trash, other};

    // The only file so far is .DS_Store, which is no entry, and the second folder doesn't exist
    // yet; neither makes the listing fail or count as truncated.
    auto listing = TrashLister::list(home, {}, both, 5);
    EXPECT_EQ(listing.yourTrash, Access::listed);
    EXPECT_TRUE(listing.entries.empty());
    EXPECT_FALSE(listing.truncated);
    EXPECT_EQ(listing.totalBytes(), 0);

    makeFile(trash / "a.txt", 4096);
    makeFile(trash / "dir/b.bin", 8192);
    makeFile(other / "c.txt", 4096);
    struct Case {
        int limit;
        size_t count;
        bool truncated;
    };
    // The limit spans both folders together: a.txt, dir and c.txt make three entries. A limit of 3
    // is met exactly and cuts nothing off, 2 leaves one out, and 0 lists nothing yet still reports
    // that there was more.
    for (const Case c : {Case{3, 3, false}, Case{2, 2, true}, Case{0, 0, true}}) {
        SCOPED_TRACE(c.limit);
        listing = TrashLister::list(home, {}, both, c.limit);
        EXPECT_EQ(listing.entries.size(), c.count);
        EXPECT_EQ(listing.truncated, c.truncated);
    }

    listing = TrashLister::list(home, {}, both, 10);
    ASSERT_EQ(names(listing), (std::vector<std::string>{"a.txt", "c.txt", "dir"}));
    int64_t total = 0;
    for (const auto& entry : listing.entries) {
        total += entry.size.freeableBytes;
        EXPECT_TRUE(entry.addedAt);
        if (entry.name == "c.txt") {
            EXPECT_EQ(entry.place, "Trash on Backup");
            EXPECT_EQ(entry.path, (other / "c.txt").string());
        } else {
            EXPECT_EQ(entry.place, "Your Trash");
        }
        // The folder is one entry, but its size takes in the 8192 bytes of b.bin inside it.
        if (entry.name == "dir") {
            EXPECT_GE(entry.size.apparentBytes, 8192);
        }
    }
    EXPECT_EQ(listing.totalBytes(), total);
    EXPECT_GT(total, 0);
}

TEST(TrashLister, StateOfYourTrash) {
    TempDir dir("lister-access");
    const fs::path home = dir / "home";
    makeFolder(dir / "elsewhere");
    EXPECT_EQ(TrashLister::list(home, {}, std::nullopt, 10).yourTrash, Access::missing);
    makeFolder(home / ".Trash");
    // The home's Trash exists by now, but it isn't among the folders given, so it still counts as
    // missing.
    EXPECT_EQ(TrashLister::list(home, {}, std::vector<fs::path>{dir / "elsewhere"}, 10).yourTrash, Access::missing);

    ::chmod((home / ".Trash").c_str(), 0);
    // Mode 000 doesn't stop root, so the look is made as an unprivileged user; the answer comes
    // back as a code, 0 for the expected one.
    const int code = testing::runAsNobody([&] {
        return TrashLister::list(home, {}, std::nullopt, 10).yourTrash == Access::needsFullDiskAccess ? 0 : 1;
    });
    ::chmod((home / ".Trash").c_str(), 0700);
    EXPECT_EQ(code, 0);
}

// Only the user's own home brings other volumes' Trash folders; a link is never taken for one.
TEST(TrashLister, TrashFoldersOfAnotherHomeAreOnlyItsOwn) {
    TempDir dir("lister-folders");
    EXPECT_EQ(TrashReview::trashFolders(dir / "someone"), std::vector<fs::path>{dir / "someone/.Trash"});
    EXPECT_EQ(TrashLister::volumeName("/media/Backup/.Trashes/1000"), "Backup");
}

TEST(TrashLister, ItemsTheProgramMovedAreKnownThroughAnyFormOfThePath) {
    TempDir dir("lister-moved");
    const fs::path home = dir / "home";
    makeFile(home / ".Trash/moved.log", 5);
    makeFile(home / ".Trash/other.log", 5);
    makeSymlink(home, dir / "alias");

    WaitingItem waiting;
    waiting.outcome.trashedPath = (dir / "alias/.Trash/moved.log").string();
    WaitingItem unrecorded;  // no trashed path: adds nothing
    // The recorded path goes through the alias link, yet the set holds the canonical path, so that
    // both forms compare equal.
    EXPECT_EQ(TrashReview::paths({waiting, unrecorded}),
              std::set<std::string>{fs::canonical(home / ".Trash/moved.log").string()});

    // The folder is given with a trailing slash; the entries' paths must come out without a
    // doubled one, and the match with the recorded item must still hold.
    const auto listing = TrashLister::list(home, {waiting, unrecorded},
                                           std::vector<fs::path>{(home / ".Trash").string() + "/"}, 10);
    ASSERT_EQ(listing.entries.size(), 2u);
    for (const auto& entry : listing.entries) {
        EXPECT_EQ(entry.movedByTesset, entry.name == "moved.log") << entry.name;
        EXPECT_EQ(entry.path, (home / ".Trash" / entry.name).string());
    }
    EXPECT_EQ(listing.yourTrash, Access::listed);
}

}  // namespace
}  // namespace tesset
