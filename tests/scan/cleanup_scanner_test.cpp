/*
 * Runs CleanupScanner over temporary homes and checks the whole course of a scan: rules offer
 * items, the offers are merged and vetted, folders are measured or their remembered sizes reused,
 * and the results are sorted. The fake change journal decides what the scanner is told about
 * changes since the last scan, and SizeCacheStore carries sizes from one scan to the next.
 * Expected sizes come from a separate BulkWalk or from du, so the scanner's shortcuts for nested
 * folders are held against a plain walk. The remaining tests cover progress messages, unreadable
 * project folders and links on an item's path.
 */
#include "core/foundation/bulk_walk.h"
#include "core/foundation/process_runner.h"
#include "core/scan/cleanup_scanner.h"
#include "tests/scan/scanner_fixture.h"
#include "tests/support/fake_change_journal.h"
#include "tests/support/fake_runner.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>

using namespace tesset;
using namespace tesset::testing::scanning;
using tesset::testing::FakeChangeJournal;
using tesset::testing::TempDir;
namespace fs = std::filesystem;

TEST(CleanupScanner, MergesNonYieldingRulesFirstAndVetsEveryItem) {
    TempDir home("home");
    const fs::path caches = home / "Library/Caches";
    makeFiles(caches / "X/Y", 1);
    // Shares its first letters with X but isn't inside it. A comparison by text prefix instead of
    // by path part would wrongly drop it.
    makeFiles(caches / "XY", 1);
    makeFiles(caches / "Z", 1);
    tesset::testing::makeSymlink(caches / "Z", caches / "W");
    makeFiles(home / "Library/Keychains", 1);

    // Listed first, but runs its merge last and gives way.
    auto yielding = rule("app.cache", true,
                         {itemAt("app.cache", home.path(), "Library/Caches/X"),
                          itemAt("app.cache", home.path(), "Library/Caches/X/Y/deeper"),
                          itemAt("app.cache", home.path(), "Library/Caches/W"),
                          itemAt("app.cache", home.path(), "Library/Caches/XY")},
                         {"yielding warning"});
    // An item without a path: there is nothing to vet on disk or to measure, yet it must be
    // listed.
    CleanupItem note("a.rule", "Note", "somewhere", std::nullopt, Ecosystem::apps, Tier::decision,
                     CleanupAction::keep(), "", "");
    auto first = rule("a.rule", false,
                      {itemAt("a.rule", home.path(), "Library/Caches/X/Y"),
                       itemAt("a.rule", home.path(), "Library/Caches/X/Y"), note,
                       itemAt("a.rule", home.path(), "Library/Caches/gone"),
                       itemAt("a.rule", home.path(), "Library/Caches/W")},
                      {"first warning"});
    // Same id as an item of the first rule but another title, so the title that survives tells
    // which of the two was kept.
    CleanupItem sameID = itemAt("a.rule", home.path(), "Library/Caches/X/Y");
    sameID.title = "again";
    auto second = rule("b.rule", false, {sameID, itemAt("b.rule", home.path(), "Library/Keychains")});
    auto broken = rule("c.rule", false, {itemAt("c.rule", home.path(), "Library/Caches/Z")});
    // A rule that throws loses its own items; the scan goes on with the others.
    broken->throws = true;

    // Kept in a variable because its policy is asked below for the reason why the Keychains folder
    // is blocked.
    const ScanContext context = contextFor(home.path());
    const ScanResult result = scannerWith({yielding, first, second, broken}, std::make_shared<FakeChangeJournal>())
                                  .scan(context);

    std::set<std::string> ids;
    for (const auto& item : result.items) ids.insert(item.id);
    // X gives way because it contains the claimed X/Y, and X/Y/deeper because it lies inside it.
    // X/Y is listed once although three offers name it.
    EXPECT_EQ(ids, (std::set<std::string>{"a.rule:" + (caches / "X/Y").string(), "a.rule:Note",
                                          "app.cache:" + (caches / "XY").string()}));
    const std::string blocked = *context.policy.check(home / "Library/Keychains").blockedReason;
    // Warnings follow the merge order, not the order of the rules: the yielding rule is listed
    // first and its warning comes last. W is offered by two rules but reported once.
    EXPECT_EQ(result.warnings,
              (std::vector<std::string>{"first warning",
                                        "Skipped ~/Library/Caches/gone: it is missing or a symbolic link.",
                                        "Skipped ~/Library/Caches/W: it is missing or a symbolic link.",
                                        "Skipped ~/Library/Keychains: " + blocked, "yielding warning"}));

    const CleanupItem* kept = find(result, "a.rule:" + (caches / "X/Y").string());
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->title, "Library/Caches/X/Y");
    EXPECT_EQ(kept->fingerprint, Fingerprint::of(caches / "X/Y"));
    EXPECT_EQ(kept->size->fileCount, 1);
    const CleanupItem* unmeasured = find(result, "a.rule:Note");
    EXPECT_FALSE(unmeasured->size || unmeasured->fingerprint);
    // X/Y and XY. The note has no folder to measure.
    EXPECT_EQ(result.measuredSizes, 2);
}

