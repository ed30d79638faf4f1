/*
 * Checks how KnownPlaces recognises a path by its location or its file name. The first test
 * compares the rule tables with the lists of other modules they are built from, so a change in one
 * of those lists that the tables don't follow shows up here. The rest covers wildcard matching,
 * the choice between competing rules for a whole path, and the lookup of a kind by extension.
 * Those lookups go through a cache that is shared across calls and threads, which the last two
 * tests count and fill.
 */
#include "core/finders/installer_finder.h"
#include "core/foundation/protection_policy.h"
#include "core/kinds/known_places.h"
#include "core/scan/browser_cache_rule.h"
#include "core/scan/device_updates_rule.h"
#include "core/scan/editor_extensions_rule.h"
#include "core/scan/everyday_places.h"
#include "core/space/space_analyzer.h"
#include "platform/uniform_types.h"

#include <gtest/gtest.h>

#include <thread>

using namespace tesset;
using S = RuleMatch::Strength;
using K = PathKind;

namespace {

const std::string home = "/Users/x";

// Compares the spelling as written in the table, not the lower-case pattern made from it.
size_t countRows(const std::vector<KnownPlaces::PlaceRule>& table, const std::string& written) {
    return static_cast<size_t>(std::count_if(table.begin(), table.end(), [&](const auto& r) { return r.written == written; }));
}

}  // namespace

TEST(KnownPlaces, TablesFollowTheNeighbourLists) {
    const auto& rows = KnownPlaces::homeRules();
    size_t protectedRows = 0;
    // An area mapped to no kind produces no row, so it mustn't be counted.
    for (const auto& [key, kind] : KnownPlaces::protectedAreaKinds()) protectedRows += kind ? 1 : 0;
    EXPECT_EQ(protectedRows, 21u - 2u + ProtectionPolicy::aiToolStateHomeRelative().size());
    // Sizes taken from other modules follow their lists by themselves. The bare numbers don't, so
    // adding or removing a row of those groups means changing the sum here.
    EXPECT_EQ(rows.size(), protectedRows + 13 + SpaceAnalyzer::personalDataHomeRelative().size() + 1 + 3 +
                               EverydayPlaces::all().size() + BrowserCacheRule::table().size() + 47 + 12 +
                               EditorExtensionsRule::table().size() + DeviceUpdatesRule::folders().size());
    EXPECT_EQ(countRows(rows, ".Trash"), 0u);
    EXPECT_EQ(countRows(rows, "Applications"), 0u);
    EXPECT_EQ(countRows(rows, "Library/Containers"), 2u);
    EXPECT_EQ(countRows(rows, "Library/Group Containers"), 2u);
    for (const auto& r : rows) {
        if (r.rule != "apps' data") continue;
        // rfind with position 0 looks for the text at the very start alone, so this is a prefix
        // test.
        EXPECT_EQ(r.kind, r.written.rfind("Library/Caches/", 0) == 0 ? K::cache : K::appData) << r.written;
    }
    for (const auto& place : EverydayPlaces::all()) {
        const auto found = std::find_if(rows.begin(), rows.end(), [&](const auto& r) {
            return r.rule == "app.everyday" && r.written == place.relative;
        });
        // Stops the test before the next line would dereference the end iterator.
        ASSERT_NE(found, rows.end());
        EXPECT_EQ(found->kind, place.comeback == Comeback::download ? K::appData : K::cache);
    }

    // Drive rows are stored in lower case, yet the Match test finds /Volumes/Disk/.Spotlight-V100
    // through them, so paths are compared without regard to case.
    std::vector<std::string> drive;
    for (const auto& r : KnownPlaces::driveRules()) drive.push_back(r.written);
    EXPECT_EQ(drive, (std::vector<std::string>{".backups.backupdb", ".documentrevisions-v100", ".fseventsd",
                                                ".mobilebackups", ".preboot", ".spotlight-v100", ".temporaryitems",
                                                ".vol", "backups.backupdb", "system volume information"}));
    EXPECT_EQ(KnownPlaces::systemRules().size(), 11 + SpaceAnalyzer::sharedFoldersSkipped().size());

    const auto patterns = KnownPlaces::patterns();
    EXPECT_EQ(patterns.size(), rows.size() + drive.size() + KnownPlaces::systemRules().size());
    EXPECT_EQ(patterns.front().base, KnownPlaces::Pattern::Base::home);
    // Patterns come in three runs, home, drive and system, so the index just past the home rows is
    // the first drive pattern.
    EXPECT_EQ(patterns[rows.size()].base, KnownPlaces::Pattern::Base::drive);
    EXPECT_EQ(patterns.back().base, KnownPlaces::Pattern::Base::system);

    const auto poetry = std::find_if(rows.begin(), rows.end(), [](const auto& r) { return r.rule == "python.poetry-envs"; });
    ASSERT_NE(poetry, rows.end());
    EXPECT_EQ(poetry->pattern, (std::vector<std::string>{"library", "caches", "pypoetry", "virtualenvs"}));

    EXPECT_TRUE(KnownPlaces::machineFileExtensions().contains("vmdk"));
    EXPECT_FALSE(KnownPlaces::machineFileExtensions().contains("utm"));
    EXPECT_TRUE(KnownPlaces::machineExtensions().contains("utm"));
    EXPECT_FALSE(KnownPlaces::machineExtensions().contains("sparsebundle"));
    // auto makes a copy, so erasing ipsw leaves the shared set alone. What remains must be as many
    // extensions as the installer finder has.
    auto installers = KnownPlaces::installerExtensions();
    EXPECT_TRUE(installers.erase("ipsw"));
    EXPECT_EQ(installers.size(), InstallerFinder::extensions().size());

    EXPECT_EQ(KnownPlaces::ruleID("node_modules"), "node.modules");
    // Case matters in this lookup: the lower-case spelling and DerivedData lead to different
    // rules.
    EXPECT_EQ(KnownPlaces::ruleID("deriveddata"), "xcode.derived-data");
    EXPECT_EQ(KnownPlaces::ruleID("DerivedData"), "projects.builds");
    EXPECT_EQ(KnownPlaces::ruleID(".tox"), "projects.builds");
    EXPECT_EQ(parseStrength(1), S::fileType);
    EXPECT_EQ(parseStrength(3), std::nullopt);
    EXPECT_LT(S::area, S::fileType);
}

