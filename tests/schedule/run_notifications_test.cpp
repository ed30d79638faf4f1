/*
 * Checks what a scheduled run tells the user and what a click on that notification leads to. Small
 * builders make move outcomes and a receipt, the receipt is wrapped in an Outcome, and the
 * resulting notification is compared field by field with exact texts. Other tests cover how item
 * names are joined, the sample notifications, and how an action plus its JSON data becomes an
 * answer. Because whole sentences are compared, a change in wording or size formatting has to be
 * made here too.
 */
#include "core/schedule/run_notifications.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tesset {
namespace {

using Outcome = ScheduledRunner::Outcome;
using Kind = Outcome::Kind;

// The title doubles as item id and as the end of the path, so two outcomes with the same title are
// the same item in every field but size and status. The run id matches the one receipt() sets.
MoveOutcome outcome(const std::string& title, int64_t bytes, MoveOutcome::Status status = MoveOutcome::Status::moved) {
    MoveOutcome o;
    o.runID = "r1";
    o.itemID = o.title = title;
    o.originalPath = "/x/" + title;
    o.bytes = bytes;
    o.status = status;
    return o;
}

RunReceipt receipt(std::vector<MoveOutcome> outcomes, std::vector<RepoCheck> checks = {}) {
    RunReceipt r;
    r.id = "r1";
    r.outcomes = std::move(outcomes);
    r.repoChecks = std::move(checks);
    return r;
}

// Outcomes without a receipt give no notification. Those that carry one (dry run, held above the
// limit, moved) do, and its id is "run-" plus the receipt's id.
TEST(RunNotificationsTest, NoticeForEachOutcome) {
    // A limit of 5 is passed to show that these kinds stay silent whether or not there is one.
    for (auto o : {Outcome::off("x"), Outcome::notDue(std::nullopt), Outcome::waiting({"a"}),
                   Outcome::of(Kind::waitingForReview), Outcome::of(Kind::locked), Outcome::of(Kind::nothingToMove),
                   Outcome::refused("x")})
        EXPECT_FALSE(RunNotifications::notification(o, 5));

    using S = MoveOutcome::Status;
    auto one = RunNotifications::notification(Outcome::with(Kind::dryRun, receipt({outcome("a", 1500, S::planned)})), std::nullopt);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->id, "run-r1");
    EXPECT_EQ(one->runID, "r1");
    EXPECT_EQ(one->kind, TessetNotification::Kind::runReview);
    EXPECT_EQ(one->title, "Your scheduled cleanup is ready to review");
    // Units are decimal and KB come without a fraction: 1500 bytes is 1.5 KB and reads as 2 KB.
    EXPECT_EQ(one->subtitle, "It would move 1 item, 2 KB");
    // An empty plan still gets its notification, with zeros and the plural "items".
    EXPECT_EQ(RunNotifications::notification(Outcome::with(Kind::dryRun, receipt({})), std::nullopt)->subtitle,
              "It would move 0 items, 0 KB");

    // The second argument is the size limit in bytes. Without it the text says just "your limit";
    // a limit of 0 is a real limit and must not be taken for a missing one.
    auto held = Outcome::with(Kind::heldAboveLimit, receipt({outcome("a", 3'000'000, S::planned)}));
    EXPECT_EQ(RunNotifications::notification(held, std::nullopt)->subtitle, "It would move 3 MB, above your limit");
    EXPECT_EQ(RunNotifications::notification(held, 0)->subtitle, "It would move 3 MB, above your 0 KB limit");
    EXPECT_EQ(RunNotifications::notification(held, 0)->body,
              "Nothing has moved. Review the list in Mivane to let this run go ahead.");

