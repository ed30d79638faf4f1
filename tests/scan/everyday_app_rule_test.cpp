/*
 * Runs EverydayAppRule against a temporary home folder and checks what it offers, with which
 * texts, and what it recommends. The rule draws on two sources: the table in EverydayPlaces,
 * looked up under the home, and macOS installers in the application folders that an injected
 * function returns. Tests of the offers create files first, then call candidates() and read the
 * RuleOutput. The last two tests call MacOSInstaller::major and EverydayPlaces::place directly.
 * Checks on places[n] depend on the order of that table.
 */
#include "core/foundation/installed_apps.h"
#include "core/scan/app_cache_rule.h"
#include "core/scan/everyday_app_rule.h"
#include "core/scan/everyday_places.h"
#include "core/scan/macos_installer.h"
#include "tests/support/rule_fixture.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

using namespace tesset;
using namespace tesset::testing;
namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

namespace {

// The empty folder list keeps installers out, so the result depends on the test's home and not on
// the apps of the machine running it.
EverydayAppRule ruleWithoutApps(int64_t minimumBytes) {
    return EverydayAppRule(minimumBytes, [](const fs::path&) { return std::vector<fs::path>{}; });
}

// Returns a reference into output, which must outlive it. As fs::path, "a/" and "a" differ, so
// callers write the trailing slash that a folder's url carries. A missing item throws and so fails
// the test.
const CleanupItem& itemAt(const RuleOutput& output, const fs::path& url) {
    for (const auto& item : output.items)
        if (item.url == url) return item;
    throw std::runtime_error("no item for " + url.string());
}

}  // namespace

TEST(EverydayAppRule, OffersOnlyThePlacesMarkedForCleaningWithTheirTexts) {
    TempDir home("home");
    // Every place gets a file, also those the rule must leave out: the table has 17 places, but
    // only 13 titles are expected below.
    for (const auto& place : EverydayPlaces::all()) makeFile(home / place.relative / "data", 8192);

    const EverydayAppRule rule = ruleWithoutApps(1);
    EXPECT_EQ(rule.id(), "app.everyday");
    EXPECT_FALSE(rule.yieldsToOtherRules());
    const RuleOutput output = rule.candidates(ruleContext(home.path()));
    EXPECT_TRUE(output.warnings.empty());
    EXPECT_EQ(titles(output),
              (Strings{"Slack cache", "Slack cache", "Slack cache", "Discord cache", "Discord cache", "Discord cache",
                       "Spotify streaming cache", "Chrome on-device AI model", "Chrome on-device AI model",
                       "Adobe media cache", "Adobe media cache index", "Ollama AI models", "LM Studio AI models"}));

    const fs::path slackFolder = home / "Library/Application Support/Slack/Code Cache/";
    const CleanupItem& slack = itemAt(output, slackFolder);
    EXPECT_EQ(slack.id, "app.everyday:" + (home / "Library/Application Support/Slack/Code Cache").string());
    EXPECT_EQ(slack.ruleID, "app.everyday");
    EXPECT_EQ(slack.location, ruleContext(home.path()).policy.display(slackFolder));
    EXPECT_EQ(slack.ecosystem, Ecosystem::apps);
    EXPECT_EQ(slack.tier, Tier::decision);
    EXPECT_EQ(slack.action, CleanupAction::moveToTrash());
    EXPECT_EQ(slack.whatYouLose, "Slack's cache.");
    EXPECT_EQ(slack.howItComesBack, "Slack makes it again as you use it.");
    EXPECT_EQ(slack.waitsFor, Strings{"Slack"});
    EXPECT_EQ(slack.comeback, Comeback::byItself);
    EXPECT_EQ(slack.recommended, true);
    ASSERT_TRUE(slack.size.has_value());
    EXPECT_GE(slack.size->freeableBytes, 8192);
    EXPECT_EQ(slack.pickedByYou, std::nullopt);

    const CleanupItem& adobe = itemAt(output, home / "Library/Application Support/Adobe/Common/Media Cache/");
    EXPECT_EQ(adobe.waitsFor, Strings{});
    EXPECT_EQ(adobe.recommended, std::nullopt);
    EXPECT_EQ(itemAt(output, home / ".ollama/models/").waitsFor, (Strings{"ollama", "Ollama"}));
    const CleanupItem& chrome = itemAt(output, home / "Library/Application Support/Google/Chrome/OptGuideOnDeviceModel/");
    EXPECT_EQ(chrome.waitsFor, Strings{"Google Chrome"});
    EXPECT_EQ(chrome.comeback, Comeback::download);
    EXPECT_EQ(chrome.recommended, std::nullopt);
}

