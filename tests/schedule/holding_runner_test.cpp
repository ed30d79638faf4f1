/*
 * Tests the watch over folders that were moved into a holding area and may be needed again. A
 * fixture makes a home with projects and moves their folders with a real MoveEngine run, and the
 * receipts in the log then tell HoldingRunner::check what is held. check turns signs of use into
 * events and puts items back where allowed; Holding::notifications turns events and held items
 * into messages, with a HoldingState remembering what was already said. The run has to come first,
 * since without its receipts nothing is held.
 */
#include "core/emptying/holding_runner.h"

#include "core/foundation/byte_format.h"
#include "core/foundation/run_lock.h"

#include "core/trash/folder_trash.h"
#include "core/emptying/holding.h"
#include "core/trash/holding_trash.h"
#include "core/moving/move_engine.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <thread>

namespace tesset {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

const Calendar kUTC = Calendar::utc();

// A home whose projects are under "code", a support folder with a holding area, and a real run that
// moved the given project folders' node_modules (or build folders) into it.
struct HoldingFixture {
    TempDir dir{"hold"};
    fs::path home = dir / "home";
    fs::path support = dir / "support";
    HoldingArea area = HoldingArea::inSupportDirectory(support);
    ActionLog log{support};
    ProtectionPolicy policy{home, {}, {home / "code"}, {}, ProtectionPolicy::defaultSystemPrefixes()};

    // Makes the folder on disk with one file of 1234 bytes and describes it as an item to move.
    // The tests read lib/index.js back and expect 1234 bytes, to show that the content came back
    // whole.
    CleanupItem item(const std::string& project, const std::string& folder, const std::string& ruleID,
                     Ecosystem ecosystem) {
        const auto url = home / "code" / project / folder;
        testing::makeFile(url / "lib" / "index.js", 1234);
        SizeReport size;
        size.freeableBytes = 1234;
        return CleanupItem(ruleID, folder + " \u00b7 " + project, url.string(), url, ecosystem, Tier::safe,
                           CleanupAction::moveToTrash(), "", "", {}, std::nullopt, size);
    }
    // With holding enabled the engine's moves end up in the area, through the trashing that the
    // area builds around a plain folder trash. The receipt goes to log, which the runner and the
    // tests read.
    RunReceipt run(const std::vector<CleanupItem>& items) {
        HoldingSettings on;
        on.enabled = true;
        MoveEngine engine(policy, area.trashing(on, std::make_shared<FolderTrash>(dir / "trash")), std::nullopt, log,
                          nullptr, false);
        return engine.run(items, RunKind::scheduled, std::nullopt, false);
    }
    // The fake sources capture copies, so they stay valid after the arguments are gone. check sees
    // exactly these readings and working folders, whatever really runs on the machine.
    HoldingRunner runner(std::vector<std::string> directories, ConditionReadings readings = {}) const {
        return HoldingRunner{area, log, home, [readings] { return readings; },
                             [directories] { return directories; }};
    }
};

TEST(HoldingRunnerTest, AProgramWorkingInTheProjectBringsItBack) {
    HoldingFixture f;
    auto receipt = f.run({f.item("app", "node_modules", "node.modules", Ecosystem::node)});
    ASSERT_EQ(receipt.moved().size(), 1u);
    const auto original = f.home / "code/app/node_modules";
    ASSERT_FALSE(fs::exists(original));

    // A real process working in the project folder, read from the process list.
    testing::makeFolder(f.home / "code/app/src");
    // The worker's folder is src, below the project and not the project itself, which must count
    // too. It sleeps 30 seconds, so that it is still running when check looks.
    testing::ChildProcess worker({"/bin/sleep", {"sleep", "30"}, {}, f.home / "code/app/src", std::nullopt});
    ASSERT_TRUE(worker.started());
    HoldingRunner runner{f.area, f.log, f.home, [] { return ConditionReadings{}; }, nullptr};
    HoldingSettings settings;
    auto events = runner.check(settings, IsoDate::now());
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, HoldingEvent::Kind::putBack);
    EXPECT_EQ(events[0].text, "A program is working in app.");
    EXPECT_EQ(testing::readText(original / "lib/index.js").size(), 1234u);

    HoldingState state;
    auto notes = Holding::notifications(events, {}, state, IsoDate::now(), kUTC, nullptr);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].title, "Put back node_modules \u00b7 app");
    EXPECT_EQ(notes[0].body, "A program is working in app. So Mivane put it back where it was, as it was.");
}

