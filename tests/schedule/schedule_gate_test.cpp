/*
 * Checks the two questions asked before anything is moved: whether the Mac is in a state to run
 * now, and whether the rule for an item's kind lets that item go. The first yields a list of
 * sentences, empty if nothing stands in the way. The second yields nothing if the kind isn't part
 * of this run, a wait with its reason if the item changed too recently, or left() if the rule
 * holds nothing back. Limits are tested on both sides, one second apart where time is involved.
 */
#include "core/schedule/schedule_gate.h"

#include <gtest/gtest.h>

namespace tesset {
namespace {

using Strings = std::vector<std::string>;
using ScheduleGate::KindDecision;

Date at(const char* iso) { return *IsoDate::parse(iso); }

TEST(ScheduleGateTest, BlockersInOrder) {
    ScheduleSettings s;  // power, 10 idle minutes and no builds required
    // Nothing was read. Unknown power and idle time both block, each with its own sentence, while
    // an empty list of tools counts as no build.
    ConditionReadings unknown;
    EXPECT_EQ(ScheduleGate::blockers(s, unknown),
              (Strings{"Couldn't tell whether the Mac is plugged in.", "Couldn't read how long the Mac has been idle."}));

    ConditionReadings busy;
    busy.onACPower = false;
    // One second short of the 10 minutes (600 seconds) required.
    busy.idleSeconds = 599;
    // Only real builds count: dockerd and node are left out, and a docker build gets its own
    // sentence. The names are sorted with capitals first, so Gradle comes before cargo.
    busy.busyTools = {"xcodebuild", "docker build", "cargo", "Gradle build", "dockerd", "node"};
    EXPECT_EQ(ScheduleGate::blockers(s, busy),
              (Strings{"The Mac is on battery power.", "The Mac was used in the last 10 minutes.",
                       "A build is running (Gradle build, cargo, xcodebuild).", "Docker is busy (docker build)."}));

    ConditionReadings calm;
    calm.onACPower = true;
    calm.idleSeconds = 600;  // exactly the requirement passes
    calm.busyTools = {"dockerd", "node"};
    EXPECT_EQ(ScheduleGate::blockers(s, calm), Strings{});

    // A requirement that is off is not looked at, so neither bad nor unknown readings matter. 0
    // idle minutes means off.
    ScheduleSettings relaxed;
    relaxed.requirePower = false;
    relaxed.requiredIdleMinutes = 0;
    relaxed.requireNoBuilds = false;
    EXPECT_EQ(ScheduleGate::blockers(relaxed, busy), Strings{});
    EXPECT_EQ(ScheduleGate::blockers(relaxed, unknown), Strings{});
}

// With `sized` false the item has no size report at all, and so no date of its last change;
// newestChange is then ignored.
CleanupItem item(Ecosystem ecosystem, std::optional<Date> newestChange, bool sized = true) {
    CleanupItem i("node.modules", "node_modules", "~/code/web", std::filesystem::path("/h/code/web/node_modules"),
                  ecosystem, Tier::safe, CleanupAction::moveToTrash(), "", "");
    if (sized) {
        i.size = SizeReport{};
        i.size->newestChange = newestChange;
    }
    return i;
}

TEST(ScheduleGateTest, KindDecisions) {
    using F = ScheduleSettings::KindFrequency;
    const Date now = at("2026-12-16T12:00:00Z");
    ScheduleSettings s;
    ScheduleState state;
    // Captures the settings and the state by reference, so each call sees the edits made just
    // before it.
    auto decide = [&](const CleanupItem& i) { return ScheduleGate::kindDecision(i, s, state, now); };

    EXPECT_EQ(decide(item(Ecosystem::browsers, now)), std::nullopt);  // never by default
    // The default rule asks for no minimum age, so an unknown date of change is no obstacle.
    EXPECT_EQ(decide(item(Ecosystem::node, std::nullopt, false)), KindDecision::left());

    s.kinds["node"] = {F::weekly, 0};
    // A weekly rule comes due after 6.5 days: 6.5 x 86,400 = 561,600 seconds, and one second less
    // is too early. A kind last moved somewhat later in the day a week ago is therefore still
    // included.
    state.kindLastMoved["node"] = now - std::chrono::seconds(561'599);
    EXPECT_EQ(decide(item(Ecosystem::node, now)), std::nullopt);
    state.kindLastMoved["node"] = now - std::chrono::seconds(561'600);
    EXPECT_EQ(decide(item(Ecosystem::node, now)), KindDecision::left());
    // Last moved "a year from now" counts as now (the runner then keeps it as now).
    state.kindLastMoved["node"] = now + std::chrono::days(365);
    EXPECT_EQ(decide(item(Ecosystem::node, now)), std::nullopt);
    state.kindLastMoved["node"] = now - std::chrono::seconds(561'600);
    s.kinds["go"] = {F::monthly, 0};
    EXPECT_EQ(decide(item(Ecosystem::go, now)), KindDecision::left());  // never moved yet

    // The second number is the minimum age in days. Once it is above 0, an unknown date of change
    // means waiting, not moving.
    s.kinds["node"] = {F::everyRun, 1};
    EXPECT_EQ(decide(item(Ecosystem::node, std::nullopt, false)),
              KindDecision::wait("When it last changed isn't known, and your rule for node: caches and node_modules needs it unchanged for 1 days."));
    s.kinds["node"] = {F::everyRun, 3};
    // Seconds between the last change and now; a negative number puts the change in the future. No
    // `waits` means the item may go.
    struct AgeCase {
        int64_t secondsAgo;
        std::optional<std::string> waits;
    };
    // Ages are counted in whole days, rounded down. 259,199 seconds is one second short of three
    // days and reads "2 days ago"; 259,200 meets the rule.
    const AgeCase ages[] = {
        {3600, "Changed today; your rule for node: caches and node_modules waits until it's unchanged for 3 days."},
        {86'400, "Changed 1 day ago; your rule for node: caches and node_modules waits until it's unchanged for 3 days."},
        {3 * 86'400 - 1, "Changed 2 days ago; your rule for node: caches and node_modules waits until it's unchanged for 3 days."},
        {3 * 86'400, std::nullopt},
        // Dated in the future: changed today, never "-3 days ago".
        {-3 * 86'400, "Changed today; your rule for node: caches and node_modules waits until it's unchanged for 3 days."},
        {-400 * 86'400, "Changed today; your rule for node: caches and node_modules waits until it's unchanged for 3 days."},
    };
    for (const auto& a : ages) {
        SCOPED_TRACE(a.secondsAgo);
        auto decision = decide(item(Ecosystem::node, now - std::chrono::seconds(a.secondsAgo)));
        EXPECT_EQ(decision, a.waits ? KindDecision::wait(*a.waits) : KindDecision::left());
    }
}

}  // namespace
}  // namespace tesset
