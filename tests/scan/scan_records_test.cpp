/*
 * Pins down the values a scan starts from and the sums taken from its result, without running a
 * scan. The context tests build a temporary home and check which project folders come out of it;
 * the result test fills in items by hand. Commands would go to a fake runner, and no git client is
 * passed in.
 */
#include "core/foundation/settings.h"
#include "core/scan/scan_context.h"
#include "tests/support/fake_runner.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

using namespace tesset;
using tesset::testing::TempDir;

TEST(ScanContext, DefaultProjectRootsKeepDiskSpellingAndFollowLinksToFolders) {
    TempDir home("home");
    tesset::testing::makeFolder(home / "code");
    tesset::testing::makeFolder(home / "Projects");
    tesset::testing::makeFolder(home / "elsewhere");
    tesset::testing::makeFile(home / "afile");
    // A link to a folder counts and is listed under the link's own name, so Developer is expected
    // and elsewhere is not. GitHub leads to a file and Sites is a file, so both drop out.
    tesset::testing::makeSymlink(home / "elsewhere", home / "Developer");
    tesset::testing::makeSymlink(home / "afile", home / "GitHub");
    tesset::testing::makeFile(home / "Sites");
    const auto roots = ScanContext::defaultProjectRoots(home.path());
    EXPECT_EQ(roots, (std::vector<std::filesystem::path>{home / "Developer", home / "Projects", home / "code"}));

    // With nullopt for the roots and nothing in the home, the list ends up empty in the context
    // and its policy alike.
    TempDir bare("home");
    auto context = ScanContext::make(bare.path(), std::nullopt, std::make_shared<tesset::testing::FakeRunner>(),
                                     std::nullopt, std::nullopt, std::nullopt, IsoDate::fromUnix(0));
    EXPECT_TRUE(context.projectRoots.empty());
    EXPECT_TRUE(context.policy.projectRoots().empty());
}

TEST(ScanResult, TotalsByTier) {
    auto item = [](Tier tier, int64_t bytes, bool withURL, CleanupAction action) {
        CleanupItem i("r", "t", "l", withURL ? std::optional<std::filesystem::path>("/x/" + std::to_string(bytes))
                                             : std::nullopt,
                      Ecosystem::apps, tier, action, "", "");
        SizeReport size;
        size.freeableBytes = bytes;
        i.size = size;
        return i;
    };
    // Each size is double the one before, so a sum shows which items went in. Decision gives 10 +
    // 20 + 40 = 70; with true only 10 remains, because 20 has no path and 40 is to be kept.
    // Protected items drop to 0 even with a path.
    ScanResult result;
    result.items = {item(Tier::decision, 10, true, CleanupAction::moveToTrash()),
                    item(Tier::decision, 20, false, CleanupAction::moveToTrash()),
                    item(Tier::decision, 40, true, CleanupAction::keep()),
                    item(Tier::protected_, 80, true, CleanupAction::moveToTrash()),
                    item(Tier::safe, 160, true, CleanupAction::moveToTrash())};
    EXPECT_EQ(result.total(Tier::decision, false), 70);
    EXPECT_EQ(result.total(Tier::decision, true), 10);
    EXPECT_EQ(result.total(Tier::protected_, true), 0);
    EXPECT_EQ(result.total(Tier::protected_, false), 80);
}

TEST(ScanContext, FromSettingsTakesPolicyAndRoots) {
    TempDir home("home");
    tesset::testing::makeFolder(home / "mine");
    TessetSettings settings(std::vector<std::string>{(home / "mine").string()}, {}, std::nullopt);
    auto context = scanContext(settings, home.path(), std::make_shared<tesset::testing::FakeRunner>(), std::nullopt);
    EXPECT_EQ(context.projectRoots, std::vector<std::filesystem::path>{home / "mine"});
    EXPECT_EQ(context.policy.projectRoots(), context.projectRoots);
    EXPECT_EQ(context.activeProjectDays, 14);
    EXPECT_EQ(context.commandTimeout, 30);
    EXPECT_FALSE(context.xcrun);  // no developer tools here
}
