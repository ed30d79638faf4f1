#include "core/foundation/data_volume.h"
#include "core/foundation/protection_policy.h"
#include "core/space/space_analyzer.h"
#include "core/space/space_explorer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tesset {
namespace {

namespace fs = std::filesystem;

const fs::path kHome = "/Users/ann";

ProtectionPolicy policy(std::vector<fs::path> cleanupRoots = {}) {
    return ProtectionPolicy(kHome, {}, {}, std::move(cleanupRoots), ProtectionPolicy::defaultSystemPrefixes());
}

TEST(SpaceExplorerSkip, LeavesOutTheWalkedFolderAndWhatHoldsItButKeepsWhatLiesInside) {
    const SpaceExplorer explorer(kHome, policy({kHome / "Documents"}), std::vector<fs::path>{},
                                 std::vector<fs::path>{});
    struct Case {
        fs::path walked;
        std::string path;
        bool skipped;
    };
    const std::vector<Case> cases{
        // Walking home keeps every personal-data, cloud and never-entered folder out.
        {kHome, "/Users/ann/Library/Containers", true},
        {kHome, "/Users/ann/Library/Caches/com.apple.containermanagerd", true},
        {kHome, "/Users/ann/Library/Application Support/com.apple.TCC", true},
        {kHome, "/Users/ann/iCloud Drive", true},
        {kHome, "/Users/ann/Library/CloudStorage", true},
        {kHome, "/Users/ann/Desktop", true},
        {kHome, "/Library/Keychains", true},
        {kHome, "/Users/ann/Library/Caches", false},
        // A chosen cleanup root is walked though the policy never enters it otherwise.
        {kHome, "/Users/ann/Documents", false},
        // Keys compare case-insensitively.
        {kHome, "/Users/ann/library/CONTAINERS", true},
        // The folder itself, and what contains it, leave the set; the rest stays.
        {kHome / "Library/Containers", "/Users/ann/Library/Containers", false},
        {kHome / "Library/Containers", "/Users/ann/Library/Group Containers", true},
        {kHome / "Library/Containers/com.x", "/Users/ann/Library/Containers", false},
        {kHome / "Library/Metadata/CoreSpotlight/a", "/Users/ann/Library/Metadata", false},
        {kHome / "Library/Metadata/CoreSpotlight/a", "/Users/ann/Library/Metadata/CoreSpotlight", false},
        {kHome / "Library", "/Users/ann/Library/Metadata/CoreSpotlight", true},
        {"/Library", "/Library/Trial", true},
        {"/Library/Trial", "/Library/Trial", false},
        // Apple's own folders directly in Library and Library/Application Support, not deeper.
        {kHome, "/Users/ann/Library/com.apple.aiml.instrumentation", true},
        {kHome, "/Users/ann/Library/Application Support/com.apple.spotlight", true},
        {kHome, "/Users/ann/Library/Caches/com.apple.bird", false},
        {kHome, "/Users/ann/Library/Application Support/Code", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(explorer.skip(c.walked).skips(c.path), c.skipped) << c.walked << " " << c.path;
    }
}

TEST(SpaceExplorerSkip, HomeKeepsEveryTableFolder) {
    const SpaceExplorer explorer(kHome, policy(), std::vector<fs::path>{}, std::vector<fs::path>{});
    const FolderSkip skip = explorer.skip(kHome);
    for (const auto& relative : SpaceAnalyzer::personalDataHomeRelative())
        EXPECT_TRUE(skip.skips((kHome / relative).string())) << relative;
    for (const auto& relative : SpaceExplorer::cloudFoldersHomeRelative())
        EXPECT_TRUE(skip.skips((kHome / relative).string())) << relative;
    for (const auto& absolute : SpaceAnalyzer::sharedFoldersSkipped()) EXPECT_TRUE(skip.skips(absolute)) << absolute;
    EXPECT_EQ(SpaceAnalyzer::personalDataHomeRelative().size(), 47u);
    EXPECT_EQ(SpaceAnalyzer::sharedFoldersSkipped().size(), 8u);
}

TEST(SpaceExplorerInit, AbsentListsTakeThePolicysAppsAndTheDataVolumesSharedFolders) {
    const SpaceExplorer plain(kHome, policy());
    EXPECT_EQ(plain.applicationFolders, policy().applicationFolders());
    EXPECT_EQ(plain.sharedFolders, DataVolume::sharedFolders(DataVolume::root()));

    const SpaceExplorer given(kHome, policy(), std::vector<fs::path>{"/Apps"}, std::vector<fs::path>{"/opt"});
    EXPECT_EQ(given.applicationFolders, std::vector<fs::path>{"/Apps"});
    EXPECT_EQ(given.sharedFolders, std::vector<fs::path>{"/opt"});
}

}  // namespace
}  // namespace tesset
