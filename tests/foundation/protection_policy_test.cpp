/*
 * Pins down how ProtectionPolicy turns paths into comparison keys and display texts, and how it
 * groups protected folders into the user's own, the always-protected and the defaults. A made-up
 * home tests path handling and fixed tables, while temporary homes supply the folders and links
 * that change the outcome. Table sizes appear as plain numbers in several tests, and some row
 * indexes are built on them, so a new table entry changes expectations in more than one place.
 */
#include "core/foundation/paths.h"
#include "core/foundation/protection_policy.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace tesset;
using tesset::testing::makeFile;
using tesset::testing::makeFolder;
using tesset::testing::makeSymlink;
using tesset::testing::TempDir;
using Path = std::filesystem::path;

namespace {

// The home is not expected on disk, so no cloud-named folders can add areas and the counts stay
// fixed.
ProtectionPolicy annPolicy(std::vector<Path> userProtected = {}) {
    return ProtectionPolicy("/Users/ann", std::move(userProtected), {}, {}, ProtectionPolicy::defaultSystemPrefixes());
}

}  // namespace

TEST(ProtectionPolicyModel, KeysAreResolvedPrecomposedLowerCasedAndTrimmed) {
    EXPECT_EQ(ProtectionPolicy::key("/Users/Ann/Desktop/"), "/users/ann/desktop");
    EXPECT_EQ(ProtectionPolicy::key("/users/ann/desktop"), "/users/ann/desktop");
    EXPECT_EQ(ProtectionPolicy::key("/Users/ann/./x/../Desktop"), "/users/ann/desktop");
    EXPECT_EQ(ProtectionPolicy::key("/"), "/");
    // The left side writes the accented letter as e plus a combining accent, the right side as one
    // character. Without a shared key, a folder protected under one spelling would be missed under
    // the other.
    EXPECT_EQ(ProtectionPolicy::key("/Users/ann/Re\xCC\x81sume\xCC\x81"), ProtectionPolicy::key("/Users/ann/R\xC3\xA9sum\xC3\xA9"));

    TempDir dir;
    makeFolder(dir / "Real");
    makeSymlink(dir / "Real", dir / "Link");
    const std::string real = ProtectionPolicy::key(dir / "Real");
    // The link is resolved although the rest of the path does not exist; that rest is kept as
    // text, lower-cased and without its final slash. Comparing with the key of Real also absorbs
    // links in the temporary folder's own path.
    EXPECT_EQ(ProtectionPolicy::key(dir / "Link/Missing/Deeper/"), real + "/missing/deeper");

    // Inside is strict: a folder is not inside itself, and a shared prefix counts only when it
    // ends at a path separator, which annex fails.
    EXPECT_TRUE(ProtectionPolicy::isInsideKey("/users/ann/a", "/users/ann"));
    EXPECT_FALSE(ProtectionPolicy::isInsideKey("/users/ann", "/users/ann"));
    EXPECT_FALSE(ProtectionPolicy::isInsideKey("/users/annex", "/users/ann"));
}

TEST(ProtectionPolicyModel, DisplayWritesTheHomeFolderAsTilde) {
    const auto policy = annPolicy();
    EXPECT_EQ(policy.display("/Users/ann"), "~");
    EXPECT_EQ(policy.display("/Users/ann/"), "~");
    EXPECT_EQ(policy.display("/Users/ann/Documents/x"), "~/Documents/x");
    EXPECT_EQ(policy.display("/Users/annex"), "/Users/annex");
    EXPECT_EQ(policy.display("/Users/Ann/Documents"), "/Users/Ann/Documents");  // exact, case-sensitive
}

