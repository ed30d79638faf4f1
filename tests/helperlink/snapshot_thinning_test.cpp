/*
 * Runs the snapshot thinning against a fake runner that replays prepared tmutil answers, so no
 * real snapshot is touched. The first two tests script a listing, let the thinning act on it, then
 * compare the outcome, the recorded calls and the summary built from that outcome. The last one
 * fills in outcomes by hand to check the wording alone.
 */
#include "core/helperlink/snapshot_thinning.h"
#include "tests/support/fake_runner.h"

#include <gtest/gtest.h>

using namespace tesset;
using tesset::testing::FakeRunner;

namespace {
const std::string tool = "/usr/bin/tmutil";
}

TEST(SnapshotThinningTest, DeletesOlderDatesOldestFirstAndKeepsTheNewest) {
    FakeRunner runner;
    // Out of order on purpose, with lines that must be dropped: the heading, a time of seven
    // digits and a year in full-width digits. The tab and trailing spaces around 2026-03-01-080000
    // are trimmed. Three dates remain, so 2026-03-03-120000 is the newest, although the rejected
    // 2026-03-04 line would sort after it.
    runner.answer(tool, {"listlocalsnapshotdates", "/"},
                  FakeRunner::ok("Snapshot dates for all disks:\n2026-03-02-101500\n\t2026-03-01-080000  \n"
                                 "2026-03-03-120000\n2026-03-04-1200000\n２０２６-03-05-120000\n"));
    // The oldest date is refused first, which shows that one failure doesn't keep the next date
    // from being tried.
    runner.answer(tool, {"deletelocalsnapshots", "2026-03-01-080000"}, FakeRunner::failed(1, "denied"));
    runner.answer(tool, {"deletelocalsnapshots", "2026-03-02-101500"}, FakeRunner::ok("Deleted"));
    auto outcome = SnapshotThinning::thin(runner, tool);
    EXPECT_EQ(outcome, (SnapshotThinning::Outcome{{"2026-03-02-101500"}, {"2026-03-01-080000"}, "2026-03-03-120000", false}));
    auto calls = runner.calls();
    // One listing and two deletions: the kept date and the rejected lines lead to no call.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[1].arguments, (std::vector<std::string>{"deletelocalsnapshots", "2026-03-01-080000"}));
    EXPECT_EQ(calls[2].arguments, (std::vector<std::string>{"deletelocalsnapshots", "2026-03-02-101500"}));
    EXPECT_EQ(calls[0].timeout, 30);
    EXPECT_EQ(calls[1].timeout, 300);
    EXPECT_EQ(outcome.summary(), (SnapshotThinning::Summary{
                                     "Deleted 1 older snapshot. macOS didn't let Mivane delete 1 of them. Turn on Mivane's "
                                     "helper, or run tmutil deletelocalsnapshots with the snapshot's date in Terminal.",
                                     true}));
}

TEST(SnapshotThinningTest, NothingAfterAFailedListingOrWithOneSnapshot) {
    for (auto result : {FakeRunner::failed(1), FakeRunner::timedOut(), FakeRunner::launchFailure()}) {
        FakeRunner runner;
        runner.answer(tool, {"listlocalsnapshotdates", "/"}, result);
        // A stray deletion would succeed here, so the call count below is what rules it out.
        runner.answerAny(tool, FakeRunner::ok(""));
        auto outcome = SnapshotThinning::thin(runner, tool);
        EXPECT_TRUE(outcome.couldNotList);
        EXPECT_EQ(outcome.kept, std::nullopt);
        EXPECT_EQ(runner.calls().size(), 1u);
        EXPECT_EQ(outcome.summary().text, "macOS didn't say which local snapshots there are, so Mivane deleted none.");
    }
    FakeRunner runner;
    runner.answer(tool, {"listlocalsnapshotdates", "/"}, FakeRunner::ok("2026-03-01-080000\n"));
    auto outcome = SnapshotThinning::thin(runner, tool);
    EXPECT_EQ(outcome.kept, "2026-03-01-080000");
    EXPECT_EQ(runner.calls().size(), 1u);
    EXPECT_EQ(outcome.summary(), (SnapshotThinning::Summary{"There were no older snapshots to delete.", false}));
}

TEST(SnapshotThinningTest, Summaries) {
    using O = SnapshotThinning::Outcome;
    EXPECT_EQ(O({"a"}, {}, std::nullopt, false).summary().text,
              "Deleted 1 older snapshot. macOS can take a few minutes to show the space.");
    EXPECT_EQ(O({"a", "b"}, {}, std::nullopt, false).summary().text,
              "Deleted 2 older snapshots. macOS can take a few minutes to show the space.");
    // With nothing deleted the refusal stands alone; in the mixed case above it follows the
    // deleted count and replaces the remark about waiting.
    EXPECT_EQ(O({}, {"a", "b"}, std::nullopt, false).summary().text,
              "macOS didn't let Mivane delete 2 of them. Turn on Mivane's helper, or run tmutil deletelocalsnapshots "
              "with the snapshot's date in Terminal.");
    // An empty list has no newest date to hold back.
    EXPECT_EQ(SnapshotThinning::older({}), std::vector<std::string>{});
}
