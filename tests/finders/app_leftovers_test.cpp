/*
 * Runs the search for what an app leaves in the Library folder against real files laid out in a
 * temporary home. The tests that need a disk first create folders of chosen sizes, then build a
 * policy for that home, and then compare whole ordered lists of relative path and title. They
 * cover the places of one given app, the folders whose app is gone, and the turning of a place
 * into a cleanup item. The layouts mix in decoys that must stay out of the answer, so what is
 * absent from a list matters as much as what is in it.
 */
#include "core/finders/app_leftovers.h"
#include "core/foundation/bulk_walk.h"
#include "core/foundation/display_texts.h"
#include "core/foundation/protection_policy.h"
#include "tests/finders/home_policy.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

using namespace tesset;
using tesset::testing::TempDir;
namespace tt = tesset::testing;
namespace fs = std::filesystem;

namespace {

using Band = AppLeftover::Band;

// The bundle path is the same fixed text for every name and the size is a token 1 byte, so results
// differ only through the name, the identifier and the fields a test sets afterwards.
AppUsage usageOf(std::string name, std::optional<std::string> id) {
    InstalledApp app{std::move(name), std::move(id), std::nullopt, "/Applications/Tool.app", std::nullopt};
    return AppUsage(app, 1, AppUsage::LastUse::notTracked());
}

// A folder holding one file of `bytes` bytes.
void place(const fs::path& folder, int64_t bytes) { tt::makeFile(folder / "f", bytes); }

// Turns results into pairs that can be compared with a literal table. The path is cut by text
// alone, without touching the disk, and the order of the results is kept, so a comparison also
// checks the sorting.
std::vector<std::pair<std::string, std::string>> listed(const std::vector<AppLeftover>& found, const fs::path& lib) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& l : found) out.emplace_back(l.url.lexically_relative(lib).string(), l.title);
    return out;
}

// Measures what removing a path would give back, with clones taken into account. Space on disk
// depends on the file system, so the tests compare against this measurement rather than the byte
// counts they wrote.
int64_t freeable(const fs::path& url) {
    BulkWalk walk;
    walk.clonesAware = true;
    return walk.run(url).freeableBytes;
}

using Listing = std::vector<std::pair<std::string, std::string>>;

}  // namespace

// The written sizes fix the expected order: rebuilds, then settings, then data, with the larger
// place first inside a band. So the empty WebKit folder stands before Application Support/Tool
// with its 70000 bytes, because its band comes earlier.
TEST(AppLeftovers, FindsTheAppsPlacesByBandAndSize) {
    TempDir home("home");
    const fs::path lib = home / "Library";
    place(lib / "Caches/com.example.tool", 40000);
    place(lib / "Caches/com.example.tool.agent", 90000);
    place(lib / "Caches/com.example.tool.ShipIt", 10000);
    // Shares the identifier's letters but has no dot after them, so it belongs to another app. At
    // 500000 bytes it would head the list if a bare prefix were enough; the agent and ShipIt
    // folders match because a dot follows.
    place(lib / "Caches/com.example.toolbox", 500000);
    place(lib / "Logs/com.example.tool", 20000);
    place(lib / "Logs/Tool", 60000);
    place(lib / "Saved Application State/com.example.tool.savedState", 5000);
    tt::makeFile(lib / "Preferences/com.example.tool.plist", 300);
    tt::makeFolder(lib / "HTTPStorages");
    place(home / "Elsewhere", 100);
    // A link standing where the app's folder would be is left out of the expected list, and so is
    // the folder it points to.
    tt::makeSymlink(home / "Elsewhere", lib / "HTTPStorages/com.example.tool");
    tt::makeFolder(lib / "WebKit/com.example.tool");  // empty, still listed
    place(lib / "Application Support/com.example.tool", 8000);
    place(lib / "Application Support/Tool", 70000);
    // Reached only when the last argument of find is true, which is why the first expected list
    // lacks it.
    place(lib / "Containers/com.example.tool", 1000);
    const ProtectionPolicy policy = tt::homePolicy(home.path());

    const auto found = AppLeftovers::find(usageOf("Tool", "com.example.tool"), home.path(), policy, false);
    EXPECT_EQ(listed(found, lib), (Listing{
                                      {"Caches/com.example.tool.agent", "Cache"},
                                      {"Logs/Tool", "Logs"},
                                      {"Caches/com.example.tool", "Cache"},
                                      {"Logs/com.example.tool", "Logs"},
                                      {"Caches/com.example.tool.ShipIt", "Cache"},
                                      {"Saved Application State/com.example.tool.savedState", "Window positions"},
                                      {"Preferences/com.example.tool.plist", "Settings"},
                                      {"WebKit/com.example.tool", "Web pages it saved"},
                                      {"Application Support/Tool", "Its data"},
                                      {"Application Support/com.example.tool", "Its data"},
                                  }));
    for (const auto& l : found) {
        // Only places the app rebuilds start out ticked; settings and data need the user's own
        // choice.
        EXPECT_EQ(l.chosenByDefault(), l.band == Band::rebuilds);
        EXPECT_EQ(l.bytes, freeable(l.url));
    }

    const auto withContainers = AppLeftovers::find(usageOf("Tool", "com.example.tool"), home.path(), policy, true);
    ASSERT_EQ(withContainers.size(), found.size() + 1);
    // The container comes last because it is in the data band and, at 1000 bytes, is smaller than
    // both Application Support folders.
    EXPECT_EQ(withContainers.back().url, lib / "Containers/com.example.tool");
    EXPECT_EQ(withContainers.back().title, "Its private folder");
    EXPECT_EQ(withContainers.back().band, Band::data);

    // A place the user keeps to themselves is not offered.
    const auto kept = AppLeftovers::find(usageOf("Tool", "com.example.tool"), home.path(),
                                         policy.adding(lib / "Logs/Tool"), false);
    EXPECT_EQ(kept.size(), found.size() - 1);
    for (const auto& l : kept) EXPECT_NE(l.url, lib / "Logs/Tool");

    // An app named like its identifier reaches "Logs/com.example.tool" twice; it is listed once.
    const auto sameName =
        AppLeftovers::find(usageOf("com.example.tool", "com.example.tool"), home.path(), policy, false);
    EXPECT_EQ(std::count_if(sameName.begin(), sameName.end(),
                            [&](const AppLeftover& l) { return l.url == lib / "Logs/com.example.tool"; }),
              1);
}

