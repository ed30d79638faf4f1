/*
 * Tests how a notification gets from its kind and texts to one of two destinations, the system's
 * notification centre or a file of JSON lines. The kind decides category, thread, buttons and
 * loudness, and UserNotifier turns these into the content it hands to the centre. FakeCenter takes
 * the centre's place, answers with a chosen permission and records what was added. FileNotifier is
 * checked by writing and reading back, also with foreign lines in the file and several writers at
 * once, and makeNotifier is checked for which of the two it picks.
 */
#include "core/foundation/error.h"
#include "core/foundation/notifications.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <thread>

using namespace tesset;
using tesset::testing::TempDir;
using Kind = TessetNotification::Kind;
using platform::NotificationAuthorization;

// Pins the names that get stored and sent, so renaming a kind or moving it to another thread fails
// here.
TEST(TessetNotification, KindTable) {
    using A = NotificationAction;
    struct Row {
        Kind kind;
        const char* raw;
        const char* thread;
        std::vector<A> actions;
        bool quiet;
    };
    // The rows must stand in the order of allKinds, because the loop pairs them by index.
    const std::vector<Row> rows{
        {Kind::runMoved, "runMoved", "tesset.runs", {A::review, A::putBack}, true},
        {Kind::runReview, "runReview", "tesset.runs", {A::review}, false},
        {Kind::trashReminder, "trashReminder", "tesset.trash", {A::review, A::later}, false},
        {Kind::reinstall, "reinstall", "tesset.projects", {}, false},
        {Kind::holding, "holding", "tesset.trash", {}, false},
        {Kind::cooledOff, "cooledOff", "tesset.trash", {A::review}, false},
    };
    // Ends the test when a kind has no row, before the loop could index past the shorter list.
    ASSERT_EQ(rows.size(), TessetNotification::allKinds.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.raw);
        EXPECT_EQ(TessetNotification::allKinds[i], row.kind);
        EXPECT_EQ(toString(row.kind), row.raw);
        EXPECT_EQ(parseNotificationKind(row.raw), row.kind);
        // The category is "tesset." plus the raw name, so runMoved gives "tesset.runMoved".
        EXPECT_EQ(category(row.kind), std::string("tesset.") + row.raw);
        EXPECT_EQ(thread(row.kind), row.thread);
        EXPECT_EQ(actions(row.kind), row.actions);
        EXPECT_EQ(isQuiet(row.kind), row.quiet);
    }
    // Parsing is exact: a different case or a trailing space yields no kind.
    EXPECT_EQ(parseNotificationKind("RunMoved"), std::nullopt);
    EXPECT_EQ(parseNotificationKind("runMoved "), std::nullopt);
}

TEST(TessetNotification, ActionsAndCategories) {
    EXPECT_EQ(parseNotificationAction("putBack"), NotificationAction::putBack);
    EXPECT_EQ(parseNotificationAction("Review"), std::nullopt);
    const auto categories = UserNotifier::categories();
    // One category for each kind, in table order, so indexes 0, 2 and 3 below are runMoved,
    // trashReminder and reinstall.
    ASSERT_EQ(categories.size(), 6u);
    using B = platform::NotificationButton;
    EXPECT_EQ(categories[0].identifier, "tesset.runMoved");
    EXPECT_EQ(categories[0].actions, (std::vector<B>{{"review", "Review", true}, {"putBack", "Put Back", true}}));
    EXPECT_EQ(categories[2].identifier, "tesset.trashReminder");
    EXPECT_EQ(categories[2].actions,
              (std::vector<B>{{"review", "Review", true}, {"later", "Remind Me Later", false}}));
    EXPECT_EQ(categories[3].identifier, "tesset.reinstall");
    // A kind without buttons still gets its category.
    EXPECT_TRUE(categories[3].actions.empty());
    for (const auto& c : categories) EXPECT_TRUE(c.intentIdentifiers.empty());
}