TEST(CleanupScanner, OnlyWhatRulesReturnIsListedAndMeasuredWhateverTheyHandedOverAhead) {
    TempDir home("home");
    const fs::path caches = home / "Library/Caches";
    // Three files below and one beside them: A must come to 4 with its subfolder included,
    // although another rule also offers that subfolder.
    makeFiles(caches / "A/sub", 3);
    makeFiles(caches / "A", 1);
    makeFiles(caches / "B", 2);
    makeFiles(caches / "Dropped", 4);
    makeFiles(home / "Library/Keychains", 1);
    auto at = [&](const std::string& rule, const std::string& relative) { return itemAt(rule, home.path(), relative); };
    auto offering = std::make_shared<OfferingRule>(
        "a.rule", false, std::vector<CleanupItem>{at("a.rule", "Library/Caches/A"), at("a.rule", "Library/Caches/B")});
    // Handing items over early only lets work begin sooner. Dropped and Keychains are not among
    // the items the rule returns, so they must leave no trace.
    offering->ahead = {at("a.rule", "Library/Caches/A"), at("a.rule", "Library/Caches/Dropped"),
                       at("a.rule", "Library/Keychains")};
    // Another rule's item inside one handed over ahead: that one is measured around it.
    auto inner = rule("b.rule", false, {at("b.rule", "Library/Caches/A/sub")});

    const ScanResult result =
        scannerWith({offering, inner}, std::make_shared<FakeChangeJournal>()).scan(contextFor(home.path()));
    std::map<std::string, int64_t> files;
    // -1 marks an item without a size, so it can't be mistaken for an empty folder.
    for (const auto& item : result.items) files[item.id] = item.size ? item.size->fileCount : -1;
    EXPECT_EQ(files, (std::map<std::string, int64_t>{{"a.rule:" + (caches / "A").string(), 4},
                                                     {"a.rule:" + (caches / "B").string(), 2},
                                                     {"b.rule:" + (caches / "A/sub").string(), 3}}));
    // Measuring around the inner item and adding it back must give what one plain walk of the
    // folder gives.
    EXPECT_EQ(find(result, "a.rule:" + (caches / "A").string())->size, BulkWalk{}.run(caches / "A"));
    EXPECT_EQ(result.measuredSizes, 3);
    // Keychains is blocked by policy, but vetting applies to returned items, so not even a warning
    // appears.
    EXPECT_TRUE(result.warnings.empty());
}