TEST(AppLeftovers, NothingOrOnlyIdentifierPlacesForUnsuitableApps) {
    TempDir home("home");
    const fs::path lib = home / "Library";
    place(lib / "Caches/com.example.tool", 4000);
    // Each of these names gets real folders, so an answer without them shows that the name was
    // refused and not that nothing was there. "Documents" is the exception: the last check expects
    // its two folders plus the cache, which makes 3.
    for (const char* name : {"Data", "App", "Ab", "Documents"}) {
        place(lib / "Logs" / name, 4000);
        place(lib / "Application Support" / name, 4000);
    }
    // The target of the climbing names: from Library/Logs, "../../Documents" leads to this folder
    // in the home.
    place(home / "Documents", 4000);
    place(lib / "Caches/com.apple.tool", 4000);
    place(lib / "Caches/tool", 4000);
    const ProtectionPolicy policy = tt::homePolicy(home.path());

    struct Case {
        const char* what;
        AppUsage usage;
        Listing expected;
    };
    // Name and identifier are both good here, so an empty answer can only come from the flag. The
    // same holds for the Apple source below.
    AppUsage copy = usageOf("Tool", "com.example.tool");
    copy.hasAnotherCopy = true;
    AppUsage fromApple = usageOf("Tool", "com.example.tool");
    fromApple.source = AppUsage::Source::apple;
    // A name that can't be used costs only the places found by name; those found by identifier are
    // still listed.
    const Listing idOnly{{"Caches/com.example.tool", "Cache"}};
    // The first rows expect nothing at all, the later ones only the identifier's cache. The NUL
    // row passes a length of 10 because a string built from the bare literal would end after "Doc"
    // and test a different name.
    const std::vector<Case> cases{
        {"another copy", copy, {}},
        {"from Apple", fromApple, {}},
        {"no identifier", usageOf("Tool", std::nullopt), {}},
        {"identifier without a dot", usageOf("Tool", "tool"), {}},
        {"Apple's identifier", usageOf("Tool", "COM.Apple.tool"), {}},
        {"identifier with an empty piece", usageOf("Tool", "com..tool"), {}},
        {"identifier climbing out", usageOf("Tool", "../../Documents.x"), {}},
        {"identifier with a folder", usageOf("Tool", "com.example/../../../Documents"), {}},
        {"shared name", usageOf("Data", "com.example.tool"), idOnly},
        {"shared name in capitals", usageOf("APP", "com.example.tool"), idOnly},
        {"two-letter name", usageOf("Ab", "com.example.tool"), idOnly},
        {"name climbing out", usageOf("..", "com.example.tool"), idOnly},
        {"name with a folder", usageOf("../../Documents", "com.example.tool"), idOnly},
        {"name with a NUL", usageOf(std::string("Doc\0uments", 10), "com.example.tool"), idOnly},
    };
    for (const auto& c : cases)
        EXPECT_EQ(listed(AppLeftovers::find(c.usage, home.path(), policy, true), lib), c.expected) << c.what;
    // A plain name that happens to match a folder is the app's own.
    EXPECT_EQ(AppLeftovers::find(usageOf("Documents", "com.example.tool"), home.path(), policy, false).size(), 3u);
}

