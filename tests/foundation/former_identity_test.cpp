/*
 * Checks the identifiers of the app and of its former self, the stopping of the former background
 * jobs, and the choice of preferences to take over. Stopping works in two steps through launchctl:
 * print tells whether a job is loaded, and only then bootout removes it. A fake runner stands in
 * for launchctl, so no real job is touched, and its list of calls shows the order and the time
 * limits.
 */
#include "core/foundation/app_identity.h"
#include "core/foundation/former_identity.h"
#include "tests/support/fake_runner.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

using namespace tesset;
using tesset::testing::FakeRunner;

TEST(AppIdentity, IdentifiersFollowTheirPrefixes) {
    EXPECT_EQ(AppIdentity::bundleIdentifier, std::string(TESSET_APP_ID_PREFIX) + ".Mivane");
    EXPECT_EQ(AppIdentity::updaterBundleIdentifier, std::string(TESSET_APP_ID_PREFIX) + ".updater");
    EXPECT_EQ(FormerIdentity::bundleIdentifier, std::string(TESSET_FORMER_ID_PREFIX) + ".Tesset");
    EXPECT_EQ(FormerIdentity::helperLabel, std::string(TESSET_FORMER_ID_PREFIX) + ".helper");
    EXPECT_EQ(FormerIdentity::agentLabels(), (std::vector<std::string>{std::string(TESSET_FORMER_ID_PREFIX) + ".background",
                                                                       std::string(TESSET_FORMER_ID_PREFIX) + ".agent"}));
}

TEST(FormerIdentity, StopsOnlyLoadedAgentsWhoseBootoutSucceeds) {
    // launchctl names a user's agents as gui/, the user id and the label, so the prefix depends on
    // who runs the test.
    const std::string domain = "gui/" + std::to_string(::getuid()) + "/";
    const std::string background = FormerIdentity::agentLabels()[0];
    const std::string agent = FormerIdentity::agentLabels()[1];
    const std::filesystem::path launchctl(FormerIdentity::launchctl);
    struct Case {
        const char* name;
        bool backgroundLoaded, agentLoaded, bootoutWorks;
        std::vector<std::string> stopped;
        size_t runs;
    };
    // The run count is one print for each of the two labels plus one bootout for each loaded one:
    // 2, 3 or 4. When bootout fails, both are still tried, but neither is reported as stopped.
    const Case cases[] = {
        {"none loaded", false, false, true, {}, 2},
        {"second loaded", false, true, true, {agent}, 3},
        {"both loaded, bootout fails", true, true, false, {}, 4},
        {"both loaded", true, true, true, {background, agent}, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeRunner fake;  // anything not prepared fails to launch: not loaded
        for (auto [label, loaded] : {std::pair{background, c.backgroundLoaded}, std::pair{agent, c.agentLoaded}}) {
            if (!loaded) continue;
            fake.answer(launchctl, {"print", domain + label}, FakeRunner::ok("state = running\n"));
            fake.answer(launchctl, {"bootout", domain + label},
                        c.bootoutWorks ? FakeRunner::ok("") : FakeRunner::failed(5, "Boot-out failed: 5\n"));
        }
        EXPECT_EQ(FormerIdentity::stopFormerAgents(fake), c.stopped);
        auto calls = fake.calls();
        ASSERT_EQ(calls.size(), c.runs);
        EXPECT_EQ(calls[0].arguments, (std::vector<std::string>{"print", domain + background}));
        EXPECT_EQ(calls[0].timeout, 5);
        // In each case with more than two runs the second label is loaded, so the last call is its
        // bootout. It gets 10 where the print got 5.
        if (c.runs > 2) {
            EXPECT_EQ(calls.back().arguments, (std::vector<std::string>{"bootout", domain + agent}));
            EXPECT_EQ(calls.back().timeout, 10);
        }
    }
}

TEST(FormerIdentity, StopsTheHelperInTheSystemDomain) {
    const std::string target = "system/" + std::string(FormerIdentity::helperLabel);
    FakeRunner fake;
    // Nothing is prepared yet, so print fails, the helper counts as not loaded and the result is
    // false.
    EXPECT_FALSE(FormerIdentity::stopFormerHelper(fake));
    fake.answer(FormerIdentity::launchctl, {"print", target}, FakeRunner::ok("state = running\n"));
    fake.answer(FormerIdentity::launchctl, {"bootout", target}, FakeRunner::ok(""));
    EXPECT_TRUE(FormerIdentity::stopFormerHelper(fake));
    // The fake still holds the call from the first attempt, so the check looks at the last one
    // only.
    EXPECT_EQ(fake.calls().back().arguments, (std::vector<std::string>{"bootout", target}));
}

TEST(FormerIdentity, CarriesOnlyTheProductsOwnUnsetPreferences) {
    // The first four keys are never carried: two belong to the system, and two describe the former
    // app's own registration. nsLowerCase shows that the NS prefix is matched with its letter
    // case.
    const nlohmann::json old = {{"NSWindow Frame main", "0 0 800 600"},
                                {"AppleLanguages", {"en"}},
                                {"agentRegisteredFrom", "/Applications/Tesset.app"},
                                {"agentRegisteredSignature", "abc"},
                                {"nsLowerCase", 1},
                                {"reminders", true}};
    // A key that is already set wins even when its value differs, as with reminders false against
    // true. With nothing left to carry, the result is an empty object and not null.
    EXPECT_EQ(FormerIdentity::preferencesToCarry(old, {{"reminders", false}, {"nsLowerCase", 2}}),
              nlohmann::json::object());
    EXPECT_EQ(FormerIdentity::preferencesToCarry(old, nlohmann::json::object()),
              (nlohmann::json{{"nsLowerCase", 1}, {"reminders", true}}));
    EXPECT_EQ(FormerIdentity::preferencesToCarry(nlohmann::json::object(), nlohmann::json::object()),
              nlohmann::json::object());
}