TEST(CleanupScanner, UnwantedItemsClaimTheirFoldersButAreNeitherCheckedMeasuredNorReturned) {
    TempDir home("home");
    const fs::path caches = home / "Library/Caches";
    makeFiles(caches / "A/inner", 2);
    makeFiles(caches / "B", 1);
    makeFiles(caches / "C", 1);
    auto at = [&](const std::string& rule, const std::string& relative, Tier tier = Tier::safe) {
        return itemAt(rule, home.path(), relative, tier);
    };
    // The first and last items are decisions, which the filter below turns away. The last one
    // doesn't exist on disk either.
    auto offering = std::make_shared<OfferingRule>(
        "a.rule", false,
        std::vector<CleanupItem>{at("a.rule", "Library/Caches/A", Tier::decision), at("a.rule", "Library/Caches/B"),
                                 at("a.rule", "Library/Caches/gone", Tier::decision)});
    // The unwanted folder is handed over early as well, and even then must not be measured.
    offering->ahead = {at("a.rule", "Library/Caches/A", Tier::decision)};
    // Gives way to the unwanted folder as to any other.
    auto yielding = rule("y.rule", true, {at("y.rule", "Library/Caches/A/inner"), at("y.rule", "Library/Caches/C")});

    CleanupScanner scanner = scannerWith({offering, yielding}, std::make_shared<FakeChangeJournal>());
    // The filter decides what is checked, measured and returned, but not what is claimed: A still
    // keeps the yielding rule out of A/inner.
    scanner.wanted = [](const CleanupItem& item) { return item.tier == Tier::safe; };
    const ScanResult result = scanner.scan(contextFor(home.path()));

    std::set<std::string> ids;
    for (const auto& item : result.items) ids.insert(item.id);
    EXPECT_EQ(ids, (std::set<std::string>{"a.rule:" + (caches / "B").string(), "y.rule:" + (caches / "C").string()}));
    EXPECT_EQ(result.measuredSizes, 2);
    EXPECT_TRUE(result.warnings.empty());  // the missing unwanted folder isn't looked at
}

TEST(CleanupScanner, SortsStablyByTierAndFreeableAfterTheSizeFindings) {
    TempDir home("home");
    // Starts as safe. The files named like secrets must lower it to a decision before the sorting,
    // or its 500 bytes would put it at the top.
    CleanupItem secrets = sized("node secrets", Tier::safe, 500, Ecosystem::node);
    secrets.size->credentialNamedFiles = 2;
    CleanupItem partial = sized("partial", Tier::decision, 300);
    partial.size->credentialNamedFiles = 1;
    partial.size->complete = false;
    // A recommendation that must be withdrawn, because the item has both kinds of size finding.
    partial.recommended = true;
    CleanupItem partialSafe = sized("partial safe", Tier::safe, 5);
    partialSafe.size->complete = false;
    CleanupItem bare("r.sized", "no size", "no size", std::nullopt, Ecosystem::apps, Tier::safe,
                     CleanupAction::moveToTrash(), "", "");
    auto items = std::vector<CleanupItem>{sized("decision 300", Tier::decision, 300), sized("first 50", Tier::safe, 50),
                                          sized("kept", Tier::protected_, 900), bare, sized("second 50", Tier::safe, 50),
                                          secrets, partial, partialSafe};

    const ScanResult result =
        scannerWith({rule("r.sized", false, items)}, std::make_shared<FakeChangeJournal>()).scan(contextFor(home.path()));
    std::vector<std::string> order;
    for (const auto& item : result.items) order.push_back(item.title);
    // Tier first, then the larger freeable size, with equal sizes in the order they were offered.
    // The two items of 50 show this, as do "decision 300" and "partial". An item without a size
    // comes after the sized ones of its tier, and the protected 900 stays last.
    EXPECT_EQ(order, (std::vector<std::string>{"first 50", "second 50", "no size", "node secrets", "decision 300",
                                               "partial", "partial safe", "kept"}));
    // These items bring their sizes along and have no path, so nothing is walked.
    EXPECT_EQ(result.measuredSizes, 0);

    const CleanupItem* node = find(result, "r.sized:node secrets");
    EXPECT_EQ(node->tier, Tier::decision);
    // The sentence about test certificates is added for a Node item; the other item with such
    // files, further down, doesn't get it.
    EXPECT_EQ(node->notes, std::vector<std::string>{"Contains 2 file(s) named like keys or secrets, counted by name "
                                                    "only and never opened. Packages often ship test certificates."});
    const CleanupItem* both = find(result, "r.sized:partial");
    EXPECT_EQ(both->notes, (std::vector<std::string>{
                               "Contains 1 file(s) named like keys or secrets, counted by name only and never opened.",
                               "Couldn't measure everything inside, so the size may be low."}));
    EXPECT_FALSE(both->recommended.has_value());
    EXPECT_EQ(find(result, "r.sized:partial safe")->tier, Tier::decision);
    EXPECT_TRUE(find(result, "r.sized:first 50")->notes.empty());
}