TEST(AppLeftovers, IdentifierShapes) {
    // Two pieces are the least that passes, as in "a.b". A piece may start with a digit, and may
    // hold hyphens, underscores and capitals after its first character.
    for (const char* good : {"com.example.tool", "a.b", "9to5.app-x.Tool_2"})
        EXPECT_TRUE(AppLeftovers::isSafeIdentifier(good)) << good;
    // These fail for an empty piece at the start, middle or end, for too few pieces, for a piece
    // opening with a hyphen or underscore, or for a space, slash or non-ASCII letter.
    for (const char* bad : {"", "tool", ".com.tool", "com.tool.", "com..tool", "-com.tool", "_x.y", "com.ex ample",
                            "com/x.y", "com.x/..", "com.é.x"})
        EXPECT_FALSE(AppLeftovers::isSafeIdentifier(bad)) << bad;
}

// A folder passes several tests before it is listed: its name must look like an identifier, no
// installed app may own it, the system must not know it, and it must be a folder of at least the
// given size. The layout has entries that fail at each stage.
TEST(AppLeftovers, OrphansOfAppsNoLongerHere) {
    TempDir home("home");
    const fs::path caches = home / "Library/Caches";
    const fs::path states = home / "Library/Saved Application State";
    place(caches / "com.example.tool.agent", 90000);  // owned by an installed app
    place(caches / "com.other.gone", 300000);
    place(caches / "com.exact.size", 50000);
    // Passes the name tests and is asked about, but being empty it falls under the size limit.
    tt::makeFolder(caches / "com.small.one");
    place(caches / "com.known.app", 90000);
    for (const char* never : {"com.example", "com..tool", "xyz.example.tool", "com.example.tool+beta",
                              "com.apple.thing", "Com.Apple.Other"})
        place(caches / never, 90000);
    // Large enough and well named, yet a plain file, so it is asked about and then not listed.
    tt::makeFile(caches / "com.plain.file", 90000);
    place(states / "com.gone.app.savedState", 60000);
    // In this folder the name must end in ".savedState". Without that ending it isn't even asked
    // about, while "com.gone.app.savedState" is asked about as "com.gone.app".
    place(states / "com.no.ending", 20000);
    const ProtectionPolicy policy = tt::homePolicy(home.path());

    // The capitals differ from the folder on disk, so ownership has to ignore case, and it also
    // covers longer identifiers such as "com.example.tool.agent". The app without an identifier
    // owns nothing here.
    const std::vector<InstalledApp> installed{
        {"Tool", "com.Example.TOOL", std::nullopt, "/Applications/Tool.app", std::nullopt},
        {"Nameless", std::nullopt, std::nullopt, "/Applications/Nameless.app", std::nullopt}};
    std::vector<std::string> asked;
    // The limit is the measured size of com.exact.size itself. That folder is still listed, so the
    // limit is inclusive.
    const auto found =
        AppLeftovers::orphans(home.path(), installed, freeable(caches / "com.exact.size"), policy,
                              [&](const std::string& base) {
                                  asked.push_back(base);
                                  return base == "com.known.app";
                              });
    // Both places are merged and sorted by size: 300000, then 60000 from the saved states, then
    // 50000.
    EXPECT_EQ(listed(found, home / "Library"), (Listing{
                                                   {"Caches/com.other.gone", "com.other.gone: cache"},
                                                   {"Saved Application State/com.gone.app.savedState",
                                                    "com.gone.app: window positions"},
                                                   {"Caches/com.exact.size", "com.exact.size: cache"},
                                               }));
    for (const auto& l : found) EXPECT_EQ(l.band, Band::rebuilds);
    // Only names that passed the text tests and the installed-app lookup are asked about.
    EXPECT_EQ(asked, (std::vector<std::string>{"com.exact.size", "com.known.app", "com.other.gone", "com.plain.file",
                                               "com.small.one", "com.gone.app"}));
    // Where the system can't be asked, nothing is an orphan.
    EXPECT_TRUE(AppLeftovers::orphans(home.path(), {}, 0, policy, AppLeftovers::macOSKnowsApp).empty());
}

