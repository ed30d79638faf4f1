/*
 * Checks how removed bytes divide into those free at once and those local snapshots still hold,
 * and the sentence that tells the user. A split is written as total bytes, bytes held by snapshots
 * and bytes in the Trash; estimate() makes one from dated items, and freeNow() and sentence() read
 * it.
 */
#include "core/scan/freed_split.h"

#include <gtest/gtest.h>

using namespace tesset;

namespace {

Date at(const char* iso) { return *IsoDate::parse(iso); }

const Date snapshot = at("2026-03-05T12:00:00Z");
const Date before = snapshot - std::chrono::hours(1), after = snapshot + std::chrono::hours(1);

}  // namespace

TEST(FreedSplit, EstimateCountsWhatTheNewestSnapshotHolds) {
    struct Case {
        const char* name;
        std::vector<FreedSplit::Item> items;
        std::vector<Date> snapshots;
        FreedSplit expected;
    };
    // An item is held unless it is dated after the newest snapshot; an equal or missing date
    // counts as held, so the third case holds 200 + 30 = 230 of 1230. In the last case the newest
    // snapshot comes first in the list, and using the other one would hold nothing.
    const Case cases[] = {
        {"no snapshots", {{1000, before}, {500, std::nullopt}}, {}, {1500, 0, 7}},
        {"both held", {{1000, before}, {500, before}}, {snapshot}, {1500, 1500, 7}},
        {"later, equal and undated", {{1000, after}, {200, snapshot}, {30, std::nullopt}}, {snapshot}, {1230, 230, 7}},
        {"out of order", {{1000, after}, {4, before}}, {after + std::chrono::hours(1), before - std::chrono::days(3)},
         {1004, 1004, 7}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FreedSplit::estimate(c.items, c.snapshots, 7), c.expected);
    }
}

TEST(FreedSplit, FreeNowAndSentence) {
    struct Case {
        FreedSplit split;
        int64_t freeNow;
        std::string sentence;
    };
    const std::string trash = "2 KB that Mivane moved is still in the Trash, and frees nothing until it leaves.";
    // Free now is the total less the held bytes, but not below zero: 1000 - 5000 gives 0, while
    // the sentence still names the full 5 KB. The Trash sentence is added after the others or
    // stands alone.
    const Case cases[] = {
        {{1500000, 0, 0}, 1500000, "1.5 MB is free now; free space can take a minute to update."},
        {{1500000, 0, 2000}, 1500000, "1.5 MB is free now; free space can take a minute to update. " + trash},
        {{1500000, 1500000, 0}, 0,
         "None of this is free yet. About 1.5 MB stays in local snapshots until macOS expires them, usually within a "
         "day."},
        {{3000000, 1000000, 2000}, 2000000,
         "About 2 MB is free now. About 1 MB stays in local snapshots until macOS expires them, usually within a "
         "day. " + trash},
        {{1000, 5000, 0}, 0,
         "None of this is free yet. About 5 KB stays in local snapshots until macOS expires them, usually within a "
         "day."},
        {{0, 0, 0}, 0, ""},
        {{0, 0, 2000}, 0, trash},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sentence);
        EXPECT_EQ(c.split.freeNow(), c.freeNow);
        EXPECT_EQ(c.split.sentence(), c.sentence);
    }
}