TEST(CleanupScanner, NestedItemsWalkEachTreeOnceAndReuseWhatTheJournalClears) {
    TempDir home("home");
    TempDir support("support");
    const fs::path outer = home / "Library/Caches/Outer";
    const fs::path inner = outer / "Inner";
    makeFiles(outer, 3);
    // 4 folders of 150 files make 600 inside Inner; with the 3 beside it, Outer holds 603.
    for (int d = 0; d < 4; ++d) makeFiles(inner / ("d" + std::to_string(d)), 150);
    auto rules = std::vector<std::shared_ptr<const CleanupRule>>{
        rule("a.rule", false, {itemAt("a.rule", home.path(), "Library/Caches/Outer")}),
        rule("b.rule", false, {itemAt("b.rule", home.path(), "Library/Caches/Outer/Inner")})};
    auto journal = std::make_shared<FakeChangeJournal>();
    // The history name and event number are saved with the sizes. The next scan replays the
    // journal from that number and trusts the sizes only if the name still matches.
    journal->history = "H";
    journal->eventID = 42;
    const SizeCacheStore store(support / "Mivane");

    // Reuse is allowed, but the store is still empty, so both folders are measured.
    const ScanResult firstScan = scannerWith(rules, journal, store, true).scan(contextFor(home.path()));
    const SizeReport wholeOuter = BulkWalk{}.run(outer);
    const SizeReport wholeInner = BulkWalk{}.run(inner);
    EXPECT_EQ(wholeOuter.fileCount, 603);
    EXPECT_EQ(find(firstScan, "a.rule:" + outer.string())->size, wholeOuter);
    EXPECT_EQ(find(firstScan, "b.rule:" + inner.string())->size, wholeInner);
    EXPECT_EQ(firstScan.measuredSizes, 2);

    auto saved = store.load();
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->history, "H");
    EXPECT_EQ(saved->eventID, 42u);
    // The time saved is the start of the scan, not its end.
    EXPECT_EQ(saved->savedAt, firstScan.startedAt);
    ASSERT_EQ(saved->entries.size(), 2u);
    EXPECT_EQ(saved->entries.at(SizeCache::canonicalPath(inner)).size, wholeInner);

    // Only the inner size is remembered now; a change beside it leaves it valid.
    saved->entries.erase(SizeCache::canonicalPath(outer));
    store.save(*saved);
    journal->eventID = 50;
    // The change is to a file of Outer that lies outside Inner.
    journal->events = std::vector<ChangeJournalEvent>{{SizeCache::canonicalPath(outer / "f0"), false}};
    Collected progress;
    const ScanResult secondScan = scannerWith(rules, journal, store, true).scan(contextFor(home.path()),
                                                                                 progress.callback());
    EXPECT_EQ(secondScan.reusedSizes, 1);
    EXPECT_EQ(secondScan.measuredSizes, 1);
    EXPECT_EQ(find(secondScan, "a.rule:" + outer.string())->size, wholeOuter);
    // One replay over both scans: the first had no saved sizes to ask about. The second asks from
    // event 42, where the saved sizes end, and only for the one path still remembered.
    ASSERT_EQ(journal->replays().size(), 1u);
    EXPECT_EQ(journal->replays()[0].since, 42u);
    EXPECT_EQ(journal->replays()[0].paths, std::vector<std::string>{SizeCache::canonicalPath(inner)});

    // A reused size has no link counts to settle with, so the outer walk went through the inner folder.
    EXPECT_EQ(find(secondScan, "b.rule:" + inner.string())->size, wholeInner);
    // The second scan saves the newer event number and puts the erased entry back.
    EXPECT_EQ(store.load()->eventID, 50u);
    EXPECT_EQ(store.load()->entries.size(), 2u);
}