// A put-back never overlaps a run or an emptying of the Trash: while the run lock is held elsewhere,
// the item stays held with a sentence, and goes back once the lock is free.
TEST(HoldingRunnerTest, PutsBackOnlyUnderTheRunLock) {
    // The same check is made three times: with a folder in the lock's place, with the lock held,
    // and with it free. A failed try leaves the item held, so the next one can still put it back.
    HoldingFixture f;
    f.run({f.item("app", "node_modules", "node.modules", Ecosystem::node)});
    const auto original = f.home / "code/app/node_modules";
    HoldingSettings settings;
    // A lock that can't be made at all says why, not that something else is at work.
    fs::create_directory(f.support / "run.lock");
    auto events = f.runner({(f.home / "code/app").string()}).check(settings, IsoDate::now());
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].text, "Mivane couldn't make its run lock \"" + (f.support / "run.lock").string() +
                                  "\" (Is a directory), so it wasn't put back.");
    EXPECT_FALSE(fs::exists(original));
    fs::remove(f.support / "run.lock");

    auto held = RunLock::acquire(f.support / "run.lock");
    ASSERT_TRUE(held);
    events = f.runner({(f.home / "code/app").string()}).check(settings, IsoDate::now());
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, HoldingEvent::Kind::failed);
    EXPECT_EQ(events[0].text, "Mivane is moving or removing other items right now, so it wasn't put back yet.");
    EXPECT_FALSE(fs::exists(original));

    // Releases the lock; held must live until here, or the second check would find it free.
    held.reset();
    events = f.runner({(f.home / "code/app").string()}).check(settings, IsoDate::now());
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, HoldingEvent::Kind::putBack);
    EXPECT_EQ(testing::readText(original / "lib/index.js").size(), 1234u);
}

TEST(HoldingRunnerTest, MadeAgainAtTheOldPlaceIsNeverOverwritten) {
    HoldingFixture f;
    f.run({f.item("app", "node_modules", "node.modules", Ecosystem::node)});
    // Makes a new node_modules at the old path after the move. A program works in the project as
    // well, yet the event is recreated and not a put-back, and the missing lib folder shows that
    // nothing was merged.
    testing::writeText(f.home / "code/app/node_modules/new.txt", "fresh");
    HoldingSettings settings;  // automatic put-back on
    const Date now = IsoDate::now();
    auto events = f.runner({(f.home / "code/app").string()}).check(settings, now);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, HoldingEvent::Kind::wanted);
    EXPECT_EQ(events[0].trip, HoldingTrip::recreated());
    EXPECT_EQ(testing::readText(f.home / "code/app/node_modules/new.txt"), "fresh");
    EXPECT_FALSE(fs::exists(f.home / "code/app/node_modules/lib"));

    HoldingState state;
    const auto held = Holding::heldIn(f.log.receipts(), f.area, settings.days);
    auto notes = Holding::notifications(events, held, state, now, kUTC, nullptr);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].title, "node_modules \u00b7 app may be needed");
    EXPECT_EQ(notes[0].body, "Something made it again at its old place, so the held copy can't go back there. Remove it "
                             "for good from Mivane's Trash screen when you're sure.");
    // state now holds the announcement, so the same event a minute later says nothing.
    EXPECT_TRUE(Holding::notifications(events, held, state, now + std::chrono::minutes(1), kUTC, nullptr).empty());
}

// Build output of a project carries a rule id that names no kind; the receipt's kind counts.
TEST(HoldingRunnerTest, RecordedKindTripsOnItsTools) {
    HoldingFixture f;
    auto receipt = f.run({f.item("web", "dist", "projects.builds", Ecosystem::node)});
    ASSERT_EQ(receipt.moved().size(), 1u);
    EXPECT_EQ(receipt.moved()[0].ecosystem, "node");
    ConditionReadings readings;
    // npm is in both sets but named once; yarn comes from the process names. No working folder is
    // given, so the trip rests on the tools alone, and with autoPutBack off the item is reported
    // and stays held.
    readings.busyTools = {"npm"};
    readings.processNames = {"npm", "yarn"};
    HoldingSettings manual;
    manual.autoPutBack = false;
    auto events = f.runner({}, readings).check(manual, IsoDate::now());
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].trip, HoldingTrip::wanted("npm, yarn is running."));
    EXPECT_FALSE(fs::exists(f.home / "code/web/dist"));
}