TEST(TessetNotification, UserInfoAndContent) {
    // The fields are the identifier, title, subtitle, body, kind and run, in that order. Without a
    // kind there is nothing to derive thread, category, level or relevance from, so they stay
    // unset.
    TessetNotification plain{"n1", "Title", std::nullopt, "Body", std::nullopt, std::nullopt};
    EXPECT_TRUE(plain.userInfo().empty());
    const auto c = UserNotifier::content(plain);
    EXPECT_EQ(c.title, "Title");
    EXPECT_EQ(c.body, "Body");
    EXPECT_FALSE(c.silent);
    EXPECT_FALSE(c.threadIdentifier || c.categoryIdentifier || c.interruptionLevel || c.relevanceScore);

    TessetNotification reminder{"n2", "T", std::nullopt, "B", Kind::trashReminder, std::nullopt};
    // The run is left out of the map when it is not set; the runMoved case below has both entries.
    EXPECT_EQ(reminder.userInfo(), (std::map<std::string, std::string>{{"kind", "trashReminder"}}));
    const auto r = UserNotifier::content(reminder);
    EXPECT_EQ(r.interruptionLevel, platform::InterruptionLevel::active);
    EXPECT_EQ(r.relevanceScore, 0.8);
    EXPECT_FALSE(r.silent);

    TessetNotification moved{"n3", "T", "Sub", "B", Kind::runMoved, "run-7"};
    const auto m = UserNotifier::content(moved);
    EXPECT_EQ(m.subtitle, "Sub");
    EXPECT_EQ(m.userInfo, (std::map<std::string, std::string>{{"kind", "runMoved"}, {"runID", "run-7"}}));
    EXPECT_EQ(m.threadIdentifier, "tesset.runs");
    EXPECT_EQ(m.categoryIdentifier, "tesset.runMoved");
    // runMoved is the quiet kind in the table, so it arrives passive, silent and with a lower
    // relevance than the reminder, 0.3 against 0.8.
    EXPECT_EQ(m.interruptionLevel, platform::InterruptionLevel::passive);
    EXPECT_EQ(m.relevanceScore, 0.3);
    EXPECT_TRUE(m.silent);

    // Names from disk in a notification are shown with their controls escaped.
    TessetNotification hostile{"n4", "Put back pkg\x1b]0;PWNED\x07", "in \x1b[31mred", "B\x9b", std::nullopt,
                               std::nullopt};
    const auto h = UserNotifier::content(hostile);
    // The single escape byte becomes the four visible characters \x1b, and the bell byte becomes
    // \x07, so neither can act on a terminal.
    EXPECT_EQ(h.title, "Put back pkg\\x1b]0;PWNED\\x07");
    EXPECT_EQ(h.subtitle, "in \\x1b[31mred");
    // A lone 0x9b byte is not valid UTF-8, so it is replaced by U+FFFD where the others are
    // escaped.
    EXPECT_EQ(h.body, "B\uFFFD");
}

TEST(UserNotifier, OutsideTheApplicationBundleNothingIsAvailable) {
    // Built without a centre, the notifier reports false or no value for each request instead of
    // throwing.
    UserNotifier notifier;
    EXPECT_FALSE(notifier.isAvailable());
    EXPECT_FALSE(notifier.post({"n", "T", std::nullopt, "B", Kind::runMoved, std::nullopt}));
    EXPECT_EQ(notifier.permissionDescription(), "not available outside Mivane.app");
    EXPECT_EQ(notifier.deliveredCount(), std::nullopt);
    EXPECT_EQ(notifier.authorizationStatus(), std::nullopt);
    EXPECT_FALSE(notifier.requestAuthorization());
}

namespace {

// Answers on another thread, as the real centre does.
class FakeCenter : public platform::NotificationCenter {
public:
    explicit FakeCenter(NotificationAuthorization status) : status(status) {}
    void authorization(std::function<void(NotificationAuthorization)> answer) override {
        // The join means the callback has finished before this returns, though it ran on another
        // thread. A caller holding a lock that the callback needs would therefore hang.
        std::thread([answer, s = status] { answer(s); }).join();
    }
    void setCategories(const std::vector<platform::NotificationCategory>& c) override { categories = c; }
    void add(const std::string& identifier, const platform::NotificationContent& content,
             std::function<void(bool)> done) override {
        // Recorded before the callback runs, so the entry is there by the time the poster hears of
        // success.
        added.emplace_back(identifier, content);
        std::thread([done] { done(true); }).join();
    }
    void deliveredCount(std::function<void(int)> answer) override { answer(static_cast<int>(added.size())); }
    // Reports a reason along with the refusal, which makes the notifier throw an Error and not
    // just return false.
    void requestAuthorization(std::function<void(bool, std::optional<std::string>)> done) override {
        done(false, "The notification centre could not be reached.");
    }

    NotificationAuthorization status;
    std::vector<platform::NotificationCategory> categories;
    std::vector<std::pair<std::string, platform::NotificationContent>> added;
};

}  // namespace

