/*
 * Checks which browser cache folders become cleanup items, in what order and with what texts. The
 * tests lay out a temporary home, run the rule over its table of browsers and compare the items
 * returned. A function passed to the rule stands in for the Full Disk Access test, so both answers
 * can be tried on any machine. The last test sends the rule through CleanupScanner, which adds the
 * sizes and fingerprints that the rule itself leaves empty.
 */
#include "core/scan/browser_cache_rule.h"
#include "core/scan/cleanup_scanner.h"
#include "tests/support/fake_change_journal.h"
#include "tests/support/fake_runner.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

using namespace tesset;
using tesset::testing::TempDir;
namespace fs = std::filesystem;

namespace {

// A fixed time and a fake runner keep the rule's input the same on every run.
ScanContext contextFor(const fs::path& home) {
    return ScanContext::make(home, std::nullopt, std::make_shared<tesset::testing::FakeRunner>(), std::nullopt,
                             std::nullopt, std::vector<fs::path>{}, IsoDate::fromUnix(1'750'000'000));
}

// Follows the rule's own table, so a browser added there gets a folder here too. The expected
// titles below still have to be extended by hand.
void makeEveryCache(const fs::path& home) {
    for (const auto& browser : BrowserCacheRule::table())
        tesset::testing::makeFile(home / "Library/Caches" / browser.cache / "data_0", 100);
}

std::vector<std::string> titles(const RuleOutput& output) {
    std::vector<std::string> out;
    for (const auto& item : output.items) out.push_back(item.title);
    return out;
}

}  // namespace

TEST(BrowserCacheRule, OffersEveryPresentCacheInTableOrderWithItsTexts) {
    TempDir home("home");
    makeEveryCache(home.path());
    int asked = 0;
    BrowserCacheRule rule(BrowserCacheRule::table(), [&](const fs::path& h) {
        ++asked;
        // EXPECT, not ASSERT: a fatal assertion returns without a value, which a lambda returning
        // bool can't do.
        EXPECT_EQ(h, home.path());
        return true;
    });
    EXPECT_EQ(rule.id(), "browser.cache");
    EXPECT_FALSE(rule.yieldsToOtherRules());
    const RuleOutput output = rule.candidates(contextFor(home.path()));
    // Twelve browsers, but access is asked for once per pass.
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(output.warnings.empty());
    EXPECT_EQ(titles(output),
              (std::vector<std::string>{"Safari cache", "Chrome cache", "Chrome Beta cache", "Chrome Canary cache",
                                        "Brave cache", "Brave Beta cache", "Brave Nightly cache",
                                        "Microsoft Edge cache", "Opera cache", "Firefox cache", "Vivaldi cache",
                                        "Chromium cache"}));

    const fs::path chrome = home / "Library/Caches/Google/Chrome";
    const CleanupItem& item = output.items[1];
    EXPECT_EQ(item.id, "browser.cache:" + chrome.string());
    EXPECT_EQ(item.ruleID, "browser.cache");
    EXPECT_EQ(item.location, "~/Library/Caches/Google/Chrome");
    ASSERT_TRUE(item.url.has_value());
    // The URL ends in a slash, as a folder's does, while the id above is built without it.
    EXPECT_EQ(item.url->lexically_normal(), chrome / "");
    EXPECT_EQ(item.ecosystem, Ecosystem::browsers);
    EXPECT_EQ(item.action, CleanupAction::moveToTrash());
    EXPECT_EQ(item.whatYouLose,
              "Pages, scripts and images Chrome saved to load sites faster. Not your history, passwords, cookies or "
              "extensions; those are in its profile, which Mivane never touches.");
    EXPECT_EQ(item.howItComesBack, "Chrome saves them again as you browse. Sites load a little slower at first.");
    EXPECT_EQ(item.comeback, Comeback::byItself);
    EXPECT_TRUE(item.notes.empty());
    // Items and table rows pair up by index only because every cache is present; one missing
    // folder would shift the rest.
    for (size_t i = 0; i < output.items.size(); ++i) {
        const auto& each = output.items[i];
        EXPECT_EQ(each.tier, Tier::safe);
        EXPECT_FALSE(each.size || each.fingerprint || each.recommended || each.pickedByYou || each.reinstall);
        EXPECT_EQ(each.waitsFor, std::vector<std::string>{BrowserCacheRule::table()[i].process});
    }
    // The loop compares with the table itself, so a wrong process name there would pass. This
    // literal wouldn't.
    EXPECT_EQ(output.items[9].waitsFor, std::vector<std::string>{"firefox"});
}

TEST(BrowserCacheRule, SafariNeedsFullDiskAccessAndOnlyRealFoldersCount) {
    TempDir home("home");
    makeEveryCache(home.path());
    const fs::path caches = home / "Library/Caches";
    // A plain file and a link where a cache folder should be give nothing; neither does a parent alone.
    fs::remove_all(caches / "Firefox");
    tesset::testing::makeFile(caches / "Firefox", 10);
    fs::remove_all(caches / "Vivaldi");
    tesset::testing::makeSymlink(caches / "Chromium", caches / "Vivaldi");
    fs::remove_all(caches / "Google/Chrome Beta");
    fs::remove_all(caches / "Google/Chrome Canary");
    // With all three gone, the Google folder is still there but empty, and must not be offered in
    // their place.
    fs::remove_all(caches / "Google/Chrome");

    // Safari's folder still exists, so only the refusal can keep it out of the list. Twelve less
    // Safari, Firefox, Vivaldi and three Chromes leaves six.
    BrowserCacheRule refused(BrowserCacheRule::table(), [](const fs::path&) { return false; });
    const auto names = titles(refused.candidates(contextFor(home.path())));
    EXPECT_EQ(names, (std::vector<std::string>{"Brave cache", "Brave Beta cache", "Brave Nightly cache",
                                               "Microsoft Edge cache", "Opera cache", "Chromium cache"}));

    // The default test asks the system; a home whose access cannot be told counts as refused.
    BrowserCacheRule byDefault;
    EXPECT_EQ(byDefault.browsers, BrowserCacheRule::table());
    EXPECT_EQ(titles(byDefault.candidates(contextFor(home.path()))), names);
}

TEST(BrowserCacheRule, ScannedItemsAreMeasuredAndKeepTheirTier) {
    TempDir home("home");
    tesset::testing::makeFile(home / "Library/Caches/Firefox/cache2/entries/A", 5000);
    tesset::testing::makeFile(home / "Library/Caches/Google/Chrome/Default/Cache/f_1", 9000);
    CleanupScanner scanner({std::make_shared<BrowserCacheRule>()}, DiskUsage{true}, 120, std::nullopt, false,
                           std::make_shared<tesset::testing::FakeChangeJournal>());
    const ScanResult result = scanner.scan(contextFor(home.path()));
    ASSERT_EQ(result.items.size(), 2u);
    EXPECT_EQ(result.measuredSizes, 2);
    EXPECT_EQ(result.items[0].title, "Chrome cache");  // the larger one first
    for (const auto& item : result.items) {
        // The scanner lowers a safe item to a decision when its size is incomplete or it holds
        // files named like secrets. Neither applies to these folders.
        EXPECT_EQ(item.tier, Tier::safe);
        ASSERT_TRUE(item.size.has_value());
        EXPECT_EQ(item.size->fileCount, 1);
        EXPECT_TRUE(item.fingerprint.has_value());
    }
    EXPECT_TRUE(result.warnings.empty());
}
