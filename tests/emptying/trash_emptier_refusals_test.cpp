// What the emptier refuses to remove for good: each check's sentence, a look that fails, and the
// former data of a saving made in place until the saving is proven.
#include "core/foundation/file_hasher.h"
#include "core/foundation/file_system.h"
#include "core/savings/folder_compressor.h"
#include "platform/look.h"
#include "tests/emptying/trash_home.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tesset {
namespace {

namespace fs = std::filesystem;
using testing::file;
using testing::makeFile;
using testing::makeFolder;
using testing::makeSymlink;
using testing::readText;
using testing::TrashHome;
using testing::writeText;

// Each promise of the checks: the item stays where it is, with its sentence, and nothing is logged.
TEST(TrashEmptier, EveryRefusalLeavesTheItemInPlace) {
    TrashHome t;
    const fs::path keeper = t.home / "Documents/keeper.jpg";
    struct Case {
        std::string name;
        std::function<WaitingItem()> build;
        std::string sentence;
    };
    auto withKeeper = [&](const std::string& id, bool hash) {
        makeFile(keeper, 30);
        auto item = t.moved(id + ".jpg", file, id + ":x");
        item.outcome.keeperPath = keeper.string();
        if (hash) item.outcome.contentHash = FileHasher::sha256(keeper);
        return item;
    };
    std::vector<Case> cases{
        {"not moved",
         [&] {
             auto item = t.moved("skipped.txt", file);
             item.outcome.status = MoveOutcome::Status::skipped;
             return item;
         },
         "Mivane didn't move this item."},
        {"a link now",
         [&] {
             auto item = t.moved("link.txt", file);
             fs::remove(*item.outcome.trashedPath);
             makeSymlink(t.home / "Documents", *item.outcome.trashedPath);
             return item;
         },
         "It is a symbolic link now, so it isn't what Mivane moved."},
        {"another object with its name",
         [&] {
             auto item = t.moved("swapped.txt", file);
             makeFile(t.dir / "new.txt", 3);
             fs::rename(t.dir / "new.txt", *item.outcome.trashedPath);
             return item;
         },
         "Something else has its name in the Trash now, so it isn't the item Mivane moved."},
        {"put there at another time",
         [&] {
             auto item = t.moved("old.txt", file);
             item.outcome.trashedDevice.reset();
             item.outcome.trashedInode.reset();
             item.outcome.trashedBirth.reset();
             item.runStartedAt = IsoDate::fromUnix(1'600'000'000);
             item.movedAt = item.runStartedAt + std::chrono::seconds(60);
             return item;
         },
         "It was put in the Trash at another time, so it isn't the item Mivane moved."},
        {"not directly in the Trash",
         [&] {
             makeFolder(t.trash / "sub");
             return t.moved("deep.txt", file, "rule.x:item", t.trash / "sub");
         },
         "It isn't directly in the Trash anymore."},
        {"a recorded path naming the Trash itself",
         [&] {
             auto item = t.moved("dots.txt", file);
             item.outcome.trashedPath = (t.trash / "sub/..").string();
             TrashInspector::recordIdentity(item.outcome, t.trash);
             return item;
         },
         "It isn't directly in the Trash anymore."},
        {"duplicate whose kept copy is gone",
         [&] {
             auto item = withKeeper("files.duplicate", true);
             fs::remove(keeper);
             return item;
         },
         "The copy you kept is gone, so this may be your only copy now."},
        {"duplicate whose kept copy changed",
         [&] {
             auto item = withKeeper("files.duplicate", true);
             writeText(keeper, "edited since");
             return item;
         },
         "The copy you kept has changed, so this may be the only copy of the original."},
        {"duplicate without a recorded digest", [&] { return withKeeper("files.duplicate", false); },
         "Mivane didn't record which copy you kept, so it won't remove this one for good."},
        {"similar photo whose kept one is gone",
         [&] {
             auto item = withKeeper("files.similar", false);
             fs::remove(keeper);
             return item;
         },
         "The one you kept is gone, so this may be the only one now."},
        {"compressed folder gone from its place",
         [&] { return t.moved("Archive", [](const fs::path& at) { makeFile(at / "x", 5); }, "files.compress:a"); },
         "The compressed folder isn't at its place any more, so this may be the only copy."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto item = c.build();
        const auto results = t.emptier().empty({item});
        ASSERT_EQ(results.size(), 1u);
        EXPECT_FALSE(results[0].emptied);
        EXPECT_EQ(results[0].reason, c.sentence);
        EXPECT_TRUE(FileSystem::hasEntry(*item.outcome.trashedPath));
        fs::remove(keeper);
    }
    EXPECT_TRUE(fs::is_directory(t.trash));
    EXPECT_TRUE(t.log.entries().empty());

    // The keepers' good cases pass: an unchanged kept copy, a kept photo still there.
    auto duplicate = withKeeper("files.duplicate", true);
    EXPECT_EQ(t.emptier().problem(duplicate), std::nullopt);
    auto similar = withKeeper("files.similar", false);
    EXPECT_EQ(t.emptier().problem(similar), std::nullopt);
}

// A look at the item that fails after it was opened is neither the item nor another one: the
// item stays, nothing is logged, and the sentence says Mivane couldn't look.
TEST(TrashEmptier, AnItemThatCantBeLookedAtStaysWithItsReason) {
    TrashHome t;
    const auto item = t.moved("unseen.txt", file);
    // The first look opens it; every later one fails.
    static int looks = 0;
    looks = 0;
    platform::setLookFault([](int, const char* name) {
        return std::string_view(name) == "unseen.txt" && ++looks > 1 ? EIO : 0;
    });
    const auto results = t.emptier().empty({item});
    platform::setLookFault(nullptr);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_FALSE(results[0].emptied);
    EXPECT_EQ(results[0].reason, "Mivane couldn't look at it in the Trash, so it leaves it (Input/output error).");
    EXPECT_TRUE(FileSystem::hasEntry(*item.outcome.trashedPath));
    EXPECT_TRUE(t.log.entries().empty());
}

// The former data of a saving made in place is removed only when the saving is proven: the folder at
// the compressed folder's place is the compressed copy, the merged copy's data is what was merged.
TEST(TrashEmptier, InPlaceSavingsAreRemovedOnlyWhenProven) {
    TrashHome t;
    const fs::path place = t.home / "Documents/Archive";
    auto compressed = t.moved("Archive", [](const fs::path& at) { makeFile(at / "x", 5); }, "files.compress:a");
    makeFile(place / "x", 5);
    compressed.outcome.contentHash = FolderCompressor::signature(place);
    EXPECT_EQ(t.emptier().problem(compressed), std::nullopt);
    fs::remove_all(place);
    makeFolder(place);  // any folder at its place is not the compressed copy
    EXPECT_EQ(t.emptier().problem(compressed),
              "The folder at its place isn't the compressed copy Mivane made, so this may be the only full copy.");
    compressed.outcome.contentHash.reset();
    EXPECT_NE(t.emptier().problem(compressed), std::nullopt);

    const fs::path keeper = t.home / "Documents/keeper.bin";
    writeText(keeper, "same data");
    auto merged = t.moved("copy.bin", [](const fs::path& at) { writeText(at, "same data"); }, "files.clone:/x");
    merged.outcome.keeperPath = keeper.string();
    merged.outcome.contentHash = FileHasher::sha256(keeper);
    EXPECT_EQ(t.emptier().problem(merged), std::nullopt);
    writeText(*merged.outcome.trashedPath, "new data!");  // rewritten before the merge took it aside
    TrashInspector::recordIdentity(merged.outcome, *merged.outcome.trashedPath);
    EXPECT_EQ(t.emptier().problem(merged), "It isn't the data Mivane made to share space, so it may be the only copy of it.");

    const auto results = t.emptier().empty({compressed, merged});
    for (const auto& result : results) EXPECT_FALSE(result.emptied);
    EXPECT_TRUE(FileSystem::hasEntry(*compressed.outcome.trashedPath));
    EXPECT_EQ(readText(*merged.outcome.trashedPath), "new data!");
}

}  // namespace
}  // namespace tesset
