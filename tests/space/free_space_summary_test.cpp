/*
 * Checks how freed space is divided and described, and how the menu bar sums up the disk.
 * FreeSpaceSplit sorts cleared items into four amounts by place and then by comeback, and words
 * the result as a sentence. MenuBarSummary takes the volume, the waiting items, an optional
 * reminder, a threshold and the time, and derives its level and texts from them. The time is
 * passed in, so ages come out the same on every run.
 */
#include "core/records/waiting_item.h"
#include "core/scan/cleanup_item.h"
#include "core/space/free_space_split.h"
#include "core/space/menu_bar_summary.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace tesset {
namespace {

namespace fs = std::filesystem;
using testing::makeFolder;
using testing::TempDir;

// The allocated size is set to twice the freeable one on purpose. A split that used the wrong
// figure would show 20 where 10 is expected.
CleanupItem cleared(std::optional<fs::path> url, std::optional<int64_t> bytes, std::optional<Comeback> comeback) {
    CleanupItem item;
    item.id = "test:item";
    item.url = std::move(url);
    // Without bytes the item has no size report at all, which is different from a report of 0.
    if (bytes) {
        SizeReport size;
        size.freeableBytes = *bytes;
        size.allocatedBytes = *bytes * 2;
        item.size = size;
    }
    item.comeback = comeback;
    return item;
}

// An item inside the home's Caches or Logs belongs to what macOS may clear, whatever its comeback
// says. Only outside those folders does the comeback decide.
TEST(FreeSpaceSplitTest, ThePlaceComesFirstThenTheComeback) {
    TempDir root{"split"};
    const fs::path home = root / "home";
    makeFolder(home / "Library/Caches/app");
    makeFolder(home / "Library/Logs");
    makeFolder(root / "other/Library/Caches/app");
    // The four numbers of a split are, in order, what stays free, what can come back, what macOS
    // may clear itself, and what is still in the Trash.
    struct Case {
        const char* name;
        CleanupItem item;
        FreeSpaceSplit split;
    };
    // The place rule covers what lies beneath the folders of this home only: the Caches folder
    // itself, another home's caches and /Library/Caches all fall through to the comeback. Outside,
    // byItself, download and rebuild count as coming back, while reinstall, nothing and a missing
    // comeback count as staying free. An item without a size adds 0.
    const Case cases[] = {
        {"inside the caches, gone", cleared(home / "Library/Caches/app", 10, Comeback::gone), {0, 0, 10, 0}},
        {"inside the logs", cleared(home / "Library/Logs/x.log", 10, std::nullopt), {0, 0, 10, 0}},
        {"the caches folder itself", cleared(home / "Library/Caches", 10, Comeback::byItself), {0, 10, 0, 0}},
        {"another user's caches", cleared(root / "other/Library/Caches/app", 10, Comeback::reinstall), {10, 0, 0, 0}},
        {"the system's caches", cleared("/Library/Caches/x", 10, Comeback::download), {0, 10, 0, 0}},
        {"no URL", cleared(std::nullopt, 10, Comeback::rebuild), {0, 10, 0, 0}},
        {"no size", cleared(home / "Library/Caches/app", std::nullopt, Comeback::byItself), {0, 0, 0, 0}},
        {"no comeback", cleared(home / "Projects/x", 10, std::nullopt), {10, 0, 0, 0}},
        {"nothing to do", cleared(home / "Projects/x", 10, Comeback::nothing), {10, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FreeSpaceSplit::of({c.item}, home, 0), c.split);
    }
    // Keys, not spellings: the home given through a link still finds its caches.
    fs::create_directory_symlink(home, root / "link");
    // The last argument, 3, is the amount in the Trash and passes straight into the fourth number.
    EXPECT_EQ(FreeSpaceSplit::of({cleared(home / "Library/Caches/app", 7, std::nullopt)}, root / "link", 3),
              (FreeSpaceSplit{0, 0, 7, 3}));
}

TEST(FreeSpaceSplitTest, Sentences) {
    const std::string trash = "4 GB you moved earlier is still in the Trash, taking up space until it's emptied.";
    struct Case {
        FreeSpaceSplit split;
        std::string sentence;
    };
    // A single amount gets a plain sentence. From two on, a total leads and amounts of 0 are
    // skipped. The total leaves out the Trash: 1 + 2 + 3 gives "Of 6 GB", and the 4 GB follow in a
    // sentence of their own.
    for (const auto& c : {
             Case{{}, ""},
             Case{{0, 0, 0, 4'000'000'000}, trash},
             Case{{0, 2'000'000'000, 0, 0}, "2 GB can come back as you use your apps."},
             Case{{1'000'000'000, 0, 3'000'000'000, 0}, "Of 4 GB: 1 GB stays free and 3 GB macOS may clear itself when it needs room."},
             Case{{1'000'000'000, 2'000'000'000, 3'000'000'000, 4'000'000'000},
                  "Of 6 GB: 1 GB stays free, 2 GB can come back as you use your apps, and 3 GB macOS may clear itself "
                  "when it needs room. " + trash},
         }) {
        EXPECT_EQ(c.split.sentence(), c.sentence);
    }
}

// A fixed present, so that an item's age depends only on the hours given to waitingFor.
const Date kNow = *IsoDate::parse("2026-12-16T15:00:00Z");

// Negative hours put the move after kNow, as happens when the clock has been set back.
WaitingItem waitingFor(int64_t hours, int64_t bytes) {
    WaitingItem item;
    item.outcome.bytes = bytes;
    item.movedAt = kNow - std::chrono::hours{hours};
    return item;
}

// The level comes from free space alone, but attention is also called for by a reminder while the
// level is ok.
TEST(MenuBarSummaryTest, LevelsAndTexts) {
    using Level = MenuBarSummary::Level;
    const TrashReminder::Reminder reminder{TrashReminder::Reason::waited(3), 2, 100};
    struct Case {
        std::optional<VolumeSpace> space;
        int64_t threshold;
        bool withReminder;
        Level level;
        bool attention;
        std::optional<std::string> compact;
        std::string spoken;
    };
    // The two volumes differ by one byte, on either side of the 5 GB line for critical.
    const VolumeSpace at5{500'000'000'000, 5'000'000'000, std::nullopt};
    const VolumeSpace below5{500'000'000'000, 4'999'999'999, std::nullopt};
    // Below 5 GB the level is critical even with a threshold of 1 GB, so a low threshold can't
    // silence it. The short text cuts 4,999,999,999 down to "4.9 GB", while the spoken one rounds
    // it to 5 GB. A volume of size 0 is treated like no volume: no figure and no alarm.
    for (const auto& c : {
             Case{at5, 20'000'000'000, false, Level::low, true, "5.0 GB", "Mivane, 5 GB free, free space is low"},
             Case{below5, 20'000'000'000, false, Level::critical, true, "4.9 GB", "Mivane, 5 GB free, free space is very low"},
             Case{below5, 1'000'000'000, false, Level::critical, true, "4.9 GB", "Mivane, 5 GB free, free space is very low"},
             Case{at5, 1'000'000'000, true, Level::ok, true, "5.0 GB", "Mivane, 5 GB free, a Trash reminder"},
             Case{VolumeSpace{0, 0, std::nullopt}, 1'000'000'000, false, Level::ok, false, std::nullopt, "Mivane"},
             Case{std::nullopt, 1'000'000'000, false, Level::ok, false, std::nullopt, "Mivane"},
         }) {
        const MenuBarSummary summary(c.space, {}, c.withReminder ? std::optional(reminder) : std::nullopt, c.threshold, kNow);
        SCOPED_TRACE(c.spoken);
        EXPECT_EQ(summary.level, c.level);
        EXPECT_EQ(summary.needsAttention(), c.attention);
        EXPECT_EQ(summary.compactFree(), c.compact);
        EXPECT_EQ(summary.spoken(), c.spoken);
    }

    struct Compact {
        int64_t bytes;
        const char* text;
    };
    // Below 10 GB one decimal is shown and the rest is cut off, so 9,999,999,999 is "9.9 GB"; from
    // 10 GB the decimal goes. Cutting keeps 999,999,999,999 at "999 GB" instead of a rounded 1000.
    // Terabytes are rounded instead: 2.46 becomes "2.5 TB".
    for (const auto& c : {Compact{999'999'999, "999 MB"}, Compact{1'000'000'000, "1.0 GB"}, Compact{9'999'999'999, "9.9 GB"},
                          Compact{10'500'000'000, "10 GB"}, Compact{999'999'999'999, "999 GB"},
                          Compact{1'000'000'000'000, "1.0 TB"}, Compact{2'460'000'000'000, "2.5 TB"}, Compact{0, "0 MB"}}) {
        EXPECT_EQ(MenuBarSummary::compact(c.bytes), c.text) << c.bytes;
    }
}

// The age shown is that of the longest-waiting item, wherever it stands in the list.
TEST(MenuBarSummaryTest, WhatWaitsInTheTrash) {
    struct Case {
        std::vector<WaitingItem> waiting;
        std::optional<int64_t> days;
        std::optional<std::string> detail;
    };
    // Only full periods of 24 hours count: 23 hours is today, 24 is 1 day and 49 is 2. A move in
    // the future counts as today instead of giving negative days. An empty list has no age and no
    // text.
    for (const auto& c : {
             Case{{}, std::nullopt, std::nullopt},
             Case{{waitingFor(23, 5)}, 0, "1 item \u00b7 moved today"},
             Case{{waitingFor(1, 5), waitingFor(49, 5), waitingFor(2, 5)}, 2, "3 items \u00b7 waited 2 days"},
             Case{{waitingFor(24, 5), waitingFor(3, 5)}, 1, "2 items \u00b7 waited 1 day"},
             Case{{waitingFor(-48, 5)}, 0, "1 item \u00b7 moved today"},
         }) {
        // There is no volume here, which shows that the Trash figures don't depend on one.
        const MenuBarSummary summary(std::nullopt, c.waiting, std::nullopt, 0, kNow);
        EXPECT_EQ(summary.waitingCount, static_cast<int>(c.waiting.size()));
        // Each item holds 5 bytes, so the expected sum follows from the count.
        EXPECT_EQ(summary.waitingBytes, 5 * static_cast<int64_t>(c.waiting.size()));
        EXPECT_EQ(summary.oldestWaitingDays, c.days);
        EXPECT_EQ(summary.trashDetail(), c.detail);
    }
}

}  // namespace
}  // namespace tesset