TEST(ProtectionPolicyModel, ConstructionFillsTablesAndDefaults) {
    // Paths and reasons are separate tables, so their sizes have to move together. The 39 returns
    // in the tests on cloud folders and on areas.
    EXPECT_EQ(ProtectionPolicy::hardProtectedHomeRelative().size(), 39u);
    EXPECT_EQ(ProtectionPolicy::alwaysReasons().size(), 39u);
    EXPECT_EQ(ProtectionPolicy::alwaysReasons().at(".cursor/mcp.json"),
              "An AI coding tool's conversations, memory and settings");

    const auto policy = annPolicy();
    EXPECT_EQ(policy.applicationFolders(), (std::vector<Path>{"/Applications", "/Users/ann/Applications"}));
    EXPECT_EQ(policy.homeKey(), "/users/ann");
    // Ends the test on a wrong size, because entries 0 and 14 are read next.
    ASSERT_EQ(policy.hardAreas().size(), 39u);
    EXPECT_EQ(policy.hardAreas()[0], (ProtectionPolicy::Area{"/users/ann/.ssh", "~/.ssh"}));
    EXPECT_EQ(policy.hardAreas()[14].display, "~/Library/Application Support/MobileSync");
    EXPECT_EQ(policy.defaultAreas().size(), 10u);  // no such home on disk, so no cloud-named folders
    EXPECT_TRUE(policy.structuralKeys().count("/users/ann/library/android/sdk"));
    EXPECT_EQ(policy.structuralKeys().size(), 13u);

    // The last argument replaces the default application folders: an empty list given explicitly
    // means none, while leaving it out gives the two folders above.
    const ProtectionPolicy given("/Users/ann", {}, {"/Users/ann/Code"}, {"/Volumes/Big/"}, {"/usr"}, std::vector<Path>{});
    EXPECT_TRUE(given.applicationFolders().empty());
    EXPECT_EQ(given.projectKeys(), std::vector<std::string>{"/users/ann/code"});
    EXPECT_EQ(given.cleanupKeys(), std::vector<std::string>{"/volumes/big"});
    EXPECT_EQ(given.systemPrefixes(), std::vector<std::string>{"/usr"});
}

TEST(ProtectionPolicyModel, CloudNamedHomeFoldersBecomeDefaultAreas) {
    TempDir home("home");
    // Matching looks at the start of the name and ignores case: ONEDRIVE counts, and so does
    // Boxes, which merely begins with Box, but My Dropbox has the service's name too late.
    for (const char* name : {"Dropbox (Personal)", "Box Sync", "Boxes", "My Dropbox", "ONEDRIVE - Work"})
        makeFolder(home / name);
    makeFile(home / "pCloud Drive");  // any entry counts, not only folders
    const ProtectionPolicy policy(home.path(), {}, {}, {}, ProtectionPolicy::defaultSystemPrefixes());

    std::vector<std::string> cloud;
    // The ten fixed defaults come first, so folders found in the home start at index 10.
    for (size_t i = 10; i < policy.defaultAreas().size(); ++i) cloud.push_back(policy.defaultAreas()[i].display);
    // The order is by name, not by creation: Box Sync precedes Boxes because a space sorts before
    // a letter.
    EXPECT_EQ(cloud, (std::vector<std::string>{"~/Box Sync", "~/Boxes", "~/Dropbox (Personal)", "~/ONEDRIVE - Work",
                                               "~/pCloud Drive"}));
    EXPECT_EQ(policy.defaultAreas()[12].key, ProtectionPolicy::key(home / "Dropbox (Personal)"));
    // Walks never enter them, but the front end's list of protected paths leaves them out.
    EXPECT_EQ(policy.foldersNeverEntered().size(), 39u + 10u + 5u);
    EXPECT_EQ(policy.foldersNeverEntered().back(), home / "pCloud Drive");
    EXPECT_EQ(policy.protectedPaths().size(), 49u);
}

