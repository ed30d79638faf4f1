/*
 * Checks how simctl's JSON turns into a plan, and how that plan turns into clean-up items. The
 * planner tests pass JSON text, put together by two small string helpers, straight to
 * SimulatorPlanner, so no process is involved. The SimulatorItems tests run SimulatorRule against
 * a FakeRunner that holds an answer for a given command line, then compare items, notes and
 * warnings. Answers have to be registered before candidates is called, and a test that needs a
 * clean list of calls swaps in a new FakeRunner.
 */
#include "core/devrules/simulator_planner.h"
#include "core/devrules/simulator_rule.h"
#include "core/foundation/error.h"
#include "tests/devrules/devrules_fixture.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace tesset;
using namespace tesset::testing;
using Strings = std::vector<std::string>;

namespace {

// These identifiers are both the keys of the device lists and the runtimeIdentifier of a runtime.
// That shared text is what ties a runtime to its simulators.
const std::string ios17 = "com.apple.CoreSimulator.SimRuntime.iOS-17-2";
const std::string ios16 = "com.apple.CoreSimulator.SimRuntime.iOS-16-4";
const std::string watch = "com.apple.CoreSimulator.SimRuntime.watchOS-10-2";

// An empty optional leaves its key out altogether, so a missing isAvailable can be tested apart
// from false. The name goes in unescaped and must not hold quotes or backslashes. "Old A" gets the
// udid "Old A-UDID".
std::string device(const std::string& name, const std::string& state, std::optional<bool> available,
                   std::optional<std::string> dataPath) {
    std::string out = R"({"udid":")" + name + R"(-UDID","name":")" + name + R"(","state":")" + state + "\"";
    if (available) out += std::string(",\"isAvailable\":") + (*available ? "true" : "false");
    if (dataPath) out += ",\"dataPath\":\"" + *dataPath + "\"";
    return out + "}";
}

// Gives only the value of a runtime entry. The caller writes the key in front of it, and that key
// is what the delete command later names.
std::string runtime(const std::string& version, const std::string& identifier, const std::string& platform,
                    std::optional<std::string> path) {
    std::string out = R"({"version":")" + version + R"(","runtimeIdentifier":")" + identifier +
                      R"(","platformIdentifier":")" + platform + "\"";
    if (path) out += ",\"path\":\"" + *path + "\"";
    return out + "}";
}

const std::string iphone = "com.apple.platform.iphonesimulator";
const std::string watchPlatform = "com.apple.platform.watchsimulator";

}  // namespace

