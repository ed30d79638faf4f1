#include "test_build_paths.h"
#include "tests/support/fake_change_journal.h"
#include "tests/support/reclaim_home.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <iostream>

using namespace tesset;
namespace fs = std::filesystem;
namespace Home = tesset::testing::ReclaimHome;

namespace {

// Built once per test run by the real tools: after a month away, and again with today's work.
struct Built {
    tesset::testing::TempDir dir{"reclaim"};
    bool made = false;
    std::string skipped;
    fs::path home;
};

const Built& built(bool today) {
    static Built away, working;
    Built& one = today ? working : away;
    if (one.home.empty()) {
        one.home = one.dir / "home";
        one.made = Home::build(TESSET_SOURCE_DIR, one.home, today, one.skipped);
        if (!one.skipped.empty()) std::cout << one.skipped;
    }
    return one;
}

}  // namespace

// What the real tools leave on a developer's machine is offered, all but a sliver, and none of
// the user's own work that lies among it.
TEST(ReclaimHome, OffersNearlyEveryByteOfTheToolsPlacesAndNoPlantedWork) {
    const Built& home = built(false);
    ASSERT_TRUE(home.made) << home.skipped;
    const ScanResult result = Home::scan(home.home, std::make_shared<tesset::testing::FakeChangeJournal>());
    for (const std::string& warning : result.warnings) std::cout << warning << "\n";
    const auto shares = Home::shares(home.home, result);
    ASSERT_FALSE(shares.empty());
    for (const Home::Share& share : shares) {
        SCOPED_TRACE(share.tool);
        std::cout << share.tool << ": " << share.offered << " of " << share.inPlaces << " bytes offered\n";
        EXPECT_GT(share.inPlaces, 0);
        EXPECT_GE(share.offered * 100, share.inPlaces * 95) << share.offered << " of " << share.inPlaces;
    }
    EXPECT_EQ(Home::plantedOffered(home.home, result), std::vector<std::string>{});
}

TEST(ReclaimHome, TodaysWorkKeepsEveryProjectsOutputWhereItIs) {
    const Built& home = built(true);
    ASSERT_TRUE(home.made) << home.skipped;
    const ScanResult result = Home::scan(home.home, std::make_shared<tesset::testing::FakeChangeJournal>());
    EXPECT_EQ(Home::projectOutputMovedBySchedule(home.home, result), std::vector<std::string>{});
    EXPECT_EQ(Home::plantedOffered(home.home, result), std::vector<std::string>{});
}