TEST(AppLeftovers, ItemsAndBands) {
    TempDir home("home");
    const fs::path cache = home / "Library/Caches/com.example.tool";
    place(cache, 7000);
    const fs::path prefs = home / "Library/Preferences/com.example.tool.plist";
    tt::makeFile(prefs, 300);
    const ProtectionPolicy policy = tt::homePolicy(home.path());

    // The size of 1 passed in is deliberately far off: the item is measured afresh, which the
    // check for at least 7000 bytes relies on.
    const CleanupItem item = AppLeftovers::item({cache, "Cache", Band::rebuilds, 1}, "Tool", policy);
    EXPECT_EQ(item.id, "apps.leftover:" + cache.string());
    EXPECT_EQ(item.ruleID, "apps.leftover");
    // After the app's name the title goes on in lower case; without a name, as for the settings
    // below, it keeps its capital.
    EXPECT_EQ(item.title, "Tool: cache");
    EXPECT_EQ(item.location, "~/Library/Caches/com.example.tool");
    EXPECT_EQ(item.ecosystem, Ecosystem::apps);
    EXPECT_EQ(item.tier, Tier::decision);
    EXPECT_TRUE(item.canMoveToTrash());
    EXPECT_EQ(item.whatYouLose, "Tool: cache. It makes these again.");
    EXPECT_EQ(item.howItComesBack, "Put it back from the Trash screen until the Trash is emptied.");
    EXPECT_EQ(item.comeback, Comeback::byItself);
    EXPECT_EQ(item.pickedByYou, true);
    EXPECT_EQ(item.waitsFor, std::nullopt);
    EXPECT_EQ(item.personalFile, std::nullopt);
    // Stops the test here if there is no size, since the next line dereferences it. The size may
    // exceed 7000, so only a lower bound is checked.
    ASSERT_TRUE(item.size);
    EXPECT_GE(item.size->apparentBytes, 7000);
    EXPECT_EQ(item.fingerprint, Fingerprint::of(cache));

    const CleanupItem settings = AppLeftovers::item({prefs, "Settings", Band::settings, 1}, std::nullopt, policy);
    EXPECT_EQ(settings.title, "Settings");
    EXPECT_EQ(settings.whatYouLose, "Settings. Your settings and sign-ins.");
    EXPECT_EQ(settings.comeback, Comeback::gone);
    EXPECT_EQ(AppLeftovers::item({prefs, "Its data", Band::data, 1}, "Tool", policy).whatYouLose,
              "Tool: its data. May hold your own work.");
    // The app's name is its Info.plist's to say: shown escaped and cut, in the title and the sentence.
    const CleanupItem hostile = AppLeftovers::item({cache, "Cache", Band::rebuilds, 1}, "To\u202Eol\x1b[2J\n", policy);
    // The direction override, the escape character and the line break become visible text, while
    // "[2J" stays as it is because its characters are printable.
    EXPECT_EQ(hostile.title, "To\\u202eol\\x1b[2J\\x0a: cache");
    EXPECT_EQ(hostile.whatYouLose, "To\\u202eol\\x1b[2J\\x0a: cache. It makes these again.");
    // About a million letters are cut to nameLength characters, counting the ellipsis. The cut
    // falls on the joined title, so ": cache" is lost as well, and the sentence reuses the
    // shortened title.
    const CleanupItem huge = AppLeftovers::item({cache, "Cache", Band::rebuilds, 1}, std::string(1 << 20, 'T'), policy);
    EXPECT_EQ(huge.title, std::string(DisplayTexts::nameLength - 1, 'T') + "\u2026");
    EXPECT_EQ(huge.whatYouLose, huge.title + ". It makes these again.");

    std::vector<std::string> titles;
    // The order of all() is checked through the titles, and each band must survive the trip
    // through its number.
    for (Band band : AppLeftoverBands::all()) {
        titles.push_back(AppLeftoverBands::title(band));
        EXPECT_EQ(AppLeftoverBands::fromRawValue(static_cast<int>(band)), band);
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"It makes these again", "Your settings and sign-ins",
                                                "May hold your own work"}));
    // A number without a band gives no value, so a caller has to handle that case.
    EXPECT_EQ(AppLeftoverBands::fromRawValue(3), std::nullopt);
}