    // This sentence closes the body of each "moved" notification below, whatever comes before it.
    const std::string tail = "The space comes back when you empty the Trash. Put Back returns everything.";
    struct BodyCase {
        std::vector<RepoCheck> checks;
        bool failed;
        std::string body;
    };
    // The body is built in a fixed order: the repository sentence, then the failure sentence, then
    // the tail. With no checks the first is left out, one check gives the singular, and a single
    // changed repository replaces "unchanged" for the whole run.
    const BodyCase bodies[] = {
        {{}, false, tail},
        {{RepoCheck{"/a", 3, true, {}}}, false, "Your repository was checked before and after: unchanged. " + tail},
        {{RepoCheck{"/a", 3, true, {}}, RepoCheck{"/b", 1, true, {}}}, true,
         "All 2 repositories were checked before and after: unchanged. A move failed, so the run stopped there. " + tail},
        {{RepoCheck{"/a", 3, true, {}}, RepoCheck{"/b", 1, false, {"x"}}}, false,
         "A repository changed during the run; its receipt in Mivane says how. " + tail},
    };
    for (const auto& b : bodies) {
        std::vector<MoveOutcome> outcomes{outcome("DerivedData", 2'000'000'000)};
        // The failed item must not count: title and subtitle below still say 2 GB and 1 item,
        // though the receipt then holds two outcomes.
        if (b.failed) outcomes.push_back(outcome("Caches", 5, S::failed));
        auto n = RunNotifications::notification(Outcome::with(Kind::moved, receipt(outcomes, b.checks)), std::nullopt);
        ASSERT_TRUE(n);
        EXPECT_EQ(n->body, b.body);
        EXPECT_EQ(n->title, "Scheduled cleanup moved 2 GB to the Trash");
        EXPECT_EQ(n->subtitle, "1 item: DerivedData");
        EXPECT_EQ(n->kind, TessetNotification::Kind::runMoved);
    }
}

TEST(RunNotificationsTest, Names) {
    using V = std::vector<MoveOutcome>;
    EXPECT_EQ(RunNotifications::names({}), "");
    // Titles that share the part before the dot are merged and their sizes added: node_modules has
    // 5 + 5 = 10 and so comes before Caches with 9, although neither of its parts is that large.
    EXPECT_EQ(RunNotifications::names(V{outcome("node_modules \u00b7 web", 5), outcome("node_modules \u00b7 api", 5),
                                        outcome("Caches", 9)}),
              "node_modules and Caches");
    // Largest first, equal sizes by name: c has 2, then a and b with 1 each.
    EXPECT_EQ(RunNotifications::names(V{outcome("b", 1), outcome("a", 1), outcome("c", 2)}), "c, a and b");
    // Three names are written out in full, but five are cut to the two largest and a count: 5 - 2
    // = 3 more.
    EXPECT_EQ(RunNotifications::names(V{outcome("a", 5), outcome("b", 4), outcome("c", 3), outcome("d", 2), outcome("e", 1)}),
              "a, b and 3 more");
}

TEST(RunNotificationsTest, Samples) {
    const Date now = *IsoDate::parse("2026-12-16T12:00:00Z");
    auto samples = NotificationSamples::all(now);
    // Has to be an ASSERT, since the lines below index up to samples[4].
    ASSERT_EQ(samples.size(), 5u);
    // The position in the list is part of the id, so reordering the samples changes their ids.
    for (size_t i = 0; i < samples.size(); ++i) EXPECT_TRUE(samples[i].id.starts_with("sample-" + std::to_string(i) + "-"));
    EXPECT_EQ(samples[0].subtitle, "4 items: DerivedData, node_modules and Caches");
    EXPECT_EQ(samples[0].body, "All 2 repositories were checked before and after: unchanged. The space comes back when "
                               "you empty the Trash. Put Back returns everything.");
    EXPECT_EQ(samples[1].kind, TessetNotification::Kind::runReview);
    EXPECT_EQ(samples[2].subtitle, "It would move 4.77 GB, above your 2 GB limit");
    EXPECT_EQ(samples[3].title, "3 items have waited 9 days in the Trash");
    EXPECT_EQ(samples[3].id, "sample-3-trash-reminder");
    EXPECT_EQ(samples[4].title, "Free space is low: 8.4 GB left");
}

// The answer depends on the action and on the kind in the data together. Nothing is returned for
// an action that doesn't fit the kind, while a plain tap opens some screen even if the data is
// empty or unknown.
TEST(NotificationAnswerTest, ActionsAndTaps) {
    using A = NotificationAnswer;
    using S = A::Screen;
    const nlohmann::json moved{{"kind", "runMoved"}, {"runID", "r1"}};
    const nlohmann::json review{{"kind", "runReview"}, {"runID", "r1"}};
    const nlohmann::json reminder{{"kind", "trashReminder"}};
    struct Case {
        std::string action;
        nlohmann::json info;
        std::optional<A> answer;
    };
    // "putBack" needs the kind runMoved and a run id that is a string, so the number 7 gives no
    // answer. "later" works for the reminder only. Kinds without a screen of their own, and null
    // data, end at the overview.
    const Case cases[] = {
        {"review", moved, A::open(S::schedule)},
        {"putBack", moved, A::putBack("r1")},
        {"putBack", review, std::nullopt},
        {"putBack", nlohmann::json{{"kind", "runMoved"}, {"runID", 7}}, std::nullopt},
        {"later", reminder, A::remindLater()},
        {"later", moved, std::nullopt},
        {std::string(A::dismissAction), moved, std::nullopt},
        {"com.apple.UNNotificationDefaultActionIdentifier", nlohmann::json::object(), A::open(S::overview)},
        {"tap", reminder, A::open(S::trash)},
        {"tap", nlohmann::json{{"kind", "cooledOff"}}, A::open(S::trash)},
        {"tap", nlohmann::json{{"kind", "reinstall"}}, A::open(S::overview)},
        {"tap", nlohmann::json{{"kind", "nonsense"}}, A::open(S::overview)},
        {"review", nullptr, A::open(S::overview)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action + " " + c.info.dump());
        EXPECT_EQ(A::from(c.action, c.info), c.answer);
    }
    EXPECT_EQ(parseNotificationScreen("history"), S::history);
    // Screen names are matched with their case.
    EXPECT_FALSE(parseNotificationScreen("History"));
}

}  // namespace
}  // namespace tesset
