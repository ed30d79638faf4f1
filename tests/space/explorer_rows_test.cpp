/*
 * Pins down how the rows of a disk explorer are made, from a single entry to whole lists. A single
 * entry is tested for its id, whether it opens and whether it may be moved. DiskLedger turns
 * volume figures into rows that add up to the capacity, and OtherData turns container and store
 * folders into rows. Tests that need real files build a tree in a TempDir first, then hand its
 * home to a ProtectionPolicy, and only then ask for a decision or a list. Permission cases run as
 * another user, because root ignores mode bits.
 */
#include "core/foundation/data_volume.h"
#include "core/foundation/other_data_names.h"
#include "core/space/disk_ledger.h"
#include "core/space/explorer_entry.h"
#include "core/space/other_data.h"
#include "tests/support/temp_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <unordered_set>
#include <vector>

namespace tesset {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using Access = ExplorerEntry::Access;
using Kind = ExplorerEntry::Kind;

// With the defaults a row has no place and open access, so a test spells out only what it is
// about. The name is "n" throughout, which no expectation here depends on.
ExplorerEntry row(fs::path url, Kind kind = Kind::folder, std::optional<ExplorerPlace> place = std::nullopt,
                  Access access = Access::open()) {
    return ExplorerEntry(std::move(url), "n", kind, std::move(place), std::move(access), std::nullopt, std::nullopt);
}

TEST(ExplorerEntry, IdentityOpeningAndKinds) {
    // An explicit fixedID wins over the place: this row would otherwise be called "apps", as the
    // next check shows.
    auto fixed = row("/a", Kind::reported, ExplorerPlace::apps());
    fixed.fixedID = "part:free";
    EXPECT_EQ(fixed.id(), "part:free");
    EXPECT_EQ(row("/a", Kind::folder, ExplorerPlace::apps()).id(), "apps");
    EXPECT_EQ(row("/a", Kind::folder, ExplorerPlace::shared()).id(), "shared");
    EXPECT_EQ(row("/a", Kind::folder, ExplorerPlace::otherData()).id(), "otherData");
    EXPECT_EQ(row("/a", Kind::folder, ExplorerPlace::adminOnly()).id(), "adminOnly");
    // The top and folder places have no id of their own, so the URL is used. In the second case
    // that is the row's URL, not the "/elsewhere" path held by the place.
    EXPECT_EQ(row("/Users/ann", Kind::folder, ExplorerPlace::top()).id(), "/Users/ann");
    EXPECT_EQ(row("/Users/ann/x", Kind::folder, ExplorerPlace::folder("/elsewhere")).id(), "/Users/ann/x");

    // Opening takes two things together, a place to go to and open access. Each false case below
    // takes away just one of them.
    EXPECT_TRUE(row("/a", Kind::folder, ExplorerPlace::folder("/a")).opens());
    EXPECT_FALSE(row("/a", Kind::folder, ExplorerPlace::folder("/a"), Access::askFirst(true)).opens());
    EXPECT_FALSE(row("/a", Kind::folder, ExplorerPlace::folder("/a"), Access::closed("x")).opens());
    EXPECT_FALSE(row("/a").opens());

    EXPECT_EQ(parseExplorerEntryKind("reported"), Kind::reported);
    // Kind names are matched exactly, capitals included. An unknown or empty name gives no kind
    // rather than a default one.
    EXPECT_EQ(parseExplorerEntryKind("Folder"), std::nullopt);
    EXPECT_EQ(parseExplorerEntryKind(""), std::nullopt);

    const auto fresh = row("/a");
    EXPECT_EQ(fresh.fileCount, 0);
    EXPECT_TRUE(fresh.alsoMeasures.empty() && fresh.moveSizes.empty());
    EXPECT_FALSE(fresh.changed || fresh.viaFinder || fresh.capacity || fresh.available || fresh.moveURLs ||
                 fresh.waitsFor || fresh.cacheOf);

    // Equality looks at what a value carries, not just at its variant: the closed sentence, the
    // askFirst flag and the folder path all count.
    EXPECT_NE(Access::closed("a"), Access::closed("b"));
    EXPECT_NE(Access::askFirst(true), Access::askFirst(false));
    // A std::filesystem::path compares element by element and would call these two equal. Places
    // compare by spelling, so the doubled slash makes a different place.
    EXPECT_NE(ExplorerPlace::folder("/a/b"), ExplorerPlace::folder("/a//b"));
    EXPECT_EQ(ExplorerPlace::folder("/a/b"), ExplorerPlace::folder("/a/b"));
    const std::unordered_set<ExplorerPlace> places{ExplorerPlace::top(), ExplorerPlace::folder("/a"),
                                                   ExplorerPlace::folder("/a"), ExplorerPlace::apps()};
    // Four places go in and one is a repeat, so three remain. This needs the hash to agree with
    // equality.
    EXPECT_EQ(places.size(), 3u);
}

// decideMove recomputes stays on each call, but it writes viaFinder only when the move has to go
// through Finder. A value left from an earlier call therefore survives every other outcome.
TEST(ExplorerEntry, DecideMoveKeepsViaFinderUnlessFinderRoutes) {
    TempDir root("decide");
    const fs::path home = root / "home";
    makeFolder(home / "Documents");
    makeFile(home / "work/mine.txt", 10);
    // The parent lets anyone rename its entries while the inner folder refuses writes. Moving a
    // folder to another parent rewrites its ".." entry, so the folder's own mode is the one
    // obstacle left.
    makeFolder(home / "work/open/readonly");
    ::chmod((home / "work/open").c_str(), 0777);
    ::chmod((home / "work/open/readonly").c_str(), 0555);
    const ProtectionPolicy policy(home, {}, {}, {}, ProtectionPolicy::defaultSystemPrefixes());

    // A protected folder gets a reason to stay, and the earlier viaFinder is left alone.
    auto blocked = row(home / "Documents");
    blocked.viaFinder = "earlier";
    blocked.decideMove(policy);
    EXPECT_TRUE(blocked.stays.has_value());
    EXPECT_EQ(blocked.viaFinder, "earlier");

    // This path was never created, so the missing file gives the reason, and again viaFinder keeps
    // its value.
    auto gone = row(home / "work/gone", Kind::file);
    gone.viaFinder = "earlier";
    gone.decideMove(policy);
    EXPECT_EQ(gone.stays, "It is no longer there.");
    EXPECT_EQ(gone.viaFinder, "earlier");

    // A movable file loses the stale "old" reason. Without that reset, a row once blocked would
    // stay blocked after the obstacle had gone.
    auto mine = row(home / "work/mine.txt", Kind::file);
    mine.stays = "old";
    mine.viaFinder = "earlier";
    mine.decideMove(policy);
    EXPECT_EQ(mine.stays, std::nullopt);
    EXPECT_EQ(mine.viaFinder, "earlier");

    // A folder that can't be written is a directory only for folder, package and drive rows.
    const int code = testing::runAsNobody([&] {
        // Mismatches are counted and handed back as the result, so one check outside the lambda
        // judges all six kinds.
        int failures = 0;
        for (Kind kind : {Kind::folder, Kind::package, Kind::drive, Kind::file, Kind::link, Kind::reported}) {
            // The same folder on disk is used each time and only the row's kind changes, which
            // shows that decideMove goes by the kind here.
            auto entry = row(home / "work/open/readonly", kind);
            entry.stays = "old";
            entry.decideMove(policy);
            const bool directory = kind == Kind::folder || kind == Kind::package || kind == Kind::drive;
            // No kind may keep a reason to stay. A folder, package or drive must be routed through
            // Finder, and the other three must not be.
            if (entry.stays || entry.viaFinder.has_value() != directory) ++failures;
        }
        return failures;
    });
    ::chmod((home / "work/open/readonly").c_str(), 0755);
    EXPECT_EQ(code, 0);
}

TEST(DiskLedger, RowsNeverNegativeAndAddingUpExactly) {
    // The figures fit together: 300 free, 500 used on the volume, and 150 + 50 reported by the
    // system make the capacity of 1000.
    DiskFigures figures{1000, 300, 500, {{"macos", "macOS", "The system", 150, SpaceBreakdown::Source::reported, false},
                                         {"vm", "Virtual memory", "Swap", 50, SpaceBreakdown::Source::reported, false}},
                        std::nullopt, {}};
    // With 200 of the 500 measured, 300 is left unmeasured. The rows hold 300 + 150 + 50 + 300 =
    // 800, and the measured 200 completes the 1000.
    const auto rows = DiskLedger::rows(figures, 200, false, false);
    ASSERT_EQ(rows.size(), 4u);
    // The unmeasured remainder comes first, the reported parts follow in the order given, and free
    // space closes the list.
    EXPECT_EQ(rows[0].id(), "part:unmeasured");
    EXPECT_EQ(rows[0].bytes, 300);
    EXPECT_EQ(rows[1].id(), "part:macos");
    EXPECT_EQ(rows[1].name, "macOS");
    EXPECT_EQ(rows[1].access, Access::closed("The system"));
    EXPECT_EQ(rows[1].bytes, 150);
    EXPECT_EQ(rows[3].id(), "part:free");
    EXPECT_EQ(rows[3].bytes, 300);
    // No ledger row is something the user can move, so each one carries a fixed reason to stay and
    // points at the volume's root.
    for (const auto& r : rows) {
        EXPECT_EQ(r.kind, Kind::reported);
        EXPECT_EQ(r.url, DataVolume::root());
        EXPECT_EQ(r.stays, "macOS looks after this.");
    }
    // From nothing measured up to the full 500, the unmeasured row shrinks by what is measured, so
    // the sum stays at 1000.
    for (int64_t measured : {0, 1, 250, 500}) EXPECT_TRUE(DiskLedger::addsUp(figures, measured)) << measured;
    // One unit too many would leave -1 unmeasured. The row stops at 0 instead, so the total
    // becomes 1001 and addsUp says no, which keeps the mismatch visible.
    EXPECT_EQ(DiskLedger::rows(figures, 501, false, false)[0].bytes, 0);
    EXPECT_EQ(DiskLedger::accountedFor(figures, 501), 1001);
    EXPECT_FALSE(DiskLedger::addsUp(figures, 501));
    figures.reported.clear();
    // Without reported parts, the unmeasured and free rows are still there.
    EXPECT_EQ(DiskLedger::rows(figures, 0, true, true).size(), 2u);

    // The flags are the last two arguments of rows, and they change only the wording of the first
    // row.
    struct Case {
        bool totals, admin;
        std::string name, sentence;
    };
    // The totals flag drops protected folders, app data and virtual machines from the sentence and
    // brings in keys and keychains. The admin flag drops other accounts and what an administrator
    // can read. The row is called "What's left" only when both are set.
    for (const auto& c : std::vector<Case>{
             {false, false, "Not looked inside",
              "Protected folders, other apps' data, virtual machines, other accounts, local snapshots, and what only "
              "an administrator can read."},
             {false, true, "Not looked inside",
              "Protected folders, other apps' data, virtual machines and local snapshots."},
             {true, false, "Not looked inside",
              "Keys and keychains, which Mivane stays out of, other accounts, local snapshots, and what only an "
              "administrator can read."},
             {true, true, "What's left",
              "Keys and keychains, which Mivane stays out of, local snapshots, and whatever else macOS keeps to "
              "itself."}}) {
        const auto first = DiskLedger::rows(figures, 0, c.totals, c.admin)[0];
        EXPECT_EQ(first.name, c.name);
        EXPECT_EQ(first.access, Access::closed(c.sentence));
    }
}

// Swap in use is the total minus the free amount, converted from kB to bytes: 2097148 - 1048572 =
// 1048576 kB. SwapCached sits in the text as a similar name that must not be picked up.
TEST(SystemProbes, SwapFromMemInfo) {
    EXPECT_EQ(SwapUsage::fromMemInfo("MemTotal:       16303512 kB\nSwapCached:        0 kB\n"
                                     "SwapTotal:       2097148 kB\nSwapFree:        1048572 kB\n"),
              int64_t{1048576} * 1024);
    // A machine with no swap has a known answer, 0. Missing lines or an unreadable number, as in
    // the next two checks, give no answer at all.
    EXPECT_EQ(SwapUsage::fromMemInfo("SwapTotal:       0 kB\nSwapFree:        0 kB\n"), 0);
    EXPECT_EQ(SwapUsage::fromMemInfo("MemTotal: 1 kB\n"), std::nullopt);
    EXPECT_EQ(SwapUsage::fromMemInfo("SwapTotal: x kB\nSwapFree: 1 kB\n"), std::nullopt);
#if defined(__x86_64__)
    // Apple silicon is arm64, so an x86_64 build has to answer no.
    EXPECT_FALSE(MacKind::isAppleSilicon());
#endif
}

// The answer has three states: app data found, none found, or not known because time ran out. A
// caller must not read the missing value as "none".
TEST(OtherData, HoldsAppDataAnswersInTimeOrNot) {
    TempDir root("appdata");
    const auto later = std::chrono::system_clock::now() + std::chrono::seconds(30);
    const auto past = std::chrono::system_clock::now() - std::chrono::seconds(1);
    // The telling folder lies three levels down, so looking only at direct children would miss it.
    makeFolder(root / "deep/a/b/IndexedDB");
    testing::makeEmptyFiles(root / "big", 2500);
    testing::makeEmptyFiles(root / "small", 1990);
    EXPECT_EQ(OtherData::holdsAppData(root / "deep", later), true);
    EXPECT_EQ(OtherData::holdsAppData(root / "big", later), false);
    // The deadline has already passed in this call and the next. The walk over 2,500 files gives
    // up, while the one over 1,990 still ends with a real answer, so the clock isn't consulted for
    // every entry.
    EXPECT_EQ(OtherData::holdsAppData(root / "big", past), std::nullopt);
    EXPECT_EQ(OtherData::holdsAppData(root / "small", past), false);
    // A missing folder counts as holding nothing, not as unknown.
    EXPECT_EQ(OtherData::holdsAppData(root / "missing", later), false);
}

// A leading "group" goes first, whatever its case, then a ten-character prefix of capitals and
// digits. "GROUP.ABCDE12345.com.acme" loses both and becomes "com.acme".
TEST(OtherData, NamesOfContainers) {
    struct Case {
        std::string name, bare;
    };
    // The prefix is dropped only when something follows it, so "ABCDE12345" alone stays whole, and
    // one small letter is enough to keep it. An empty part, as in "a..b", is preserved.
    for (const auto& c : std::vector<Case>{{"com.acme.editor", "com.acme.editor"},
                                           {"group.com.acme.editor", "com.acme.editor"},
                                           {"ABCDE12345.com.acme.editor", "com.acme.editor"},
                                           {"GROUP.ABCDE12345.com.acme", "com.acme"},
                                           {"group", ""},
                                           {"ABCDE12345", "ABCDE12345"},
                                           {"ABCDe12345.com.acme", "ABCDe12345.com.acme"},
                                           {"a..b", "a..b"}})
        EXPECT_EQ(OtherData::bareName(c.name), c.bare) << c.name;
    EXPECT_TRUE(OtherData::isApple("com.apple.Notes"));
    EXPECT_TRUE(OtherData::isApple("Group.com.apple.notes"));
    EXPECT_TRUE(OtherData::isApple("ABCDE12345.com.apple.x"));
    // "com.apple" has to end at a dot; a plain prefix comparison would wrongly take this name for
    // Apple's.
    EXPECT_FALSE(OtherData::isApple("com.applesauce.x"));
    EXPECT_EQ(OtherData::neverWalked(), OtherDataNames::neverWalked());
}

// One home holds a sample of every case at once, since the interesting part is which row claims a
// folder and that no other row claims it too.
TEST(OtherData, StoresAppGroupsCachesAndWhatMacOSKeeps) {
    TempDir root("otherdata");
    const fs::path home = root / "home";
    const fs::path c = home / "Library/Containers";
    const fs::path g = home / "Library/Group Containers";
    makeFolder(home / "Library/Mail");
    makeFolder(c / "com.apple.mail");
    makeFolder(root / "elsewhere");
    // The link must not be followed or measured. Neither it nor the .claude.json file appears in
    // the AI row, which lists only .codex.
    makeSymlink(root / "elsewhere", home / ".claude");
    makeFile(home / ".claude.json", 10);
    makeFolder(home / ".codex");
    // The cloud folder is recognised even with an account label after its name.
    makeFolder(home / "Dropbox (Personal)");
    // An app container keeps its caches under Data/Library/Caches, while a group container has
    // Library/Caches directly inside.
    const fs::path caches = c / "com.acme.editor/Data/Library/Caches";
    makeFile(caches / "blob", 10);
    // Three cache children must be held back: this one has IndexedDB deep inside, "Local Storage"
    // is refused by its own name, and zlink is a link. Only blob remains to be moved.
    makeFolder(caches / "web/deep/x/IndexedDB");
    makeFolder(caches / "Local Storage");
    makeSymlink(root / "elsewhere", caches / "zlink");
    // This lies outside Data, so it must not turn up among the cache items. The orphan's cache
    // below is placed the same way and so yields no cache row.
    makeFile(c / "com.acme.editor/Library/Caches/unused", 10);
    makeFolder(g / "ABCDE12345.com.acme.editor");
    makeFile(g / "group.com.acme.editor/Library/Caches/c2", 10);
    makeFile(c / "org.orphan.tool/Library/Caches/x", 10);
    makeFolder(c / "com.apple.Notes");
    // The policy below names this container as protected, so it must be missing from every row,
    // totals included.
    makeFolder(c / "com.secret.app");
    makeFolder(home / "Library/Calendars");
    makeFolder(home / "Library/com.apple.aiml");
    makeFolder(home / "Library/Application Support/com.apple.sharedfilelist");

    const ProtectionPolicy policy(home, {c / "com.secret.app"}, {}, {}, ProtectionPolicy::defaultSystemPrefixes());
    // Two bundles share an identifier apart from its capitals. Just one data row and one cache row
    // come out, both named after Acme Editor.
    const std::vector<InstalledApp> apps{
        {"Notes", "com.apple.Notes", std::nullopt, "/Applications/Notes.app", "Notes"},
        {"Acme Editor", "com.acme.editor", "2.1", "/Applications/Acme Editor.app", "Acme Editor"},
        {"Acme Copy", "COM.ACME.EDITOR", "1.0", "/Applications/Acme Copy.app", "Acme Copy"}};
    const auto rows = OtherData::entries(home, policy, apps);

    std::vector<std::string> ids;
    for (const auto& r : rows) ids.push_back(r.id());
    // Stores come first, then each app with its cache right behind it, and the macOS row last.
    // This is an ASSERT because the checks below index into rows.
    ASSERT_EQ(ids, (std::vector<std::string>{"store:mail", "store:cloud", "store:ai", "app:acme editor",
                                             "cache:acme editor", "app:org.orphan.tool", "store:macos"}));
    const std::string totalOnly = "Only its total is shown. Mivane doesn't list what's inside.";
    EXPECT_EQ(rows[0].alsoMeasures, (std::vector<fs::path>{home / "Library/Mail", c / "com.apple.mail"}));
    // The URL is the first of the measured folders.
    EXPECT_EQ(rows[0].url, home / "Library/Mail");
    EXPECT_EQ(rows[0].name, "Mail");
    EXPECT_EQ(rows[0].stays, totalOnly);
    EXPECT_EQ(rows[1].alsoMeasures, std::vector<fs::path>{home / "Dropbox (Personal)"});
    EXPECT_EQ(rows[2].alsoMeasures, std::vector<fs::path>{home / ".codex"});

    // The container and both group containers meet in one row, since their bare names are all
    // com.acme.editor.
    const auto& data = rows[3];
    EXPECT_EQ(data.name, "Acme Editor");
    EXPECT_TRUE(data.isAppData);
    EXPECT_EQ(data.alsoMeasures, (std::vector<fs::path>{c / "com.acme.editor", g / "ABCDE12345.com.acme.editor",
                                                        g / "group.com.acme.editor"}));
    const auto& cache = rows[4];
    EXPECT_EQ(cache.name, "Acme Editor cache");
    EXPECT_EQ(cache.url, caches);
    EXPECT_EQ(cache.stays, std::nullopt);
    // The items are listed one by one instead of naming the Caches folder, which would take the
    // held-back children along.
    const std::vector<fs::path> items{caches / "blob", g / "group.com.acme.editor/Library/Caches/c2"};
    EXPECT_EQ(cache.moveURLs, items);
    EXPECT_EQ(cache.alsoMeasures, items);
    // These files also lie inside the containers measured by the row before, so adding up both
    // rows would count them twice.
    EXPECT_TRUE(cache.countedElsewhere);
    EXPECT_EQ(cache.waitsFor, std::vector<std::string>{"Acme Editor"});
    EXPECT_EQ(cache.cacheOf, "Acme Editor");

    // No installed app has this identifier, so the row is named by the identifier and isn't marked
    // as app data.
    EXPECT_FALSE(rows[5].isAppData);
    // Apple's containers, the personal-data folders, then Apple's own folders not listed before.
    EXPECT_EQ(rows[6].alsoMeasures,
              (std::vector<fs::path>{c / "com.apple.Notes", home / "Library/Calendars",
                                     home / "Library/Application Support/com.apple.sharedfilelist",
                                     home / "Library/com.apple.aiml"}));
    // These rules hold for every row, whichever group it came from: something to measure, and no
    // trace of the protected container.
    for (const auto& r : rows) {
        EXPECT_EQ(r.kind, Kind::package);
        EXPECT_FALSE(r.alsoMeasures.empty());
        for (const auto& url : r.alsoMeasures) EXPECT_EQ(url.native().find("com.secret.app"), std::string::npos);
    }
}

}  // namespace
}  // namespace tesset
