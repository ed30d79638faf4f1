/*
 * Checks how the program decides that an item is in use and must wait. BusyItems does the
 * deciding: it compares an item's facts with one ConditionReadings snapshot of running programs,
 * busy tools, command lines and open files, and returns a reason or nothing. InUseCheck supplies
 * the snapshot, taking a new one when the last is older than its maximum age and sharing it
 * between threads. Most tests inject made-up readings, and one a clock as well; the last test
 * reads the real system while a child process holds a file open.
 */
#include "core/foundation/paths.h"
#include "core/scan/in_use_check.h"
#include "core/scan/busy_items.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

using namespace tesset;
using BusyItems::InUse;
using BusyItems::ItemFacts;
using tesset::testing::ChildProcess;
using tesset::testing::TempDir;
namespace tt = tesset::testing;

namespace {

// Leaving out waitsFor is not the same as passing an empty list: without it the ecosystem's tools
// are checked, while an empty list skips them.
ItemFacts item(std::string ecosystem, std::optional<std::string> path = std::nullopt,
               std::optional<std::vector<std::string>> waitsFor = std::nullopt) {
    ItemFacts facts{"Item", std::move(ecosystem), std::nullopt, std::move(waitsFor)};
    if (path) facts.url = *path;
    return facts;
}

// Only command lines are filled in, so no program, tool or open file can supply the answer. The
// first one, a bare "node", must not match.
ConditionReadings withArguments(std::vector<std::string> line) {
    ConditionReadings readings;
    readings.processArguments = {{"node"}, std::move(line)};
    return readings;
}

}  // namespace

TEST(BusyItems, AnswersFromProgramsToolsAndCommandLinesInThatOrder) {
    ConditionReadings tools;
    tools.busyTools = {"Gradle daemon", "Android Studio", "npm", "docker build"};
    tools.processNames = {"Code", "firefox", "Finder"};
    tools.processArguments = {{"python3", "/Users/a/proj/"}};

    // In the first case the tools win although the command line would match too. In the second,
    // Safari isn't running and the repeated Code counts once; "Firefox" sorts before "VS Code",
    // while the list beside the text keeps the process names firefox and Code. With waitsFor
    // naming only Safari, the node item gets no answer even though npm is busy.
    struct Case {
        std::string label;
        ItemFacts item;
        ConditionReadings readings;
        std::optional<InUse> expected;
    } cases[] = {
        {"ecosystem tools, sorted, no display names",
         item("android", "/Users/a/proj"),
         tools,
         InUse{"Android Studio, Gradle daemon is running.", {"Android Studio", "Gradle daemon"}}},
        {"programs sorted by display name",
         item("android", "/Users/a/proj", std::vector<std::string>{"Code", "firefox", "Safari", "Code"}),
         tools,
         InUse{"Firefox, VS Code is running.", {"firefox", "Code"}}},
        {"waitsFor present but idle skips the ecosystem test",
         item("android", "/Users/a/proj", std::vector<std::string>{}),
         tools,
         InUse{"A program running now uses files in it.", {}}},
        {"waitsFor present, no url", item("node", std::nullopt, std::vector<std::string>{"Safari"}), tools, std::nullopt},
        {"no row for the ecosystem", item("docker"), tools, std::nullopt},
        {"no row, command line still counts", item("browsers", "/Users/a/proj/"), tools,
         InUse{"A program running now uses files in it.", {}}},
    };
    for (const auto& c : cases) EXPECT_EQ(BusyItems::inUse(c.item, c.readings), c.expected) << c.label;
    EXPECT_EQ(BusyItems::busyReason(item("node"), tools), "npm is running.");
}

TEST(BusyItems, PathInACommandLineCountsOnlyWhole) {
    const std::string files = "A program running now uses files in it.";
    const std::string itself = "A program running now is using it.";
    // A path counts where it ends or where a slash, colon, semicolon, comma or space follows; a
    // letter, dot or hyphen there makes it another name. In "/Users/a/project /Users/a/proj;x" the
    // first hit fails on the "e", so the search must go on to the second.
    struct Case {
        std::string argument;
        std::optional<std::string> expected;
    } cases[] = {
        {"/Users/a/proj/src/main.c", files},
        {"--root=/Users/a/proj", itself},
        {"/Users/a/proj", itself},
        {"-I/Users/a/proj:/other", itself},
        {"/Users/a/project /Users/a/proj;x", itself},
        {"/Users/a/proj,", itself},
        {"/Users/a/proj x", itself},
        {"/Users/a/project", std::nullopt},
        {"/Users/a/proj.bak", std::nullopt},
        {"/Users/a/proj-2 and /Users/a/projection", std::nullopt},
        {"/Users/a/pro", std::nullopt},
    };
    for (const auto& c : cases) {
        // The item's path has a "./" and a trailing slash, which must be gone before it is
        // compared.
        EXPECT_EQ(BusyItems::busyReason(item("git", "/Users/a/./proj/"), withArguments({"node", c.argument})),
                  c.expected)
            << c.argument;
    }
}

