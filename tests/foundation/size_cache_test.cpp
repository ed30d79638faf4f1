/*
 * Holds the size cache to its saved form and its staleness rule, and the journal to its answers
 * where there is no event history. sample() builds the cache that the store tests save, load and
 * compare. The broken-file test starts from one good file and spoils one thing at a time, so a
 * failure names the check that was lost. Throughout, load answers a problem with an empty optional
 * and save returns without throwing.
 */
#include "core/foundation/change_journal.h"
#include "core/foundation/size_cache.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

using namespace tesset;
using tesset::testing::TempDir;

namespace {

// The numbers strain the types: the device is negative, the inode is past the signed 64-bit range,
// and the event ID is so near 2^64 that a double would round it. The seconds, 0.25 and 1.5, are
// exact in binary, so equality after a round trip is fair to ask.
SizeCache sample() {
    SizeReport report;
    report.allocatedBytes = 8192;
    report.apparentBytes = 5000;
    report.freeableBytes = 8192;
    report.fileCount = 3;
    report.directoryCount = 1;
    report.complete = true;
    report.newestChange = IsoDate::fromUnix(1'700'000'000);
    SizeCache::Entry entry{report, -5, 18'000'000'000'000'000'000ull, 0.25, true};
    SizeReport partial = report;
    partial.complete = false;
    // One entry goes without newestChange, so the round trip also covers the absent date.
    partial.newestChange.reset();
    SizeCache::Entry other{partial, 2049, 7, 1.5, false};
    return SizeCache("8B3F0C1E-0000-4000-8000-123456789ABC", 18'446'744'073'709'551'000ull,
                     IsoDate::fromUnix(1'750'000'000), {{"/home/u/Library/Caches/a", entry}, {"/x y/é", other}});
}

}  // namespace

TEST(SizeCache, ChangedWhenAnEventNamesThePathOrLiesBelowOrRescansAbove) {
    struct Case {
        std::string path;
        std::vector<ChangeJournalEvent> events;
        bool stale;
    };
    const std::vector<ChangeJournalEvent> abc{{"/a/b/c", false}};
    // An event below the path makes it stale, as /a/b/c does for /a/b, but /a/b/cd only shares its
    // spelling. An event above counts only with the rescan flag set: {"/a", true} reaches /a/b,
    // {"/a", false} doesn't, and neither reaches /ab.
    const Case cases[] = {
        {"/a/b", abc, true},
        {"/a/b/c", abc, true},
        {"/a/b/cd", abc, false},
        {"/a/x", abc, false},
        {"/a/b", {{"/a", true}}, true},
        {"/a", {{"/a", false}}, true},
        {"/a/b", {{"/a", false}}, false},
        {"/ab", {{"/a", true}}, false},
        {"/a/b", {{"/", true}}, true},
        {"/", {{"/a", false}}, true},
        {"/a", {}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SizeCache::changed(c.path, c.events), c.stale) << c.path << " given " << c.events.front().path;
    }
}

TEST(SizeCache, EntryWithSecondsNotANumberEqualsNothing) {
    SizeCache::Entry entry;
    entry.seconds = std::numeric_limits<double>::quiet_NaN();
    // NaN differs from itself, and the entry's comparison inherits that.
    EXPECT_FALSE(entry == entry);
    // The constructor takes no version; it stamps the current one.
    EXPECT_EQ(SizeCache("h", 1, {}, {}).version, SizeCache::currentVersion);
}

TEST(SizeCacheStore, RoundTripsEveryFieldIntoAFolderItCreates) {
    TempDir dir;
    SizeCacheStore store(dir / "support/deeper");
    // Before the first save neither folder nor file exists, which is an ordinary absence and no
    // error.
    EXPECT_FALSE(store.load().has_value());
    store.save(sample());
    EXPECT_EQ(store.url, dir / "support/deeper/size-cache.json");
    auto loaded = store.load();
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(*loaded, sample());

    // Compact, keys in field order, dates as ISO-8601 text.
    std::string text = tesset::testing::readText(store.url);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    // rfind limited to position 0 tests whether the text starts with this, without searching
    // further.
    EXPECT_EQ(text.rfind("{\"version\":1,\"history\":\"8B3F0C1E-0000-4000-8000-123456789ABC\","
                         "\"eventID\":18446744073709551000,\"savedAt\":\"2025-06-15T15:06:40Z\",\"entries\":{",
                         0),
              0u)
        << text;
    // The leading brace closes the size object, so this also fixes that the size comes before the
    // device.
    EXPECT_NE(text.find("},\"device\":-5,\"inode\":18000000000000000000,\"seconds\":0.25,\"clonesAware\":true}"),
              std::string::npos)
        << text;
}

TEST(SizeCacheStore, LoadsAsAbsentForAnotherVersionAMissingFieldOrBrokenData) {
    TempDir dir;
    SizeCacheStore store(dir.path());
    store.save(sample());
    const auto good = nlohmann::json::parse(tesset::testing::readText(store.url));
    // Returns a reference so that an edit lands in the caller's copy. The parsed keys are sorted,
    // so the first entry is the one under /home.
    auto entryOf = [](nlohmann::json& j) -> nlohmann::json& { return j["entries"].begin().value(); };

    std::vector<std::pair<std::string, std::string>> broken;
    // Each variant edits its own copy of the good document, so changes never add up.
    auto variant = [&](const std::string& label, auto change) {
        nlohmann::json j = good;
        change(j);
        broken.emplace_back(label, j.dump());
    };
    variant("version 2", [](auto& j) { j["version"] = 2; });
    for (const char* key : {"version", "history", "eventID", "savedAt", "entries"}) {
        variant(std::string("without ") + key, [key](auto& j) { j.erase(key); });
    }
    for (const char* key : {"size", "device", "inode", "seconds", "clonesAware"}) {
        variant(std::string("entry without ") + key, [&, key](auto& j) { entryOf(j).erase(key); });
    }
    variant("size without fileCount", [&](auto& j) { entryOf(j)["size"].erase("fileCount"); });
    variant("savedAt not a date", [](auto& j) { j["savedAt"] = "yesterday"; });
    variant("negative eventID", [](auto& j) { j["eventID"] = -1; });
    // 5,000,000,000 is past even the unsigned 32-bit maximum of 4,294,967,295, and must be
    // refused, not cut down to fit.
    variant("device beyond 32 bits", [&](auto& j) { entryOf(j)["device"] = 5'000'000'000ll; });
    variant("seconds as text", [&](auto& j) { entryOf(j)["seconds"] = "1"; });
    // A 1 doesn't pass for true: types have to match exactly.
    variant("clonesAware as number", [&](auto& j) { entryOf(j)["clonesAware"] = 1; });
    broken.emplace_back("not JSON", "{\"version\":1,");
    // This is valid JSON, but its top level isn't an object.
    broken.emplace_back("a list", "[]");

    for (const auto& [label, text] : broken) {
        tesset::testing::writeText(store.url, text);
        EXPECT_FALSE(store.load().has_value()) << label;
    }
}

TEST(SizeCacheStore, SaveThatCannotEncodeOrWriteLeavesThingsAsTheyWere) {
    TempDir dir;
    SizeCacheStore store(dir.path());
    store.save(sample());
    SizeCache bad = sample();
    // JSON has no way to write infinity, so this cache can't be encoded.
    bad.entries.begin()->second.seconds = std::numeric_limits<double>::infinity();
    store.save(bad);
    // The earlier save is still there whole: a failed encode must not empty or replace the file.
    EXPECT_EQ(store.load(), sample());

    // A regular file stands where the store needs a folder, so the folder can't be created.
    tesset::testing::writeText(dir / "file", "x");
    SizeCacheStore blocked(dir / "file/inside");
    blocked.save(sample());  // must not throw
    EXPECT_FALSE(blocked.load().has_value());
}

TEST(FSEventsJournal, AnswersNoHistoryHere) {
    FSEventsJournal journal;
    EXPECT_EQ(journal.timeout, 10);
    EXPECT_EQ(journal.currentEventID(), 0u);
    EXPECT_FALSE(journal.historyID("/").has_value());
    EXPECT_FALSE(journal.changes(0, {"/"}).has_value());
    // Asking about no paths has a known answer, an empty list. That differs from the empty
    // optional above, which means the changes can't be told.
    EXPECT_EQ(journal.changes(0, {}), std::vector<ChangeJournalEvent>{});
}