TEST(CleanupScanner, NestedItemsSkipExactlyTheInnerFolderAndCountCrossLinksOnce) {
    TempDir home("home");
    const fs::path outer = home / "Library/Caches/Outer";
    const fs::path inner = outer / "cache";
    constexpr int64_t mib = 1 << 20;
    tesset::testing::makeFile(inner / "data", mib);
    // Needs a case-sensitive file system; elsewhere both paths would name one file and the sums
    // below would not hold.
    tesset::testing::makeFile(outer / "Cache/data", mib);  // differs from the inner item only by case
    tesset::testing::makeFile(outer / "own", mib);
    tesset::testing::makeFile(inner / "shared", mib / 2);
    // One file of half a MiB with two names, one inside the inner item and one outside it.
    tesset::testing::makeHardLink(inner / "shared", outer / "shared-too");
    auto rules = std::vector<std::shared_ptr<const CleanupRule>>{
        rule("a.rule", false, {itemAt("a.rule", home.path(), "Library/Caches/Outer")}),
        rule("b.rule", false, {itemAt("b.rule", home.path(), "Library/Caches/Outer/cache")})};
    const ScanResult result = scannerWith(rules, std::make_shared<FakeChangeJournal>()).scan(contextFor(home.path()));

    auto du = [](const fs::path& path) {
        // An independent count: du also counts a hard-linked file once. -s gives only the total
        // and -B1 gives it in bytes.
        const ProcessResult r = ProcessRunner().run("/usr/bin/du", {"-s", "-B1", path.string()}, std::nullopt, {}, 30);
        EXPECT_TRUE(r.succeeded());
        // Reads the leading number and stops at the blank before the path.
        return std::stoll(r.output());
    };
    const SizeReport outerSize = *find(result, "a.rule:" + outer.string())->size;
    const SizeReport innerSize = *find(result, "b.rule:" + inner.string())->size;
    EXPECT_EQ(outerSize.allocatedBytes, du(outer));
    // A lower bound only, since folders and block rounding can take up space beyond the file
    // contents.
    EXPECT_GE(outerSize.allocatedBytes, 3 * mib + mib / 2);
    // Three files of 1 MiB and the shared half, counted once: 3.5 MiB. A second count of the link
    // would give 4.
    EXPECT_EQ(outerSize.apparentBytes, 3 * mib + mib / 2);
    // Both links lie inside the outer folder: all of it comes free.
    EXPECT_EQ(outerSize.freeableBytes, outerSize.allocatedBytes);
    EXPECT_EQ(outerSize, BulkWalk{}.run(outer));
    EXPECT_EQ(innerSize.allocatedBytes, du(inner));
    // Deleting the inner folder removes one of the two names, and the other keeps the half MiB in
    // use, so that part isn't freeable.
    EXPECT_EQ(innerSize.freeableBytes, innerSize.allocatedBytes - mib / 2);
}