TEST(HoldingRunnerTest, CooledOffOnceAndStatePruned) {
    HoldingFixture f;
    f.run({f.item("a", "node_modules", "node.modules", Ecosystem::node),
           f.item("b", "node_modules", "node.modules", Ecosystem::node)});
    const auto held = Holding::heldIn(f.log.receipts(), f.area, 7);
    ASSERT_EQ(held.size(), 2u);
    // The very end of the waiting time already counts as cooled off. check raises no event for it,
    // since nothing needs the items; announcing it is left to notifications.
    const Date later = held[1].until;
    EXPECT_TRUE(f.runner({}).check(HoldingSettings(), later).empty());

    HoldingState state;
    // An entry for an item that isn't held; the next call drops it, so such entries don't pile up.
    state.wantedNotified["gone:1"] = later;
    auto notes = Holding::notifications({}, held, state, later, kUTC, nullptr);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].id, "cooled-off");
    EXPECT_EQ(notes[0].title, "2 items cooled off");
    EXPECT_EQ(notes[0].subtitle, ByteFormat::string(held[0].item.outcome.bytes + held[1].item.outcome.bytes) +
                                     ": nothing needed them while they waited");
    EXPECT_EQ(notes[0].body, "Remove them for good from Mivane's Trash screen to get the space back, or put them back.");
    EXPECT_TRUE(state.wantedNotified.empty());
    EXPECT_TRUE(Holding::notifications({}, held, state, later, kUTC, nullptr).empty());

    HoldingStore store(f.support);
    store.save(state);
    EXPECT_EQ(store.load(), state);
    // A list where another shape is expected gives an empty state and no exception.
    testing::writeText(store.file(), R"({"cooledOffNotified":["x"]})");
    EXPECT_EQ(store.load(), HoldingState());
    // Waiting for a backup: not announced, not remembered.
    HoldingState fresh;
    // As nothing is remembered, a later call can still announce them once the reason is gone.
    EXPECT_TRUE(Holding::notifications({}, held, fresh, later, kUTC,
                                       [](const HeldItem&) { return std::optional<std::string>("wait"); })
                    .empty());
    EXPECT_TRUE(fresh.cooledOffNotified.empty());
}

// With the same item ID, /Users/u/code/app is taken as the project but the shallower /Users/u/app
// is not. A reinstall step settles it even for an ID that gave nothing: its repository, /p, is
// used and not its folder, /p/sub.
TEST(HoldingRunnerTest, ProjectFolderAndTrips) {
    MoveOutcome o;
    o.itemID = "node.modules:/Users/u/code/app/node_modules";
    o.originalPath = "/Users/u/code/app/node_modules";
    EXPECT_EQ(Holding::projectFolder(o), "/Users/u/code/app");
    o.originalPath = "/Users/u/app/node_modules";
    EXPECT_EQ(Holding::projectFolder(o), std::nullopt);
    o.itemID = "browser.cache:/x";
    EXPECT_EQ(Holding::projectFolder(o), std::nullopt);
    o.reinstall = ReinstallStep{"/p/sub", std::string("/p"), {}};
    EXPECT_EQ(Holding::projectFolder(o), "/p");

    HeldItem item;
    item.item.outcome.itemID = "node.modules:/nowhere/a/b/c/app/node_modules";
    item.item.outcome.originalPath = "/nowhere/a/b/c/app/node_modules";
    // Paths match by whole parts: app2 begins with app but is another folder, while app/x lies
    // inside it.
    EXPECT_EQ(Holding::trip(item, {}, {"/nowhere/a/b/c/app2"}), std::nullopt);
    EXPECT_EQ(Holding::trip(item, {}, {"/nowhere/a/b/c/app/x"}), HoldingTrip::wanted("A program is working in app."));
    // A name from disk enters the sentence through the display filter.
    HeldItem odd;
    // The raw path is what is compared; only the sentence is filtered. A line feed becomes the
    // four characters \x0a, so "a", line feed, "pp" reads a\x0app.
    odd.item.outcome.itemID = "node.modules:/nowhere/a/b/c/a\npp\u202E/node_modules";
    odd.item.outcome.originalPath = "/nowhere/a/b/c/a\npp\u202E/node_modules";
    EXPECT_EQ(Holding::trip(odd, {}, {"/nowhere/a/b/c/a\npp\u202E"}),
              HoldingTrip::wanted("A program is working in a\\x0app\\u202e."));
    // The state recorded for the item is enough on its own; no program and no folder is given.
    item.item.state = TrashedItemState::rebuilt;
    EXPECT_EQ(Holding::trip(item, {}, {}), HoldingTrip::recreated());
}

}  // namespace
}  // namespace tesset