TEST(SimulatorPlanner, PlansDevicesAndRuntimes) {
    // Old B comes before Old A here so that the sorted result differs from the input. The iPad has
    // no isAvailable and must not count as unavailable.
    const std::string devices = R"({"devices":{")" + ios17 + R"(":[)" +
                                device("iPhone 15", "Booted", true, std::nullopt) + "," +
                                device("iPad", "Shutdown", std::nullopt, std::nullopt) + R"(],")" + ios16 + R"(":[)" +
                                device("Old B", "Shutdown", false, "/d/OLD-B/data") + "," +
                                device("Old A", "Shutdown", false, "/d/OLD-A") + "]}}";
    // 16.4.1 and 16.10 tell number order from text order, which would put 16.10 first. The 16.10
    // runtime has an identifier that no device list uses.
    const std::string runtimes = "{\"U1\":" + runtime("17.2", ios17, iphone, "/img/17.2") +
                                 ",\"U2\":" + runtime("16.4.1", ios16, iphone, std::nullopt) +
                                 ",\"U3\":" + runtime("16.10", "r.iOS-16-10", iphone, std::nullopt) +
                                 ",\"U4\":" + runtime("10.2", watch, watchPlatform, std::nullopt) + "}";
    // Only the iPhone platform gets an SDK version, which leaves the watch runtime with nothing to
    // compare against.
    auto plan = SimulatorPlanner::plan(devices, runtimes, {{iphone, "16.4"}});
    // The device folder is the parent of a path that ends in data: /d/OLD-B/data gives /d/OLD-B.
    // Old A's path ends otherwise, so it gets no folder.
    EXPECT_EQ(plan.unavailable, (std::vector<SimulatorPlan::Device>{{"Old A-UDID", "Old A", ios16, std::nullopt},
                                                                    {"Old B-UDID", "Old B", ios16, "/d/OLD-B"}}));
    ASSERT_EQ(plan.runtimes.size(), 4u);
    Strings order;
    for (const auto& r : plan.runtimes) order.push_back(r.version);
    EXPECT_EQ(order, (Strings{"10.2", "16.4.1", "16.10", "17.2"}));
    EXPECT_EQ(plan.runtimes[0].protectedReason, "Couldn't read Xcode's SDK version for this platform, so it is kept.");
    EXPECT_EQ(plan.runtimes[0].platformName(), "watchOS");
    EXPECT_EQ(plan.runtimes[1].protectedReason, "It matches Xcode's current SDK (16.4).");
    // This flag separates a mere SDK match from stronger reasons to keep a runtime. SimulatorRule
    // offers such a runtime as a decision instead of protecting it.
    EXPECT_TRUE(plan.runtimes[1].onlyMatchesSDK);
    // Unavailable simulators count too: both devices under the 16.4 identifier are unavailable.
    EXPECT_EQ(plan.runtimes[1].deviceCount, 2);
    EXPECT_EQ(plan.runtimes[2].protectedReason, std::nullopt);
    EXPECT_EQ(plan.runtimes[3].protectedReason, "A simulator using it is running.");  // even if it matched
    EXPECT_EQ(plan.runtimes[3].imagePath, "/img/17.2");

    // 17.2 matches 17.2.1, not 17.20; no runtime JSON means no runtimes; {} means none either.
    const std::string one = "{\"U\":" + runtime("17.20", ios17, iphone, std::nullopt) + "}";
    EXPECT_FALSE(SimulatorPlanner::plan(R"({"devices":{}})", one, {{iphone, "17.2"}}).runtimes[0].protectedReason);
    const std::string sub = "{\"U\":" + runtime("17.2.1", ios17, iphone, std::nullopt) + "}";
    EXPECT_TRUE(SimulatorPlanner::plan(R"({"devices":{}})", sub, {{iphone, "17.2"}}).runtimes[0].onlyMatchesSDK);
    EXPECT_TRUE(SimulatorPlanner::plan(devices, std::nullopt, {}).runtimes.empty());
    EXPECT_TRUE(SimulatorPlanner::plan(devices, "{}", {}).runtimes.empty());

    // Four kinds of bad input: text that isn't JSON, a device without state, a top level that
    // isn't an object, and isAvailable with the wrong type. Leaving isAvailable out is accepted,
    // but a string in its place is an error.
    for (const std::string& bad : {std::string("not json"), std::string(R"({"devices":{"r":[{"udid":"u","name":"n"}]}})"),
                                   std::string("[]"), std::string(R"({"devices":{"r":[{"udid":"u","name":"n","state":"x","isAvailable":"no"}]}})")})
        EXPECT_THROW(SimulatorPlanner::plan(bad, std::nullopt, {}), Error) << bad;
    // The runtime lacks its version. The planner throws rather than skipping the entry, even
    // though the device list is good.
    EXPECT_THROW(SimulatorPlanner::plan(devices, R"({"U":{"runtimeIdentifier":"r","platformIdentifier":"p"}})", {}),
                 Error);
}

TEST(SimulatorPlanner, NamesNotesAndOrder) {
    // The name comes from the part after the last dot: its first hyphen becomes a space and later
    // ones become dots, so iOS-17-2 reads iOS 17.2. When that part is empty, as in "...", the
    // whole text is returned.
    EXPECT_EQ(SimulatorPlanner::runtimeName(ios17), "iOS 17.2");
    EXPECT_EQ(SimulatorPlanner::runtimeName(watch), "watchOS 10.2");
    EXPECT_EQ(SimulatorPlanner::runtimeName("plain"), "plain");
    EXPECT_EQ(SimulatorPlanner::runtimeName("a.b.c"), "c");
    EXPECT_EQ(SimulatorPlanner::runtimeName("..."), "...");
    std::vector<SimulatorPlan::Device> devices;
    for (int i = 1; i <= 12; ++i) devices.push_back({"u", "Phone " + std::to_string(i), ios17, std::nullopt});
    // Twelve devices with a limit of 10 give one heading, ten names and one line for the other
    // two: 12 notes.
    auto notes = SimulatorPlanner::unavailableNotes(devices, 10);
    ASSERT_EQ(notes.size(), 12u);
    EXPECT_EQ(notes[0], "simctl has no dry run. It removes these, from the same list simctl gives:");
    EXPECT_EQ(notes[1], "\u2022 Phone 1 (iOS 17.2)");
    EXPECT_EQ(notes[11], "\u2026and 2 more.");
    // Exactly at the limit there is no closing line, so the count is 1 + 10.
    devices.resize(10);
    EXPECT_EQ(SimulatorPlanner::unavailableNotes(devices, 10).size(), 11u);
    // Parts are compared as numbers, so 9 comes before 10. When one version runs out of parts
    // first, the shorter one is less.
    EXPECT_TRUE(SimulatorPlanner::numericLess("17.9", "17.10"));
    EXPECT_FALSE(SimulatorPlanner::numericLess("17.10", "17.9"));
    EXPECT_TRUE(SimulatorPlanner::numericLess("17", "17.0"));
}

