/*
 * Checks how MakeRoom::plan turns the Trash, cleanup items, installers and big files into ordered
 * steps that close the gap between wanted and free space. The table of cases shares one set of
 * sample items and files, so changing a sample size changes the expected step bytes and shortfalls
 * there. Separate tests pin the texts of the step kinds and the rounding of the usual goal.
 */
#include "core/space/make_room_plan.h"

#include <gtest/gtest.h>

using namespace tesset;
using Kind = MakeRoomStep::Kind;

namespace {

// The defaults describe an item that counts towards a step, so a caller overrides just the
// property that should rule it out, such as the tier, the action or the missing URL.
CleanupItem item(std::optional<Comeback> comeback, int64_t bytes, Tier tier = Tier::safe,
                 CleanupAction action = CleanupAction::moveToTrash(), bool hasURL = true) {
    CleanupItem made;
    made.url = hasURL ? std::optional<std::filesystem::path>("/Users/u/x") : std::nullopt;
    made.tier = tier;
    made.action = action;
    made.comeback = comeback;
    SizeReport size;
    size.freeableBytes = bytes;
    made.size = size;
    return made;
}

InstallerFile installer(int64_t size, bool suggested) {
    InstallerFile made;
    made.facts.size = size;
    made.suggested = suggested;
    return made;
}

BigFile big(int64_t size) {
    BigFile made;
    made.facts.size = size;
    return made;
}

// Items of every comeback, and ones that count nowhere.
const std::vector<CleanupItem> items{
    item(Comeback::nothing, 100),
    item(Comeback::download, 200),
    item(Comeback::byItself, 30),
    item(Comeback::rebuild, 40),
    item(Comeback::reinstall, 5000),
    item(Comeback::gone, 5000),
    item(std::nullopt, 5000),
    item(Comeback::nothing, 5000, Tier::protected_),
    item(Comeback::nothing, 5000, Tier::safe, CleanupAction::runYourself("rm -rf x")),
    item(Comeback::nothing, 5000, Tier::safe, CleanupAction::moveToTrash(), false),
    item(Comeback::nothing, 0),
};
// Only the suggested installer enters the plan, so the expected installers step holds 300 bytes
// and one file, not 7300 and two.
const std::vector<InstallerFile> installers{installer(300, true), installer(7000, false)};
const std::vector<BigFile> bigFiles{big(400), big(500)};

}  // namespace

TEST(MakeRoomStepTest, KindsInOrderWithTheirTexts) {
    std::vector<std::string> raws;
    for (Kind kind : MakeRoomStep::allKinds) {
        raws.push_back(toString(kind));
        EXPECT_EQ(parseMakeRoomStepKind(toString(kind)), kind);
    }
    // This is also the order in which a plan takes the kinds, so a kind added or moved here shifts
    // the expected steps in the tests below.
    EXPECT_EQ(raws, (std::vector<std::string>{"trash", "nothingNeedsIt", "installers", "downloadsAgain", "bigThings",
                                              "caches"}));
    // Parsing is exact: another letter case or an empty text gives no kind instead of a nearest
    // match.
    EXPECT_EQ(parseMakeRoomStepKind("Trash"), std::nullopt);
    EXPECT_EQ(parseMakeRoomStepKind(""), std::nullopt);
    const MakeRoomStep step{Kind::caches, 1, 1};
    EXPECT_EQ(step.id(), "caches");
    EXPECT_EQ(step.title(), "Caches");
    EXPECT_EQ(step.cost(), "Apps make these again as you use them, so this room doesn't last.");
    EXPECT_EQ(title(Kind::trash), "Already in the Trash");
}

TEST(MakeRoomTest, WholeKindsCheapestFirstUntilTheGapIsMet) {
    // Each step is kind, bytes and count. The zero-byte item still counts, hence 2 items for 100
    // bytes, and caches joins byItself and rebuild: 30 + 40 = 70.
    const MakeRoomStep trash{Kind::trash, 1000, 4}, nothing{Kind::nothingNeedsIt, 100, 2},
        installerStep{Kind::installers, 300, 1}, again{Kind::downloadsAgain, 200, 1}, bigStep{Kind::bigThings, 900, 2},
        caches{Kind::caches, 70, 2};
    struct Case {
        const char* name;
        int64_t target, free, inTrash;
        bool withBigFiles;
        std::vector<MakeRoomStep> steps;
        int64_t shortBy;
    };
    // With target 6250 and 5000 free the gap is 1250: the Trash leaves 250, the next kind leaves
    // 150, and the installers' 300 overshoots and ends the plan. With target 9000 all six kinds
    // give 2570 of 4000, so 1430 stays short.
    const std::vector<Case> cases{
        {"enough already", 5000, 5000, 1000, true, {}, 0},
        {"the Trash covers it", 5500, 5000, 1000, true, {trash}, 0},
        {"stops once met, last overshoots", 6250, 5000, 1000, true, {trash, nothing, installerStep}, 0},
        {"everything, still short", 9000, 5000, 1000, true, {trash, nothing, installerStep, again, bigStep, caches}, 1430},
        {"no big-file list", 9000, 5000, 1000, false, {trash, nothing, installerStep, again, caches}, 2330},
        {"empty Trash never listed", 5050, 5000, 0, true, {{Kind::nothingNeedsIt, 100, 2}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A missing big-file list means nobody looked, which the plan reports in
        // bigThingsNotLooked; an empty list means looked and found none.
        auto plan = MakeRoom::plan(c.target, c.free, c.inTrash, c.inTrash ? 4 : 0, items, installers,
                                   c.withBigFiles ? std::optional(bigFiles) : std::nullopt);
        EXPECT_EQ(plan.steps, c.steps);
        EXPECT_EQ(plan.shortBy, c.shortBy);
        EXPECT_EQ(plan.bigThingsNotLooked, !c.withBigFiles);
        EXPECT_EQ(plan.targetFree, c.target);
        EXPECT_EQ(plan.free, c.free);
    }
    auto enough = MakeRoom::plan(100, 100, 0, 0, {}, std::nullopt, std::vector<BigFile>{});
    EXPECT_TRUE(enough.hasEnoughAlready());
    EXPECT_EQ(enough.needed(), 0);
    EXPECT_FALSE(enough.bigThingsNotLooked);
    EXPECT_EQ(MakeRoom::plan(100, 40, 0, 0, {}, std::nullopt, std::nullopt).needed(), 60);

    // A 1-byte caches step is still taken while the gap stays open after every other kind.
    auto tiny = MakeRoom::plan(1000, 0, 0, 0, {item(Comeback::rebuild, 1)}, std::nullopt, std::vector<BigFile>{big(10)});
    EXPECT_EQ(tiny.steps, (std::vector<MakeRoomStep>{{Kind::bigThings, 10, 1}, {Kind::caches, 1, 1}}));
    // 1000 wanted, less 10 from the big file and 1 from the cache, leaves 989.
    EXPECT_EQ(tiny.shortBy, 989);
}

TEST(MakeRoomTest, UsualGoalRoundsTowardZero) {
    EXPECT_EQ(MakeRoom::usualGoal(1000), 150);
    EXPECT_EQ(MakeRoom::usualGoal(99), 14);
    EXPECT_EQ(MakeRoom::usualGoal(-99), -14);
    // Multiplying the largest value by 15 directly would overflow, so whole hundreds and the
    // remainder are scaled apart: the remainder 7 adds 105 / 100 = 1.
    EXPECT_EQ(MakeRoom::usualGoal(INT64_MAX), INT64_MAX / 100 * 15 + (INT64_MAX % 100) * 15 / 100);
}