TEST(BusyItems, OpenFilesMatchThroughTheResolvedPath) {
    TempDir dir;
    tt::makeFolder(dir / "real/Backup");
    tt::makeSymlink(dir / "real", dir / "link");
    // Open files are listed under their real path while the item goes through the link, so the two
    // meet only once the item's path is resolved.
    const std::string real = Paths::resolvingLinks((dir / "real/Backup").string());
    ConditionReadings readings;
    readings.openFiles = {{real + "/Manifest.db", "AMPDevicesAgent"}};
    EXPECT_EQ(BusyItems::inUse(item("devices", (dir / "link/Backup").string()), readings),
              (InUse{"Finder is using it for an iPhone or iPad right now (AMPDevicesAgent has it open).", {}}));
    // "Backup-old" begins with the same text as "Backup" but is a sibling folder.
    readings.openFiles = {{real + "-old/Manifest.db", "AMPDevicesAgent"}};
    EXPECT_FALSE(BusyItems::inUse(item("devices", (dir / "link/Backup").string()), readings));
}

TEST(BusyItems, DisplayNames) {
    EXPECT_EQ(BusyItems::displayName("Code - Insiders"), "VS Code Insiders");
    EXPECT_EQ(BusyItems::displayName("swift-package"), "swift package");
    EXPECT_EQ(BusyItems::displayName("Xcode"), "Xcode");
}

TEST(InUseCheck, ReusesASnapshotWithinMaxAge) {
    double clock = 100;
    int reads = 0;
    InUseCheck check(
        5,
        [&] {
            ++reads;
            ConditionReadings readings;
            readings.busyTools = {"cargo"};
            return readings;
        },
        [&] { return clock; });
    EXPECT_EQ(check.reason(item("rust")), "cargo is running.");
    clock = 103;
    EXPECT_TRUE(check.inUse(item("rust")));
    clock = 105;  // exactly maxAge old: still fresh
    EXPECT_TRUE(check.inUse(item("rust")));
    EXPECT_EQ(reads, 1);
    // Age counts from the reading at 100, so 106 is 6 old and over the limit of 5. If each use
    // renewed the snapshot, the one at 105 would have kept it fresh.
    clock = 106;
    EXPECT_TRUE(check.inUse(item("rust")));
    EXPECT_EQ(reads, 2);
}

TEST(InUseCheck, ConcurrentQuestionsShareOneReading) {
    constexpr std::size_t askers = 8;
    std::mutex lock;
    std::vector<pid_t> asking;
    // Every asker but this one is asking and waits (blocked on the check's lock, or reading too).
    auto othersWait = [&] {
        std::lock_guard guard(lock);
        if (asking.size() < askers) return false;
        // The calling thread is skipped because it is running this very check. State S is a
        // sleeping thread.
        for (pid_t thread : asking)
            if (thread != ::gettid() && tt::processState(thread) != 'S') return false;
        return true;
    };
    std::atomic<int> reads = 0;
    // The wait is capped at 10,000 rounds of about 1 ms, so a missing asker can't hang the test.
    // The maximum age of 60 seconds is well above that, so the snapshot can't expire meanwhile.
    InUseCheck check(60, [&] {
        ++reads;
        // The reading lasts until the others have arrived, so none of them comes after it.
        for (int i = 0; i < 10000 && !othersWait(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return ConditionReadings{};
    });
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < askers; ++i)
        threads.emplace_back([&] {
            {
                // Each thread registers before it asks; othersWait relies on this to know that all
                // eight have arrived.
                std::lock_guard guard(lock);
                asking.push_back(::gettid());
            }
            check.inUse(item("node"));
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(reads.load(), 1);
}

TEST(InUseCheck, NotesNameOnlyBusyItemsInOrder) {
    ConditionReadings readings;
    readings.busyTools = {"brew"};
    InUseCheck check(5, [&] { return readings; });
    ItemFacts busy = item("homebrew");
    busy.title = "Homebrew downloads";
    // Only homebrew matches the busy brew. The node and rust items leave no empty entry behind.
    EXPECT_EQ(check.notes({item("node"), busy, item("rust")}),
              (std::vector<std::string>{"Homebrew downloads: brew is running."}));
}

TEST(InUseCheck, RunningNowReadsTheDeviceSyncAgentsOpenFiles) {
    TempDir dir;
    tt::makeFolder(dir / "Backup/abc");
    tt::writeText(dir / "Backup/abc/Manifest.db", "x");
    // A copy of sleep under the agent's name stands in for the device sync agent, since programs
    // are recognised by name.
    const auto agent = tt::copyProgram("/bin/sleep", dir / "bin/MobileDeviceUpdater");
    ChildProcess child({.program = agent,
                        .arguments = {agent.string(), "60"},
                        .openFile = dir / "Backup/abc/Manifest.db"});
    ASSERT_TRUE(child.started());

    const auto readings = InUseCheck::runningNow();
    const std::string held = Paths::resolvingLinks((dir / "Backup/abc/Manifest.db").string());
    // ASSERT, because at() below throws on a missing key.
    ASSERT_TRUE(readings.openFiles.count(held));
    EXPECT_EQ(readings.openFiles.at(held), "MobileDeviceUpdater");
    EXPECT_TRUE(readings.processNames.count("MobileDeviceUpdater"));
    EXPECT_FALSE(readings.onACPower);

    InUseCheck check(5);
    EXPECT_EQ(check.reason(item("devices", (dir / "Backup").string())),
              "Finder is using it for an iPhone or iPad right now (MobileDeviceUpdater has it open).");
}