TEST(UserNotifier, PostsOnlyWithPermission) {
    const TessetNotification n{"run-1", "T", std::nullopt, "B", Kind::runReview, "r"};
    struct Row {
        NotificationAuthorization status;
        bool posts;
        const char* description;
    };
    // Only authorized and provisional let a post through. In the other three cases nothing may
    // reach the centre, not even an attempt.
    for (const Row& row : std::vector<Row>{
             {NotificationAuthorization::notDetermined, false, "not asked yet"},
             {NotificationAuthorization::denied, false, "turned off in System Settings"},
             {NotificationAuthorization::authorized, true, "allowed"},
             {NotificationAuthorization::provisional, true, "allowed quietly"},
             {NotificationAuthorization::ephemeral, false, "unknown"},
         }) {
        SCOPED_TRACE(row.description);
        // The test keeps its own share of the centre, so it can look at what was recorded after
        // posting.
        auto center = std::make_shared<FakeCenter>(row.status);
        UserNotifier notifier(center);
        EXPECT_EQ(notifier.post(n), row.posts);
        EXPECT_EQ(notifier.permissionDescription(), row.description);
        ASSERT_EQ(center->added.size(), row.posts ? 1u : 0u);
        if (row.posts) {
            EXPECT_EQ(center->added[0].first, "run-1");
            EXPECT_EQ(center->added[0].second, UserNotifier::content(n));
            // The categories must have been registered by the time of a post, since the content
            // refers to them by identifier.
            EXPECT_EQ(center->categories, UserNotifier::categories());
        }
    }
    UserNotifier notifier(std::make_shared<FakeCenter>(NotificationAuthorization::authorized));
    EXPECT_THROW(notifier.requestAuthorization(), Error);
}

TEST(FileNotifier, AppendsSortedLinesAndReadsThemBack) {
    TempDir dir;
    FileNotifier notifier(dir / "notes.jsonl");
    const TessetNotification full{"a", "Moved", "3 items", "Body", Kind::runMoved, "run-1"};
    const TessetNotification bare{"b", "Hi", std::nullopt, "Text", std::nullopt, std::nullopt};
    ASSERT_TRUE(notifier.post(full));
    // Keys are in alphabetical order and each notification is one line ended by a newline, so the
    // exact text can be compared.
    EXPECT_EQ(tesset::testing::readText(notifier.file),
              "{\"body\":\"Body\",\"id\":\"a\",\"kind\":\"runMoved\",\"runID\":\"run-1\",\"subtitle\":\"3 items\","
              "\"title\":\"Moved\"}\n");
    ASSERT_TRUE(notifier.post(bare));
    EXPECT_EQ(notifier.posted(), (std::vector<TessetNotification>{full, bare}));

    // Lines that are not notifications are skipped; the rest still read.
    {
        std::FILE* f = std::fopen(notifier.file.c_str(), "a");
        // Three lines to skip: broken JSON, an empty line, and a well-formed notification whose
        // kind is unknown. The last one is dropped whole, not read as a notification without a
        // kind. The final newline lets the next post start on its own line.
        std::fputs("not json\n\n{\"id\":\"c\",\"title\":\"T\",\"body\":\"B\",\"kind\":\"other\"}\n", f);
        std::fclose(f);
    }
    ASSERT_TRUE(notifier.post(bare));
    EXPECT_EQ(notifier.posted(), (std::vector<TessetNotification>{full, bare, bare}));

    // A missing folder makes the post fail and is not created along the way.
    EXPECT_FALSE(FileNotifier(dir / "missing-folder/notes.jsonl").post(bare));
    EXPECT_FALSE(std::filesystem::exists(dir / "missing-folder"));
    // A file that does not exist reads as an empty list, not as an error.
    EXPECT_TRUE(FileNotifier(dir / "never-written").posted().empty());
}

TEST(FileNotifier, ConcurrentPostersLoseNoLine) {
    TempDir dir;
    const auto file = dir / "notes.jsonl";
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t) {
        posters.emplace_back([&file, t] {
            // Each thread has its own notifier, so keeping lines whole cannot depend on a lock
            // inside one shared object.
            FileNotifier notifier(file);
            for (int i = 0; i < 200; ++i) {
                notifier.post({std::to_string(t) + "-" + std::to_string(i), "T", std::nullopt,
                               std::string(300, 'x'), Kind::holding, std::nullopt});
            }
        });
    }
    // The threads hold a reference to the path, so they must end before it goes out of scope.
    for (auto& p : posters) p.join();
    // 4 threads with 200 posts each make 800. Two lines mixed together would no longer parse and
    // would be skipped, so the count would fall short.
    EXPECT_EQ(FileNotifier(file).posted().size(), 800u);
}

TEST(FileNotifier, TestFileCountsOnlyWhenAbsolute) {
    TempDir dir;
    const std::string absolute = (dir / "n.jsonl").string();
    auto chosen = makeNotifier({{"TESSET_TEST_NOTIFICATIONS", absolute}});
    auto* file = dynamic_cast<FileNotifier*>(chosen.get());
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->file, absolute);
    // Unset, empty and relative values lead to the notification centre, so a relative path cannot
    // drop a file into whatever folder happens to be current.
    for (const Environment& env : std::vector<Environment>{
             {}, {{"TESSET_TEST_NOTIFICATIONS", ""}}, {{"TESSET_TEST_NOTIFICATIONS", "n.jsonl"}}}) {
        EXPECT_NE(dynamic_cast<UserNotifier*>(makeNotifier(env).get()), nullptr);
    }
}
