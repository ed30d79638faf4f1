/*
 * Temporary files are turned into cleanup items, moved and restored through a move engine, then
 * gathered and sorted into folder levels. Items are built from finder results, and in a group the
 * first member stays while those after it are offered, so the order of copies decides what may go.
 * Each item carries facts about its file and the one that stays, which the engine compares with
 * the disk again when it runs. The last two tests merge several reasons for one file into a single
 * finding, then add findings up by folder, matching on resolved paths.
 */
#include "core/finders/big_file_finder.h"
#include "core/finders/clutter_tree.h"
#include "core/finders/declutter.h"
#include "core/finders/duplicate_finder.h"
#include "core/finders/installer_finder.h"
#include "core/finders/similar_media.h"
#include "core/trash/folder_trash.h"
#include "core/moving/move_engine.h"
#include "tests/finders/home_policy.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

using namespace tesset;
using tesset::testing::TempDir;
namespace tt = tesset::testing;
namespace fs = std::filesystem;

namespace {

// A path that can't be read falls back to empty facts, and the path is set afterwards either way,
// so the member still names its file. Width and height are just what the caller says; no picture
// is decoded.
SimilarMedia member(const fs::path& path, int64_t width, int64_t height, bool video = false) {
    SimilarMedia m;
    m.facts = FileFacts::of(path).value_or(FileFacts{});
    m.facts.url = path;
    m.isVideo = video;
    m.width = width;
    m.height = height;
    return m;
}

}  // namespace

TEST(Declutter, ItemsOfInstallersDuplicatesAndLookAlikes) {
    TempDir home("home");
    const fs::path stuff = home / "Stuff";
    for (const char* name : {"a.txt", "b.txt", "c.txt", "Tool.dmg", "big.jpg", "small.jpg", "clip.mov"})
        tt::makeFile(stuff / name, 700);
    const ProtectionPolicy policy = tt::homePolicy(home.path());

    // The sentence for the kind comes first and the installer's own status is appended to it,
    // which is why the expected text below has two sentences.
    InstallerFile installer;
    installer.url = stuff / "Tool.dmg";
    installer.kind = InstallerKind::unfinishedDownload;
    installer.facts = *FileFacts::of(installer.url);
    installer.status = "A download that never finished.";
    const CleanupItem item = Declutter::item(installer, policy);
    EXPECT_EQ(item.id, "files.installer:" + installer.url.string());
    EXPECT_EQ(item.whatYouLose, "Unfinished download. A download that never finished.");
    EXPECT_EQ(item.howItComesBack, "Download it again from the developer if you need it.");
    EXPECT_EQ(item.comeback, std::nullopt);
    EXPECT_EQ(item.tier, Tier::decision);
    // Size and modification time are the ones read from disk. The other four fields stay empty
    // because an installer has no second copy to be compared with.
    EXPECT_EQ(item.personalFile, (PersonalFileCheck{700, installer.facts.modified, {}, {}, {}, {}}));

    // The hash needn't be a real digest: "abc" is passed on to the items as it stands. The copies
    // are added in order, so a.txt comes first and is the keeper.
    DuplicateGroup group{"abc", 700, {}, "Kept: the oldest."};
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) group.copies.push_back(*FileFacts::of(stuff / name));
    const auto copies = Declutter::items(group, policy);
    ASSERT_EQ(copies.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        // Item i belongs to copy i + 1, since copy 0 stays: three copies give two items.
        EXPECT_EQ(copies[i].url, group.copies[i + 1].url);
        EXPECT_EQ(copies[i].ruleID, "files.duplicate");
        EXPECT_EQ(copies[i].whatYouLose, "An identical copy of ~/Stuff/a.txt, which stays.");
        EXPECT_EQ(copies[i].howItComesBack, "Copy the one that stays, or put this one back from the Trash.");
        EXPECT_EQ(copies[i].personalFile->contentHash, "abc");
        EXPECT_EQ(copies[i].personalFile->keeper, (stuff / "a.txt").string());
        // Duplicates carry a content hash and no keeper size. Look-alikes below do the reverse:
        // their bytes need not match the keeper's, so a shared hash would mean nothing.
        EXPECT_FALSE(copies[i].personalFile->keeperSize);
        EXPECT_FALSE(copies[i].comeback);
    }

    SimilarGroup alike{{member(stuff / "big.jpg", 4032, 3024), member(stuff / "small.jpg", 1024, 768)}, "Kept."};
    const auto looks = Declutter::itemsForSimilar(alike, policy);
    ASSERT_EQ(looks.size(), 1u);
    EXPECT_EQ(looks[0].id, "files.similar:" + (stuff / "small.jpg").string());
    EXPECT_EQ(looks[0].whatYouLose,
              "A photo that looks like ~/Stuff/big.jpg (4032 × 3024), which stays. This one is 1024 × 768.");
    EXPECT_EQ(looks[0].howItComesBack,
              "Put it back from the Trash. It isn't an identical copy, so check them side by side first.");
    // A duplicate leaves this unset because the same bytes remain in the keeper. A look-alike that
    // is deleted can't be rebuilt from the picture that stays.
    EXPECT_EQ(looks[0].comeback, Comeback::gone);
    EXPECT_EQ(looks[0].personalFile->keeper, (stuff / "big.jpg").string());
    EXPECT_EQ(looks[0].personalFile->keeperSize, 700);
    EXPECT_FALSE(looks[0].personalFile->contentHash);
    // The second member is a .txt marked as a video, so the wording can't come from its own
    // extension.
    const SimilarGroup videos{{member(stuff / "clip.mov", 64, 48, true), member(stuff / "a.txt", 32, 24, true)}, ""};
    EXPECT_EQ(Declutter::itemsForSimilar(videos, policy)[0].whatYouLose.substr(0, 8), "A video ");
    // With only the keeper left there is nothing to offer, so the result is empty rather than an
    // item for the keeper.
    alike.members.pop_back();
    EXPECT_TRUE(Declutter::itemsForSimilar(alike, policy).empty());
}