TEST(CleanupScanner, ReusesACachedSizeOnlyWhenEveryRuleHolds) {
    TempDir home("home");
    TempDir support("support");
    const fs::path folder = home / "Library/Caches/Item";
    makeFiles(folder, 2);
    // Saved sizes and journal events are both keyed by canonical path, so the test has to build
    // its keys in the same way.
    const std::string key = SizeCache::canonicalPath(folder);

    struct Case {
        std::string label;
        int reused;
        Tier tier = Tier::safe;
        bool scannerClones = false;
        // Runs between the two scans and may spoil the saved sizes, the journal or the wish to
        // reuse; null leaves all three alone.
        std::function<void(SizeCache&, FakeChangeJournal&, bool&)> change = nullptr;
    };
    // Each row after the first breaks one condition or shows a change that must not matter. A
    // change to a path that merely begins with the folder's name is such a one, and so is a clone
    // setting on a protected item, which is measured without clones anyway.
    const Case cases[] = {
        {"everything holds", 1},
        {"reuse not asked for", 0, Tier::safe, false, [](auto&, auto&, bool& reuse) { reuse = false; }},
        {"another history", 0, Tier::safe, false, [](auto&, auto& j, bool&) { j.history = "other"; }},
        {"no history", 0, Tier::safe, false, [](auto&, auto& j, bool&) { j.history.reset(); }},
        {"eight days old", 0, Tier::safe, false,
         [](auto& c, auto&, bool&) { c.savedAt = IsoDate::now() - std::chrono::hours(24 * 8); }},
        {"history cannot be replayed", 0, Tier::safe, false, [](auto&, auto& j, bool&) { j.events.reset(); }},
        {"the folder changed", 0, Tier::safe, false,
         [&](auto&, auto& j, bool&) { j.events = std::vector<ChangeJournalEvent>{{key + "/f1", false}}; }},
        {"rescan above", 0, Tier::safe, false,
         [&](auto&, auto& j, bool&) {
             // The flag asks for a rescan of everything below the path, so an event on Library
             // reaches the item.
             j.events = std::vector<ChangeJournalEvent>{{SizeCache::canonicalPath(home / "Library"), true}};
         }},
        {"a sibling changed", 1, Tier::safe, false,
         [&](auto&, auto& j, bool&) { j.events = std::vector<ChangeJournalEvent>{{key + "X", true}}; }},
        {"incomplete", 0, Tier::safe, false, [&](auto& c, auto&, bool&) { c.entries.at(key).size.complete = false; }},
        {"no newest change", 0, Tier::safe, false,
         [&](auto& c, auto&, bool&) { c.entries.at(key).size.newestChange.reset(); }},
        {"another inode", 0, Tier::safe, false, [&](auto& c, auto&, bool&) { c.entries.at(key).inode += 1; }},
        {"another device", 0, Tier::safe, false, [&](auto& c, auto&, bool&) { c.entries.at(key).device += 1; }},
        {"another clone setting", 0, Tier::safe, true},
        {"protected is measured without clones", 1, Tier::protected_, true},
        {"another version", 0, Tier::safe, false, [](auto& c, auto&, bool&) { c.version = 2; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto journal = std::make_shared<FakeChangeJournal>();
        journal->history = "H";
        const SizeCacheStore store(support / "Mivane");
        // The rows share one support folder, and a size left by the row before would upset the
        // first scan.
        fs::remove_all(store.url);
        auto rules = std::vector<std::shared_ptr<const CleanupRule>>{
            rule("a.rule", false, {itemAt("a.rule", home.path(), "Library/Caches/Item", c.tier)})};
        // Fills the store. Its clone setting is the scanner's default, which the row "another
        // clone setting" then departs from.
        scannerWith(rules, journal, store).scan(contextFor(home.path()));
        SizeCache cache = *store.load();
        // An entry no item asks for. It must be gone after the second scan, or the store would
        // grow with each folder that disappears.
        cache.entries["/not/used/this/time"] = cache.entries.at(key);
        bool reuse = true;
        if (c.change) c.change(cache, *journal, reuse);
        store.save(cache);

        Collected progress;
        const ScanResult result = scannerWith(rules, journal, store, reuse, c.scannerClones)
                                      .scan(contextFor(home.path()), progress.callback());
        EXPECT_EQ(result.reusedSizes, c.reused);
        // There is one item, so it is either reused or measured.
        EXPECT_EQ(result.measuredSizes, 1 - c.reused);
        EXPECT_EQ(result.items.at(0).size->fileCount, 2);
        const auto messages = progress.messages();
        const bool sorted = std::count(messages.begin(), messages.end(), "Sorting the results") == 1;
        // The sorting message is sent only when something was measured; a scan served from the
        // store skips it.
        EXPECT_EQ(sorted, c.reused == 0);
        // Without a history name new sizes can't be tied to the journal, so what the store holds
        // isn't checked for that row.
        if (!journal->history) continue;
        const auto after = store.load();
        ASSERT_TRUE(after.has_value());
        EXPECT_EQ(after->entries.size(), 1u);
        EXPECT_EQ(after->entries.at(key).clonesAware, c.scannerClones && c.tier != Tier::protected_);
    }
}

TEST(CleanupScanner, SendsProgressInPhaseOrder) {
    TempDir home("home");
    makeFiles(home / "Library/Caches/A", 2);
    makeFiles(home / "Library/Caches/B", 1);
    // A .git folder is enough for app to count as a repository.
    tesset::testing::makeFolder(home / "Code/app/.git");
    auto rules = std::vector<std::shared_ptr<const CleanupRule>>{
        rule("a.rule", false, {itemAt("a.rule", home.path(), "Library/Caches/A")}),
        rule("b.rule", false, {itemAt("b.rule", home.path(), "Library/Caches/B")})};
    Collected progress;
    const ScanResult result = scannerWith(rules, std::make_shared<FakeChangeJournal>())
                                  .scan(contextFor(home.path(), {home / "Code"}), progress.callback());
    ASSERT_EQ(result.repos.size(), 1u);
    EXPECT_EQ(result.repos[0].root, home / "Code/app");
    EXPECT_TRUE(result.space.has_value());
    EXPECT_LE(result.startedAt, result.finishedAt);

    const auto& all = progress.all;
    // Two phase messages, two finished checks, at least one message for each of two folders and
    // the closing one make seven. The ASSERT also protects the indexing below.
    ASSERT_GE(all.size(), 7u);
    EXPECT_EQ(all[0], ScanProgress("Finding repositories"));
    EXPECT_EQ(all[1], ScanProgress("Looking for things to clean"));
    // Compared as a set, so the order in which the two messages arrive doesn't matter.
    std::set<std::string> checks{all[2].message, all[3].message};
    EXPECT_EQ(checks, (std::set<std::string>{"Looking for things to clean: 1 of 2 checks done",
                                             "Looking for things to clean: 2 of 2 checks done"}));
    EXPECT_EQ(all.back(), ScanProgress("Sorting the results", 1.0));
    std::set<std::string> measuring;
    // Everything between the checks and the last message belongs to measuring. None of it may
    // reach 1.0, which is kept for the end.
    for (size_t i = 4; i + 1 < all.size(); ++i) {
        EXPECT_EQ(all[i].message.rfind("Measuring ~/Library/Caches/", 0), 0u) << all[i].message;
        ASSERT_TRUE(all[i].fraction.has_value());
        EXPECT_LT(*all[i].fraction, 1.0);
        // Messages with a colon carry further detail after the folder; only the plain ones are
        // collected.
        if (all[i].message.find(':') == std::string::npos) measuring.insert(all[i].message);
    }
    EXPECT_EQ(measuring, (std::set<std::string>{"Measuring ~/Library/Caches/A", "Measuring ~/Library/Caches/B"}));

    // With repositories given and no rules, nothing is searched or measured.
    Collected quiet;
    ScanContext given = contextFor(home.path(), {home / "Code"});
    // Taken from the first scan, so the search can be skipped and its message must not appear.
    given.repos = result.repos;
    const ScanResult empty = scannerWith({}, std::make_shared<FakeChangeJournal>()).scan(given, quiet.callback());
    EXPECT_TRUE(empty.items.empty());
    EXPECT_EQ(quiet.messages(), std::vector<std::string>{"Looking for things to clean"});
    EXPECT_EQ(empty.repos, result.repos);
}

TEST(CleanupScanner, NamesProjectRootsItMayNotRead) {
    TempDir home("home");
    tesset::testing::makeFolder(home / "Code");
    tesset::testing::makeFolder(home / "Open");
    ::chmod((home / "Code").c_str(), 0);
    // Runs as another user because root can read a folder whatever its mode. The verdict comes
    // back as a status: 0 when both the folder list and the warning match.
    const int status = tesset::testing::runAsNobody([&] {
        const ScanResult result = scannerWith({}, std::make_shared<FakeChangeJournal>())
                                      .scan(contextFor(home.path(), {home / "Open", home / "Code"}));
        // Open is readable and must not be named, so the whole list is compared and not just
        // searched for Code.
        const bool named = result.notAllowed == std::vector<fs::path>{home / "Code"} &&
                           result.warnings == std::vector<std::string>{
                                                  "macOS didn't let Mivane look in ~/Code, so the projects there "
                                                  "weren't checked."};
        return named ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
}

TEST(CleanupScanner, ProgressEstimateGivesFractionsTimeLeftAndThrottles) {
    // A clock set by hand, so elapsed times are exact and the test needn't wait.
    double now = 100;
    CleanupScanner::ProgressEstimate estimate(10, [&] { return now; });
    // Work below zero is held at 0.0, just as 20 of 10 further down is held at 1.0.
    EXPECT_EQ(estimate.progress("m", -1), ScanProgress("m", 0.0));
    now = 101;
    EXPECT_EQ(estimate.progress("m", 5), ScanProgress("m", 0.5));  // under 1.5 seconds in
    now = 102;
    // Two seconds for 5 of 10 units leaves 5 more at the same pace: 2 * 5 / 5 = 2.0 seconds.
    EXPECT_EQ(estimate.progress("m", 5), ScanProgress("m", 0.5, 2.0));
    // The same two seconds, but only a twentieth is done. That is too little to judge the pace by,
    // so no time left is given.
    EXPECT_EQ(estimate.progress("m", 0.5), ScanProgress("m", 0.05));
    EXPECT_EQ(estimate.progress("m", 20), ScanProgress("m", 1.0));
    // A total of zero is raised to a tiny value, which keeps the fraction from dividing by zero.
    EXPECT_EQ(CleanupScanner::ProgressEstimate(0).total(), 0.001);

    EXPECT_TRUE(estimate.throttled("w", 1).has_value());
    // A tenth of a second after the last message is too soon; two tenths, below, is enough.
    now = 102.1;
    EXPECT_FALSE(estimate.throttled("w", 1).has_value());
    now = 102.2;
    EXPECT_TRUE(estimate.throttled("w", 1).has_value());

    // The width depends on the machine, so only its bounds can be checked.
    EXPECT_GE(CleanupScanner::ruleWidth(), 4);
    EXPECT_LE(CleanupScanner::ruleWidth(), 8);
}

// A link higher up a rule's path would offer another folder's item as a cache: such items are skipped.
TEST(CleanupScanner, SkipsItemsThatALinkOnTheirPathLeadsOutOfTheirFolder) {
    struct Case {
        const char* linked;  // replaced by a link into the user's project
        const char* item;
    };
    // The first row swaps one folder below Caches for a link, the second Caches itself. In both,
    // the item's path ends at the real folder Work/site/Chrome, so a check of the last path part
    // alone would let it through.
    const Case cases[] = {{"Library/Caches/Google", "Library/Caches/Google/Chrome"},
                          {"Library/Caches", "Library/Caches/Chrome"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.linked);
        TempDir home("home");
        makeFiles(home / "Work/site/Chrome", 1);
        // Left out for the second row: a real Caches folder would stand where the link has to go.
        if (std::string(c.linked) != "Library/Caches") makeFiles(home / "Library/Caches/Plain", 1);
        fs::create_directories((home / c.linked).parent_path());
        tesset::testing::makeSymlink(home / "Work/site", home / c.linked);
        auto offering = rule("app.cache", false,
                             {itemAt("app.cache", home.path(), c.item),
                              itemAt("app.cache", home.path(), "Library/Caches/Plain")});
        const ScanResult result =
            scannerWith({offering}, std::make_shared<FakeChangeJournal>()).scan(contextFor(home.path()));
        std::set<std::string> ids;
        for (const auto& item : result.items) ids.insert(item.id);
        if (std::string(c.linked) == "Library/Caches") {
            // The whole folder is elsewhere: nothing below it is offered.
            EXPECT_TRUE(ids.empty());
        } else {
            EXPECT_EQ(ids, std::set<std::string>{"app.cache:" + (home / "Library/Caches/Plain").string()});
        }
        // Searched for, not compared as a whole list, so warnings about the other item don't
        // matter here.
        EXPECT_NE(std::find(result.warnings.begin(), result.warnings.end(),
                            "Skipped ~/" + std::string(c.item) + ": a folder on its path is a symbolic link."),
                  result.warnings.end());
    }
}