TEST(ProtectionPolicyModel, UserFoldersFromConstructorAndAdding) {
    const auto built = annPolicy({"/Users/ann/Secret"});
    ASSERT_EQ(built.userAreas().size(), 1u);
    // The constructor keeps the path as given for display, whereas adding writes the home as a
    // tilde; the key is the same either way.
    EXPECT_EQ(built.userAreas()[0], (ProtectionPolicy::Area{"/users/ann/secret", "/Users/ann/Secret"}));

    const auto plain = annPolicy();
    const auto added = plain.adding("/Users/ann/Secret");
    EXPECT_TRUE(plain.userAreas().empty());  // the original is unchanged
    EXPECT_EQ(added.userAreas(), (std::vector<ProtectionPolicy::Area>{{"/users/ann/secret", "~/Secret"}}));
    EXPECT_EQ(added.userProtected(), std::vector<Path>{"/Users/ann/Secret"});
    EXPECT_EQ(added.foldersNeverEntered().back(), Path("/Users/ann/Secret"));
    // The 39 always-protected paths and 10 defaults, plus the user's folder at the end.
    EXPECT_EQ(added.protectedPaths().size(), 50u);
    EXPECT_EQ(added.protectedPaths().back(), Path("/Users/ann/Secret"));
    EXPECT_NE(added, plain);
    // This compares the paths themselves, so both routes agree although their display texts
    // differ.
    EXPECT_EQ(built.userProtected(), added.userProtected());
}

TEST(ProtectionPolicyModel, AreasListUserThenAlwaysThenUnlessExistingFirst) {
    TempDir home("home");
    makeFolder(home / ".aws");
    makeFolder(home / "Library/Keychains");
    makeFolder(home / "Dropbox");
    makeFolder(home / "Documents");
    makeSymlink(home / "nowhere", home / ".kube");  // a dangling link still exists as an entry
    const ProtectionPolicy policy(home.path(), {home / "Mine", "/Volumes/Archive"}, {}, {},
                                  ProtectionPolicy::defaultSystemPrefixes());
    const auto rows = policy.areas();
    // Two user folders, 39 always-protected ones, ten fixed defaults, and Dropbox, which was found
    // in the home. The indexes below rely on this size.
    ASSERT_EQ(rows.size(), 2u + 39u + 10u + 1u);

    EXPECT_EQ(rows[0].display, "~/Mine");
    EXPECT_EQ(rows[0].level, ProtectedArea::Level::yours);
    EXPECT_EQ(rows[0].reason, "You added it to Never touch");
    EXPECT_FALSE(rows[0].exists);
    EXPECT_EQ(rows[1].display, "/Volumes/Archive");

    // Existing always-protected rows first, in table order, then the missing ones.
    EXPECT_EQ(rows[2].display, "~/.aws");
    EXPECT_EQ(rows[2].reason, "AWS credentials");
    EXPECT_TRUE(rows[2].exists);
    EXPECT_EQ(rows[3].display, "~/.kube");
    EXPECT_EQ(rows[4].display, "~/Library/Keychains");
    // The .ssh entry heads the table, yet three existing entries move ahead of it because it is
    // missing here.
    EXPECT_EQ(rows[5].display, "~/.ssh");
    EXPECT_FALSE(rows[5].exists);
    EXPECT_EQ(rows[5].id(), "always:" + (home / ".ssh").string());

    // Skips the 2 user rows and the 39 always-protected ones. Documents and Dropbox exist and so
    // lead this group, with the missing Desktop after them.
    const auto unless = rows.begin() + 41;
    EXPECT_EQ(unless[0].display, "~/Documents");
    EXPECT_EQ(unless[1].display, "~/Dropbox");
    EXPECT_EQ(unless[1].reason, "Synced by a cloud service, so a move there changes your other devices too");
    EXPECT_EQ(unless[2].display, "~/Desktop");
    EXPECT_EQ(unless[2].reason, "Your files");
    EXPECT_TRUE(std::all_of(unless, rows.end(), [](const ProtectedArea& r) {
        return r.level == ProtectedArea::Level::unlessYouChoose;
    }));
}

TEST(ProtectionPolicyModel, LevelRawValues) {
    // Whatever toString writes must parse back to the same level, so the two have to be changed
    // together.
    for (auto level : {ProtectedArea::Level::always, ProtectedArea::Level::unlessYouChoose, ProtectedArea::Level::yours})
        EXPECT_EQ(parseProtectedAreaLevel(toString(level)), level);
    EXPECT_EQ(toString(ProtectedArea::Level::unlessYouChoose), "unlessYouChoose");
    // An unknown spelling, here one with a capital, gives no level rather than a fallback.
    EXPECT_EQ(parseProtectedAreaLevel("Always"), std::nullopt);
}
