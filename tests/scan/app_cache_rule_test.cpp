/*
 * Checks how folders in Library/Caches are matched to installed apps and turned into cleanup
 * items. The app list comes from fixed() and the time and runner from contextFor(), while the
 * folders are built in a TempDir. One test follows candidates() from disk to finished items;
 * others call the static helpers for owner, name ending and update signs directly.
 */
#include "core/scan/app_cache_rule.h"
#include "tests/support/fake_runner.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

using namespace tesset;
using namespace tesset::testing;
namespace fs = std::filesystem;

namespace {

// The executable is the name an item waits for; left out, waitsFor stays empty, even when the
// folder may hold an update.
InstalledApp app(std::string name, std::string id, std::optional<std::string> executable = std::nullopt) {
    return {std::move(name), std::move(id), std::nullopt, "/Applications/" + id + ".app", std::move(executable)};
}

ScanContext contextFor(const fs::path& home) {
    return ScanContext::make(home, std::nullopt, std::make_shared<FakeRunner>(), std::nullopt, std::nullopt,
                             std::vector<fs::path>{}, IsoDate::fromUnix(1'700'000'000));
}

// Captures the list by value, so it outlives the call, and ignores the folder it is given.
AppCacheRule::AppSource fixed(std::vector<InstalledApp> apps) {
    return [apps](const fs::path&) { return apps; };
}

}  // namespace

TEST(AppCacheRule, OffersOwnedFoldersWithTitlesNotesAndWaits) {
    TempDir dir;
    const auto home = dir / "home";
    const auto caches = home / "Library/Caches";
    makeFile(caches / "com.example.foo/blob", 200'000);
    // These all hold enough bytes to be offered, so a folder left out is left out for its name:
    // Apple's in either case, Opera's, org.two with just two pieces, and elsewhere, which no app
    // owns.
    for (const char* name : {"com.example.foo.ShipIt", "org.bar.app.extra", "com.apple.Safari", "COM.APPLE.Notes",
                             "com.operasoftware.Opera", "org.two", "elsewhere/com.example.foo.link"})
        makeFile(caches / name / "blob", 300'000);
    makeFile(caches / "org.bar.app.extra/org.sparkle-project.Sparkle");
    // The link's name begins with Foo's id and its target holds 300,000 bytes, so being a link is
    // what keeps it out. The plain file below is left out too, despite its 400,000 bytes.
    makeSymlink(caches / "elsewhere/com.example.foo.link", caches / "com.example.foo.link");
    makeFile(caches / "com.example.foo.file", 400'000);
    makeFile(caches / "com.example.foo.small/blob", 1000);

    // Foo Pro and Foo Old share an id apart from case, and the first listed gives the title and
    // executable. The minimum is measured from com.example.foo, so that folder sits exactly on the
    // limit whatever space the disk gives it.
    AppCacheRule rule(fixed({app("Foo Pro", "com.Example.Foo", "Foo"), app("Foo Old", "com.example.foo", "Old"),
                             app("Bar", "org.bar.app"), app("Safari", "com.apple.Safari", "Safari"),
                             app("Notes", "com.apple.notes", "Notes"), app("Opera", "com.operasoftware.Opera", "Opera"),
                             app("Two", "org.two", "Two")}),
                      AppCacheRule::measure(caches / "com.example.foo").freeableBytes);
    EXPECT_EQ(rule.id(), "app.cache");
    EXPECT_TRUE(rule.yieldsToOtherRules());
    const auto context = contextFor(home);
    const auto output = rule.candidates(context);
    EXPECT_TRUE(output.warnings.empty());
    ASSERT_EQ(output.items.size(), 3u);

    const auto& plain = output.items[0];
    EXPECT_EQ(plain.id, "app.cache:" + (caches / "com.example.foo").string());
    EXPECT_EQ(plain.title, "Foo Pro cache");
    EXPECT_EQ(plain.location, "~/Library/Caches/com.example.foo");
    EXPECT_EQ(plain.url, caches / "com.example.foo");
    EXPECT_EQ(plain.ecosystem, Ecosystem::apps);
    EXPECT_EQ(plain.tier, Tier::decision);
    EXPECT_EQ(plain.action, CleanupAction::moveToTrash());
    EXPECT_EQ(plain.whatYouLose, "Files Foo Pro keeps to work faster. Apps rebuild what's in Caches, and anything "
                                 "Foo Pro downloaded there, such as an update, it downloads again.");
    EXPECT_EQ(plain.howItComesBack, "Foo Pro saves them again as you use it.");
    EXPECT_TRUE(plain.notes.empty());
    EXPECT_EQ(plain.waitsFor, std::vector<std::string>{"Foo"});
    EXPECT_EQ(plain.comeback, Comeback::byItself);
    EXPECT_EQ(plain.recommended, true);
    ASSERT_TRUE(plain.size);
    EXPECT_EQ(plain.size->freeableBytes, rule.minimumBytes);

    const auto& shipIt = output.items[1];
    // The part of the folder name after the id goes in brackets, and a possible update adds the
    // updaters to waitsFor.
    EXPECT_EQ(shipIt.title, "Foo Pro cache (ShipIt)");
    EXPECT_EQ(shipIt.notes, std::vector<std::string>{"It may hold an update Foo Pro downloaded and hasn't installed "
                                                     "yet; Foo Pro downloads it again if so."});
    EXPECT_EQ(shipIt.waitsFor, (std::vector<std::string>{"Foo", "ShipIt", "Autoupdate"}));

    const auto& bar = output.items[2];
    EXPECT_EQ(bar.title, "Bar cache (extra)");
    EXPECT_EQ(bar.notes.size(), 1u);  // the Sparkle folder inside
    EXPECT_EQ(bar.waitsFor, std::nullopt);
    EXPECT_EQ(bar.recommended, true);

    rule.minimumBytes += 1;
    const auto above = rule.candidates(context);
    ASSERT_EQ(above.items.size(), 2u);  // the smallest of the three no longer reaches the minimum
    EXPECT_EQ(above.items[0].title, "Foo Pro cache (ShipIt)");
}

TEST(AppCacheRule, OwnerIsTheLongestPrefixOfThreeOrMorePieces) {
    const auto index = AppCacheRule::index({app("Short", "a.b.c"), app("Long", "A.B.C.D"), app("Pair", "x.y"),
                                            app("Dots", "a..b"), app("Vendor", "com.apple.tool")},
                                           false);
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {"a.b.c", "Short"},      {"a.b.c.d.e", "Long"}, {"a.b.c.x", "Short"}, {"A.b.C", "Short"},
        {"a.b.cd", std::nullopt}, {"x.y", std::nullopt}, {"x.y.z", std::nullopt}, {"a..b", "Dots"},
        {"a..b.c", "Dots"},      {"a.b", std::nullopt}, {"com.apple.tool", std::nullopt}, {"", std::nullopt},
    };
    for (const auto& [name, owner] : cases) {
        const auto found = AppCacheRule::owner(name, index);
        EXPECT_EQ(found ? std::optional(found->name) : std::nullopt, owner) << name;
    }
    EXPECT_EQ(AppCacheRule::rest("A.B.C.D.ShipIt", app("Long", "A.B.C.D")), "ShipIt");
    // In UTF-8 é takes two bytes, so the id is six bytes and the rest starts at offset 7; counting
    // five characters would leave ".rest".
    EXPECT_EQ(AppCacheRule::rest("é.b.c.rest", app("E", "é.b.c")), "rest");
    EXPECT_EQ(AppCacheRule::rest("a.b.c", app("Short", "a.b.c")), "");
}

// Any one sign is enough: a last piece of exactly ShipIt, sparkle in any case within the name, or
// a Sparkle folder inside.
TEST(AppCacheRule, MayHoldUpdate) {
    TempDir dir;
    makeFolder(dir / "plain");
    makeSymlink(dir / "missing", dir / "linked/org.sparkle-project.Sparkle");
    const std::vector<std::tuple<std::string, std::string, bool>> cases{
        {"plain", "ShipIt", true},       {"plain", "helper.ShipIt", true}, {"plain", "MySPARKLEcache", true},
        {"plain", "shipit", false},      {"plain", "", false},             {"plain", "ShipItNow", false},
        {"linked", "", true},  // a dangling link still counts as present
    };
    for (const auto& [folder, name, expected] : cases)
        EXPECT_EQ(AppCacheRule::mayHoldUpdate(dir / folder, name), expected) << folder << " " << name;
    EXPECT_EQ(AppCacheRule::updaters(), (std::vector<std::string>{"ShipIt", "Autoupdate"}));
}

TEST(AppCacheRule, NoCachesFolderNoItems) {
    TempDir dir;
    // With a minimum of one byte, size cannot explain the empty result: the home folder was never
    // made, which is no cause for a warning.
    AppCacheRule rule(fixed({app("Foo", "com.example.foo", "Foo")}), 1);
    const auto output = rule.candidates(contextFor(dir / "home"));
    EXPECT_TRUE(output.items.empty());
    EXPECT_TRUE(output.warnings.empty());
}