TEST(EverydayAppRule, OffersAPlaceFromExactlyTheMinimumAndOnlyARealFolder) {
    TempDir home("home");
    const fs::path slack = home / "Library/Application Support/Slack/Cache";
    makeFile(slack / "data", 100'000);
    // The boundary comes from the measured size, since that need not equal the 100,000 bytes
    // written. One byte more must already drop the folder.
    const int64_t freeable = AppCacheRule::measure(slack).freeableBytes;
    ASSERT_GT(freeable, 0);
    EXPECT_EQ(titles(ruleWithoutApps(freeable).candidates(ruleContext(home.path()))), Strings{"Slack cache"});
    EXPECT_TRUE(ruleWithoutApps(freeable + 1).candidates(ruleContext(home.path())).items.empty());

    // A link to a big folder, and a plain file, are never offered.
    makeSymlink(slack, home / "Library/Application Support/Slack/GPUCache");
    makeFile(home / "Library/Application Support/Slack/Code Cache", 100'000);
    // With a minimum of 1, size can't be what excludes these two. A followed link would add a
    // second "Slack cache".
    EXPECT_EQ(titles(ruleWithoutApps(1).candidates(ruleContext(home.path()))), Strings{"Slack cache"});
}

TEST(EverydayAppRule, OffersEveryMacOSInstallerAndRecommendsOnlyReleasesNotNewerThanThisMac) {
    TempDir home("home");
    const fs::path apps = home / "Apps";
    for (const char* name : {"Install macOS Sonoma.app", "Install macOS Tahoe.app", "Install macOS Mystery.app",
                             "Install macOS Sequoia 15.1.app", "Install Xcode.app", "macOS Installer.app"})
        makeFile(apps / name / "Contents/Info.plist", 10);
    makeFile(apps / "Install macOS File.app", 10);
    makeSymlink(apps / "Install macOS Sonoma.app", apps / "Install macOS Link.app");

    // The first folder returned doesn't exist and must be passed over without a warning.
    EverydayAppRule rule(50'000'000, [&](const fs::path& h) {
        EXPECT_EQ(h, home.path());
        return std::vector<fs::path>{home / "missing", apps};
    });
    // With 15 running, Sequoia (15) and Sonoma (14) are not newer and get true. Tahoe (26) is
    // newer and gets no recommendation, and neither does Mystery, a name with no known version.
    rule.runningMajor = 15;
    const RuleOutput output = rule.candidates(ruleContext(home.path()));
    EXPECT_TRUE(output.warnings.empty());
    // Sorted by title, not by order of creation. ASSERT, because the checks below index the items
    // by position.
    ASSERT_EQ(titles(output), (Strings{"macOS Mystery installer", "macOS Sequoia 15.1 installer",
                                       "macOS Sonoma installer", "macOS Tahoe installer"}));
    EXPECT_EQ(output.items[0].recommended, std::nullopt);
    EXPECT_EQ(output.items[1].recommended, true);
    EXPECT_EQ(output.items[2].recommended, true);
    EXPECT_EQ(output.items[3].recommended, std::nullopt);

    const CleanupItem& sonoma = output.items[2];
    const fs::path url = apps / "Install macOS Sonoma.app/";
    EXPECT_EQ(sonoma.id, "app.everyday:" + (apps / "Install macOS Sonoma.app").string());
    EXPECT_EQ(sonoma.url, url);
    EXPECT_EQ(sonoma.location, ruleContext(home.path()).policy.display(url));
    EXPECT_EQ(sonoma.tier, Tier::decision);
    EXPECT_EQ(sonoma.whatYouLose, "The installer for macOS Sonoma, which your Mac doesn't need to run. Automatic "
                                  "updates may download one again.");
    EXPECT_EQ(sonoma.howItComesBack, "Download it from Apple again if you want it.");
    EXPECT_EQ(sonoma.waitsFor, MacOSInstaller::processes());
    EXPECT_EQ(sonoma.pickedByYou, true);
    EXPECT_EQ(sonoma.comeback, Comeback::download);
    ASSERT_TRUE(sonoma.size.has_value());  // offered though far below the minimum

    // With 0 for an unknown system, even Sonoma (14) loses its recommendation.
    rule.runningMajor = 0;
    for (const auto& item : rule.candidates(ruleContext(home.path())).items)
        EXPECT_EQ(item.recommended, std::nullopt) << item.title;
}

TEST(EverydayAppRule, DefaultsReadThisSystem) {
    TempDir home("home");
    const EverydayAppRule rule;
    EXPECT_EQ(rule.minimumBytes, 50'000'000);
    EXPECT_EQ(rule.runningMajor, 0);  // not macOS
    EXPECT_EQ(rule.applicationFolders(home.path()), InstalledApps::defaultFolders(home.path()));
}

TEST(MacOSInstaller, MajorVersionOfAReleaseName) {
    // The leading "macOS " is optional and a version may follow, so "macOS Sonoma 14.2" gives 14.
    // The name must be whole: "Sonomas" has a letter too many, "Big" is half of "Big Sur", and
    // "macOSSonoma" lacks the space.
    const std::pair<const char*, std::optional<int>> cases[] = {
        {"macOS Golden Gate", 27}, {"Monterey", 12},          {"macOS Tahoe", 26},   {"macOS Sonoma 14.2", 14},
        {"Big Sur", 11},           {"macOS Sonomas", std::nullopt}, {"macOS Big", std::nullopt},
        {"macOSSonoma", std::nullopt}, {"", std::nullopt},
    };
    for (const auto& [name, major] : cases) EXPECT_EQ(MacOSInstaller::major(name), major) << name;
}

TEST(EverydayPlaces, FindsThePlaceAPathLiesInEvenWhereTheRuleNeverLooks) {
    TempDir home("home");
    const auto& places = EverydayPlaces::all();
    // Stops here if the table changes size, because the indexes below, up to 16, could then run
    // past its end.
    ASSERT_EQ(places.size(), 17u);
    EXPECT_EQ(places[0], EverydayPlaces::electron("Slack", "Slack", "Slack")[0]);

    // Nothing was created in this home, so the lookup goes by the path alone, here from two levels
    // below the place.
    const auto resolve = EverydayPlaces::place(home / "Movies/CacheClip/clip 1/a.mov", home.path());
    ASSERT_TRUE(resolve.has_value());
    EXPECT_EQ(*resolve, places[16]);
    EXPECT_EQ(resolve->line(), "DaVinci Resolve's render cache. Resolve makes it again as you edit, which takes time.");
    EXPECT_EQ(places[6].line(), "Spotify's streaming cache. Spotify saves it again as you listen. Songs saved for "
                                "offline may need downloading again. Quit Spotify first.");
    EXPECT_EQ(places[14].back, "Remove them in System Settings \u203A General \u203A Storage \u203A Music Creation.");

    EXPECT_EQ(EverydayPlaces::place(home / "Library/Application Support/Slack/Cache", home.path()), places[0]);
    // Letter case is ignored. Slack takes indexes 0 to 2 and Discord 3 to 5, so this is Discord's
    // last.
    EXPECT_EQ(EverydayPlaces::place(home / "library/application support/DISCORD/gpucache/x", home.path()), places[5]);
    // Folder names match whole: CacheClipOld only begins like CacheClip.
    EXPECT_EQ(EverydayPlaces::place(home / "Movies/CacheClipOld/a.mov", home.path()), std::nullopt);
    EXPECT_EQ(EverydayPlaces::place(home / "Library/Application Support/Slack", home.path()), std::nullopt);
}