TEST(Declutter, TheMoveEngineRechecksTheCopyThatStays) {
    TempDir dir("declutter");
    const fs::path home = dir / "home", stuff = home / "Stuff";
    for (const char* name : {"keep.txt", "extra.txt", "extra2.txt"}) tt::writeText(stuff / name, "same words");
    // Personal files may be offered only inside a cleanup root.
    const ProtectionPolicy policy(home, {}, {}, {stuff}, ProtectionPolicy::defaultSystemPrefixes());
    const MoveEngine engine(policy, std::make_shared<FolderTrash>(dir / "Trash"), std::nullopt, std::nullopt,
                            nullptr, false);
    // The floor is one byte because "same words" is only 10 bytes long.
    const DuplicateReport found = DuplicateFinder(1).find({stuff}, policy);
    ASSERT_EQ(found.groups.size(), 1u);
    // The finder's choice of keeper depends on file times, so the test names the keeper itself.
    // This has to come before the items are built, since they record the keeper's path.
    DuplicateGroup group = found.groups[0];
    group.keep(stuff / "keep.txt");
    const auto items = Declutter::items(group, policy);
    ASSERT_EQ(items.size(), 2u);

    // Keeper and extra chosen together: the extra stays.
    CleanupItem keeperItem = items[0];
    keeperItem.url = stuff / "keep.txt";
    // The selection is given as policy keys, not raw paths, so it is compared in the same folded
    // form as the policy uses.
    const std::set<std::string> both{ProtectionPolicy::key(stuff / "keep.txt"), ProtectionPolicy::key(*items[0].url)};
    // Preflight answers with the reason for refusing and moves nothing: the same item is moved by
    // the run just below.
    EXPECT_EQ(engine.preflight(items[0], {}, both), "The copy to keep is selected too, so this one stays.");

    // An extra moves and comes back.
    const RunReceipt receipt = engine.run({items[0]}, RunKind::manual, std::nullopt, true);
    ASSERT_EQ(receipt.outcomes.size(), 1u);
    // This must be an assertion that stops the test, because the restore below needs an outcome
    // that really moved. The engine's reason is printed if it didn't.
    ASSERT_EQ(receipt.outcomes[0].status, MoveOutcome::Status::moved) << receipt.outcomes[0].reason.value_or("");
    EXPECT_FALSE(fs::exists(*items[0].url));
    EXPECT_EQ(engine.restore(receipt.outcomes[0]), *items[0].url);
    EXPECT_EQ(tt::readText(*items[0].url), "same words");

    // Once the keeper is gone, the other extra stays.
    fs::remove(stuff / "keep.txt");
    // This item was built while the keeper existed, so the refusal must come from a check at run
    // time. The first extra is back in place with the same words, yet it doesn't count: only the
    // keeper named in the item does.
    const RunReceipt refused = engine.run({items[1]}, RunKind::manual, std::nullopt, true);
    EXPECT_EQ(refused.outcomes[0].status, MoveOutcome::Status::skipped);
    EXPECT_EQ(refused.outcomes[0].reason, "The copy to keep is gone or changed, so this one stays.");
    EXPECT_TRUE(fs::exists(*items[1].url));
}