namespace {

// Shared set-up for the SimulatorRule tests. context() passes on whichever runner fake points to
// at that moment, so call it after replacing fake.
class SimulatorItems : public ::testing::Test {
protected:
    TempDir dir{"sim"};
    // Built from dir, so it has to stay declared after it: members are initialised in declaration
    // order.
    fs::path home = dir / "home";
    fs::path xcrun = "/usr/bin/xcrun";
    std::shared_ptr<FakeRunner> fake = std::make_shared<FakeRunner>();
    ScanContext context(bool withXcrun = true) const {
        ScanContext c = devContext(home, fake);
        if (withXcrun) c.xcrun = xcrun;
        return c;
    }
    // Registers an answer for each SDK the planner knows. An SDK missing from the map fails with
    // status 1, which the rule treats as an unknown version.
    void answerSDKs(std::map<std::string, ProcessResult> versions) {
        for (const auto& [platform, sdk] : SimulatorPlanner::sdkNames()) {
            auto it = versions.find(sdk);
            fake->answer(xcrun, {"--sdk", sdk, "--show-sdk-version"},
                         it == versions.end() ? FakeRunner::failed(1) : it->second);
        }
    }
};

}  // namespace

TEST_F(SimulatorItems, WarningsWhenSimctlCannotAnswer) {
    struct Case {
        ProcessResult result;
        std::string warning;
    };
    // The reason in brackets is the trimmed error output if there is any. Without it, a fixed
    // sentence or the exit status takes its place.
    const std::vector<Case> cases{
        {FakeRunner::timedOut(), "simctl didn't answer in time, so simulators weren't checked."},
        {FakeRunner::launchFailure(""), "Couldn't list simulators (simctl couldn't be started.)."},
        {FakeRunner::failed(1), "Couldn't list simulators (simctl exited with status 1.)."},
        {FakeRunner::failed(72, "  xcrun: error: unable to find utility \"simctl\"\n"),
         "Couldn't list simulators (xcrun: error: unable to find utility \"simctl\")."},
    };
    for (const auto& c : cases) {
        fake = std::make_shared<FakeRunner>();
        fake->answer(xcrun, {"simctl", "list", "devices", "-j"}, c.result);
        auto output = SimulatorRule().candidates(context());
        EXPECT_TRUE(output.items.empty());
        EXPECT_EQ(output.warnings, Strings{c.warning});
    }
    auto none = SimulatorRule().candidates(context(false));
    EXPECT_EQ(none.warnings, Strings{"Xcode's command-line tools weren't found, so simulators weren't checked."});
    // The runner is left over from the last case, so one call may already be recorded. A second
    // would mean that a scan without xcrun had started something.
    EXPECT_TRUE(fake->calls().empty() || fake->calls().size() == 1u);

    fake = std::make_shared<FakeRunner>();
    // Valid JSON of the wrong shape, together with a runtime list that times out. Neither problem
    // may hide the other, so both warnings are expected, the runtime one first.
    fake->answer(xcrun, {"simctl", "list", "devices", "-j"}, FakeRunner::ok("{\"devices\": 3}"));
    fake->answer(xcrun, {"simctl", "runtime", "list", "-j"}, FakeRunner::timedOut());
    answerSDKs({});
    auto bad = SimulatorRule().candidates(context());
    ASSERT_EQ(bad.warnings.size(), 2u);
    EXPECT_EQ(bad.warnings[0], "Couldn't list simulator runtimes, so none are suggested.");
    EXPECT_TRUE(bad.warnings[1].starts_with("Couldn't read simctl's output: ")) << bad.warnings[1];
}