TEST(KnownPlaces, Glob) {
    // A star may stand for nothing, so a*b accepts ab. The text before the first star and after
    // the last must not overlap: ab*b needs at least three characters and refuses ab. With a*b*c
    // the name must also end in c, which rules out acb.
    const std::tuple<const char*, const char*, bool> cases[] = {
        {"*", "anything", true},           {"androidstudio*", "androidstudio2024.1", true},
        {"*devicesupport", "ios devicesupport", true}, {"a*b", "ab", true},
        {"ab*b", "ab", false},             {"pip", "pip", true},
        {"pip", "pipx", false},            {"a*b*c", "axxbyyc", true},
        {"a*b*c", "acb", false},           {"*x*", "yyxyy", true},
    };
    for (const auto& [pattern, name, expected] : cases)
        EXPECT_EQ(KnownPlaces::glob(pattern, name), expected) << pattern << " " << name;
}

TEST(KnownPlaces, Match) {
    struct Case {
        std::string path;
        bool folder;
        std::optional<RuleMatch> expected;
    };
    const auto m = [](K kind, S strength, const char* rule) { return std::optional<RuleMatch>(RuleMatch{kind, strength, rule}); };
    // A specific place usually outranks a file type, so a dmg in Homebrew's cache is cache, but a
    // crash report there is still a log. An area is weakest: node_modules inside Containers wins
    // over it. Position counts too: .gradle in the home folder is a developer tool, while one
    // inside a project is build output. Foo.app.zip is an installer because of the .app before
    // .zip. The two cloud folders give nothing for their plain contents, yet an installer inside
    // one is still recognised by type.
    const Case cases[] = {
        {"/Users/x/Library/Caches/Homebrew/downloads/x.dmg", false, m(K::cache, S::specific, "homebrew.cache")},
        {"/Users/x/Library/Caches/Homebrew/x.crash", false, m(K::log, S::fileType, "file extension")},
        {"/Users/x/Downloads/Setup.dmg", false, m(K::installer, S::fileType, "installer file")},
        {"/Users/x/Downloads/Foo.app.zip", false, m(K::installer, S::fileType, "installer file")},
        {"/Users/x/Downloads/notes.zip", false, m(K::archive, S::fileType, "file type")},
        {"/Users/x/Pictures/Photos Library.photoslibrary/originals/a.heic", false, m(K::appData, S::specific, "app library")},
        {"/Users/x/VMs/Disk.vmdk", false, m(K::appData, S::specific, "virtual machine")},
        {"/Users/x/VMs/Win.utm", true, m(K::appData, S::specific, "virtual machine")},
        {"/Users/x/.npm/_cacache/x", false, m(K::cache, S::specific, "node.caches")},
        {"/Users/x/.gradle/caches", true, m(K::cache, S::specific, "gradle.caches")},
        {"/Users/x/code/app/.gradle/x", false, m(K::buildOutput, S::specific, "projects.builds")},
        {"/Users/x/.gradle/x", false, m(K::developerTool, S::area, "gradle")},
        {"/Users/x/Library/Containers/x", true, m(K::appData, S::area, "Library folder")},
        {"/Users/x/Library/Containers/x/node_modules/y", false, m(K::buildOutput, S::specific, "node.modules")},
        {"/Users/x/Library/Mobile Documents/anything", true, std::nullopt},
        {"/Users/x/Library/CloudStorage/anything", true, std::nullopt},
        {"/Users/x/Library/CloudStorage/Drive/Setup.dmg", false, m(K::installer, S::fileType, "installer file")},
        {"/Users/x/.secret-tool/data", false, m(K::appData, S::area, "hidden folder")},
        {"/Users/x/.Trash/x", false, std::nullopt},
        {"/Volumes/Disk/.Spotlight-V100", true, m(K::appData, S::specific, "drive system folder")},
        {"/Volumes/Disk/Backups.backupdb", true, m(K::backup, S::specific, "drive system folder")},
        {"/Volumes/Disk", true, std::nullopt},
        {"/Volumes/Disk/.Trashes", true, std::nullopt},
        {"/private/var/folders/ab/cd1234/C/com.x", true, m(K::cache, S::specific, "temporary folder")},
        {"/var/folders/ab/cd1234/T/x", false, m(K::cache, S::specific, "temporary folder")},
        {"/opt/homebrew/Cellar/git", true, m(K::developerTool, S::specific, "homebrew.cleanup")},
        {"/Library/Caches/com.apple.aned", true, m(K::cache, S::specific, "shared data")},
        {"/Library/Caches/anything-else", true, m(K::cache, S::specific, "Library folder")},
        {"/Applications/Install macOS Sonoma.app", true, m(K::installer, S::fileType, "installer app")},
        {"/Applications/Sonoma Installer.app", true, std::nullopt},
        {"/Users/x/Library/Developer/Xcode/iOS DeviceSupport/17.0", true,
         m(K::developerTool, S::specific, "xcode.device-support")},
        {"/Users/x/Library/Caches/Google/AndroidStudio2024.1/x", false, m(K::cache, S::specific, "android.studio-cache")},
        {"/Users/x/Library/iTunes/iPhone Software Updates/a.ipsw", false, m(K::installer, S::fileType, "installer file")},
        {"/Users/x/Documents/notes.txt", false, m(K::document, S::fileType, "file type")},
        {"/Users/x/Documents/data.bin", false, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = KnownPlaces::match(PathSample(c.path, c.folder), home);
        // The streamed text names the kind and rule actually found, which tells a wrong rule apart
        // from no match.
        EXPECT_EQ(got, c.expected) << c.path << " gave " << (got ? toString(got->kind) + " " + got->rule : "none");
    }
    EXPECT_EQ(RuleMatch(K::log, S::fileType, "x").source(), KindSource::fileType);
    EXPECT_EQ(RuleMatch(K::log, S::area, "x").source(), KindSource::rules);
}

TEST(KnownPlaces, KindOfFileNamedCachesPerExtensionPair) {
    using platform::UniformTypes::lookups;
    // The counter runs for the whole process, so each part notes its value first and compares the
    // difference.
    auto before = lookups();
    EXPECT_EQ(KnownPlaces::kind("README"), std::nullopt);
    EXPECT_EQ(KnownPlaces::kind("data.bin"), std::nullopt);
    EXPECT_EQ(KnownPlaces::typeKind("bin"), std::nullopt);
    EXPECT_EQ(lookups(), before) << "vague extensions never reach the type table";

    before = lookups();
    EXPECT_EQ(KnownPlaces::kind("a.TAR.GZ"), K::archive);
    EXPECT_EQ(KnownPlaces::kind("b.tar.gz"), K::archive);
    EXPECT_EQ(KnownPlaces::typeKind("qqzzkind"), std::nullopt);
    EXPECT_EQ(KnownPlaces::typeKind("qqzzkind"), std::nullopt);
    // Two lookups for four calls: upper and lower case tar.gz share one entry, and an unknown
    // extension is remembered as well. An earlier test in the same process that used either
    // extension would lower this number.
    EXPECT_EQ(lookups() - before, 2u);
}

TEST(KnownPlaces, TwoThreadsFillOneCache) {
    std::vector<std::string> names;
    for (const char* ext : {"mov", "mp3", "png", "pdf", "key", "numbers", "rtf", "epub", "log", "iso", "xz", "ttf"})
        for (int i = 0; i < 50; ++i) names.push_back("f" + std::to_string(i) + "." + ext);
    for (const char* ext : {"mov", "mp3", "png", "pdf", "key", "numbers", "rtf", "epub", "log", "iso", "xz", "ttf"})
        names.push_back(std::string("g.") + ext);
    // Both vectors get their full size up front, so no thread makes them grow, and each thread
    // writes to its own vector. What the threads share is the cache inside KnownPlaces.
    std::vector<std::optional<K>> first(names.size()), second(names.size());
    std::thread a([&] {
        for (size_t i = 0; i < names.size(); ++i) first[i] = KnownPlaces::kind(names[i]);
    });
    std::thread b([&] {
        // This thread runs from the end, so the two begin with different extensions and meet on
        // the way. Testing before the decrement lets an unsigned index reach 0 and stop without
        // wrapping around.
        for (size_t i = names.size(); i-- > 0;) second[i] = KnownPlaces::kind(names[i]);
    });
    a.join();
    b.join();
    // Equal results could still be equally wrong, so a few known answers follow. The joins above
    // must come first, since reading the vectors while a thread writes would be a data race.
    EXPECT_EQ(first, second);
    EXPECT_EQ(KnownPlaces::kind("g.mov"), K::media);
    EXPECT_EQ(KnownPlaces::kind("g.log"), K::log);
    EXPECT_EQ(KnownPlaces::kind("g.iso"), K::installer);
    EXPECT_EQ(KnownPlaces::kind("g.pdf"), K::document);
}