TEST(ClutterTree, GatherMergesEveryReasonOnce) {
    TempDir home("home");
    const fs::path s = home / "Stuff";
    for (const char* name : {"keep.bin", "both.bin", "tool.dmg", "photo.jpg", "p2.jpg", "p3.jpg"})
        tt::makeFile(s / name, 10);
    const ProtectionPolicy policy = tt::homePolicy(home.path());
    // A fixed present keeps phrases such as "yesterday" independent of the clock.
    const Date now = IsoDate::fromUnix(2000000000);

    // The sizes given here (500, 300, 999, 40 and 7) differ from the 10 bytes on disk and from
    // each other, so each expected total shows which source it came from.
    InstallerFile installer;
    installer.url = s / "tool.dmg";
    installer.facts.size = 500;
    installer.status = "Tool is installed.";
    FileFacts keep, both;
    keep.url = s / "keep.bin";
    both.url = s / "both.bin";
    both.size = 300;
    const DuplicateGroup duplicates{"h", 300, {keep, both}, ""};
    // A group of one has a keeper and no extras, so it must add no finding.
    const DuplicateGroup single{"i", 300, {keep}, ""};
    FileFacts bigFacts = both;
    bigFacts.size = 999;
    FileFacts dmgFacts = installer.facts;
    dmgFacts.url = installer.url;
    // The third field is the last opening, the fourth the arrival. Without an opening the note
    // counts from arrival: 800 days is a little over two years, hence "2 years ago".
    const std::vector<BigFile> bigFiles{{both.url, bigFacts, std::nullopt, now - std::chrono::days(800)},
                                        {installer.url, dmgFacts, now - std::chrono::days(1), now - std::chrono::days(1)}};
    SimilarMedia k, m;
    k.facts.url = s / "photo.jpg";
    m.facts.url = s / "p2.jpg";
    m.facts.size = 40;
    // One file an extra of two look-alike groups: one kind, two notes.
    const std::vector<SimilarGroup> alike{{{k, m}, ""}, {{k}, ""}, {{k, m}, ""}};

    // The map gives p2.jpg 7 bytes, which takes precedence over the 40 in its facts.
    const auto found = ClutterFinding::gather({installer}, {duplicates, single}, bigFiles, alike,
                                              {{(s / "p2.jpg").string(), 7}}, policy, now);
    using K = ClutterFinding::Kind;
    // Three files have a reason to go: the installer, both.bin and p2.jpg. Keepers give no
    // finding, and p3.jpg is in none of the inputs.
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].url, installer.url);
    EXPECT_EQ(found[0].kinds, (std::vector<K>{K::installer, K::bigFile}));
    EXPECT_EQ(found[0].notes, (std::vector<std::string>{"Tool is installed.", "Last opened yesterday."}));
    EXPECT_EQ(found[0].bytes, 500);
    EXPECT_EQ(found[1].kinds, (std::vector<K>{K::duplicate, K::bigFile}));
    EXPECT_EQ(found[1].notes, (std::vector<std::string>{"Same as ~/Stuff/keep.bin, which stays.",
                                                        "Not opened since it arrived 2 years ago."}));
    // The duplicate's 300 stands; the later big-file reason adds a kind and a note but doesn't
    // replace the size with 999.
    EXPECT_EQ(found[1].bytes, 300);
    EXPECT_EQ(found[2].kinds, std::vector<K>{K::lookAlike});
    EXPECT_EQ(found[2].notes, (std::vector<std::string>(2, "Looks like ~/Stuff/photo.jpg, which stays.")));
    EXPECT_EQ(found[2].bytes, 7);
    EXPECT_EQ(found[2].realPath, (s / "p2.jpg").string());

    EXPECT_EQ(title(K::bigFile), "Big");
    // Parsing takes the kind's identifier, not its title, so "big" is refused although the title
    // is "Big".
    EXPECT_EQ(parseClutterKind("lookAlike"), K::lookAlike);
    EXPECT_EQ(parseClutterKind("big"), std::nullopt);
    EXPECT_LT(K::installer, K::lookAlike);
}