TEST_F(SimulatorItems, UnavailableSimulatorsAndRuntimes) {
    const fs::path devicesFolder = home / "Library/Developer/CoreSimulator/Devices";
    makeFile(devicesFolder / "OLD-A/data/file", 5000);
    makeFile(devicesFolder / "OLD-B/data/file", 3000);
    makeFile(dir / "runtimes/17.2.simruntime/image", 9000);
    // Old C has no data path. It still counts among the three unavailable simulators, but adds
    // nothing to their size of 5000 + 3000 bytes.
    const std::string devices =
        R"({"devices":{")" + ios16 + R"(":[)" +
        device("Old A", "Shutdown", false, (devicesFolder / "OLD-A/data").string()) + "," +
        device("Old B", "Shutdown", false, (devicesFolder / "OLD-B/data").string()) + "," +
        device("Old C", "Shutdown", false, std::nullopt) + R"(],")" + ios17 + R"(":[)" +
        device("iPhone", "Shutdown", true, std::nullopt) + "," + device("iPad", "Shutdown", true, std::nullopt) +
        "]}}";
    // The quote in B'2 is there to test shell quoting in the delete command.
    const std::string runtimes =
        "{\"AAA-1\":" + runtime("17.2", ios17, iphone, (dir / "runtimes/17.2.simruntime").string()) +
        ",\"B'2\":" + runtime("16.4", ios16, iphone, std::nullopt) +
        ",\"W3\":" + runtime("10.2", watch, watchPlatform, std::nullopt) + "}";
    fake->answer(xcrun, {"simctl", "list", "devices", "-j"}, FakeRunner::ok(devices));
    fake->answer(xcrun, {"simctl", "runtime", "list", "-j"}, FakeRunner::ok(runtimes));
    // The newline has to be trimmed before comparing, or 17.2 would not match.
    answerSDKs({{"iphonesimulator", FakeRunner::ok("17.2\n")}});
    auto output = SimulatorRule().candidates(context());
    EXPECT_TRUE(output.warnings.empty());
    // One item covers all unavailable simulators, and the three runtimes follow in the planner's
    // order.
    ASSERT_EQ(output.items.size(), 4u);

    const CleanupItem& gone = output.items[0];
    EXPECT_EQ(gone.id, "simulator.unavailable:3 unavailable simulators");
    EXPECT_EQ(gone.action, CleanupAction::runYourself("xcrun simctl delete unavailable"));
    EXPECT_EQ(gone.notes.size(), 4u);
    ASSERT_TRUE(gone.size);
    EXPECT_EQ(gone.size->apparentBytes, 8000);
    EXPECT_EQ(gone.comeback, Comeback::nothing);
    EXPECT_FALSE(gone.url);

    const CleanupItem& watchItem = output.items[1];  // no SDK version for watchOS: kept
    EXPECT_EQ(watchItem.title, "watchOS 10.2 simulator runtime");
    EXPECT_EQ(watchItem.tier, Tier::protected_);
    EXPECT_EQ(watchItem.action, CleanupAction::keep());
    EXPECT_EQ(watchItem.whatYouLose, "Couldn't read Xcode's SDK version for this platform, so it is kept.");
    // Without an image path the identifier serves as the location; the 17.2 runtime below has a
    // path and shows that instead.
    EXPECT_EQ(watchItem.location, watch);
    EXPECT_EQ(watchItem.comeback, std::nullopt);

    const CleanupItem& old = output.items[2];
    EXPECT_EQ(old.title, "iOS 16.4 simulator runtime");
    // Inside single quotes a quote has to be closed, escaped and reopened, which turns B'2 into
    // 'B'\''2'. AAA-1 below needs no quoting.
    EXPECT_EQ(old.action, CleanupAction::runYourself("xcrun simctl runtime delete 'B'\\''2'"));
    EXPECT_EQ(old.whatYouLose, "Testing on iOS 16.4, and the apps and data in its 3 simulator(s).");
    EXPECT_EQ(old.notes, Strings{"Its simulators then show up as unavailable; remove them with the "
                                 "unavailable-simulators command."});
    // No image path means nothing to measure, so the size stays empty rather than zero.
    EXPECT_FALSE(old.size);
    EXPECT_EQ(old.comeback, Comeback::download);

    const CleanupItem& current = output.items[3];
    EXPECT_EQ(current.tier, Tier::decision);
    EXPECT_EQ(current.action, CleanupAction::runYourself("xcrun simctl runtime delete AAA-1"));
    EXPECT_EQ(current.notes.back(), "It matches Xcode's current SDK (17.2). Xcode asks you to download it again "
                                    "before you can run a simulator on it.");
    ASSERT_TRUE(current.size);
    EXPECT_EQ(current.size->apparentBytes, 9000);
    EXPECT_EQ(current.location, (dir / "runtimes/17.2.simruntime").string());
}