TEST(ClutterTree, PathsAndLevels) {
    TempDir dir("tree");
    tt::makeFolder(dir / "real/inner");
    tt::makeSymlink(dir / "real", dir / "link");
    const std::string real = (dir / "real").string();
    EXPECT_EQ(ClutterTree::path(dir / "link/"), real);
    // What doesn't exist can't be resolved: its standardised path stands.
    EXPECT_EQ(ClutterTree::path(dir / "link/inner/../gone.txt"), (dir / "link/gone.txt").string());
    // Dropping trailing slashes must stop at the root, or its path would become empty.
    EXPECT_EQ(ClutterTree::path("/"), "/");
    EXPECT_EQ(ClutterTree::path("/nowhere/at/all//"), "/nowhere/at/all");

    // The file is made first, since only an existing path can be resolved through the link. Naming
    // it by way of the link means a comparison of raw paths with the real folder would fail.
    auto finding = [&](const std::string& relative, int64_t bytes) {
        tt::makeFile(dir / "real" / relative);
        return ClutterFinding(dir / "link" / relative, {ClutterFinding::Kind::bigFile}, bytes, {});
    };
    const std::vector<ClutterFinding> items{finding("a.bin", 5),           finding("inner/b.bin", 7),
                                            finding("inner/deep/x/c.bin", 9), finding("other/d.bin", 30),
                                            finding("e.bin", 5)};
    using Folder = FoundLevel<ClutterFinding>::Folder;
    // Top: a nested root gives no folder of its own; a root given twice gives one.
    const auto top = ClutterTree::level(std::nullopt, items, {dir / "real/inner", dir / "link", dir / "real"});
    EXPECT_EQ(top.folders, (std::vector<Folder>{{real, 56, 5}}));
    EXPECT_TRUE(top.files.empty());
    EXPECT_TRUE(ClutterTree::level(std::nullopt, items, {}).folders.empty());
    EXPECT_TRUE(ClutterTree::level(std::nullopt, items, {dir / "elsewhere"}).folders.empty());

    // Files directly in the folder are listed; deeper ones are summed under the next folder down.
    // So inner has 7 + 9 = 16 bytes in 2 files, and the larger folder, other with 30, comes first.
    const auto level = ClutterTree::level(dir / "real/", items, {dir / "real"});
    EXPECT_EQ(level.folders, (std::vector<Folder>{{real + "/other", 30, 1}, {real + "/inner", 16, 2}}));
    ASSERT_EQ(level.files.size(), 2u);
    // A file keeps the path it was found by, through the link, while folders are given by their
    // real path.
    EXPECT_EQ(level.files[0].url, dir / "link/a.bin");
    // Folders and files are added together: 30 + 16 + 5 + 5 = 56 bytes, and 1 + 2 + 2 = 5 files.
    EXPECT_EQ(level.bytes(), 56);
    EXPECT_EQ(level.count(), 5);
    // Asking through the link gives real paths too, and c.bin shows up under deep, not deep/x,
    // because a level goes down one step only.
    const auto inner = ClutterTree::level(dir / "link/inner", items, {dir / "real"});
    EXPECT_EQ(inner.folders, (std::vector<Folder>{{real + "/inner/deep", 9, 1}}));
    EXPECT_EQ(inner.files.size(), 1u);
    // An item whose path is the folder itself is not in its level.
    const auto self = ClutterTree::level(dir / "real/inner/deep/x/c.bin", items, {});
    EXPECT_EQ(self.count(), 0);
}
