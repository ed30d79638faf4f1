/*
 * Exercises the history of daily looks, from merging in memory to the JSON file it is kept in.
 * GrowthStore loads the file, GrowthHistory merges a look into its calendar day and trims old
 * ones, and the store saves the outcome. Daily looks measure a few watched folders, while scans
 * bring the sizes of their items, and both end up in the same sample. The failure tests separate
 * content that can't be understood, which is set aside, from a file that can't be opened at the
 * moment, which is left in place.
 */
#include "core/scan/scan_context.h"
#include "core/space/growth_forecast.h"
#include "core/space/growth_store.h"
#include "tests/support/temp_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace tesset {
namespace {

namespace fs = std::filesystem;
using testing::makeFile;
using testing::makeFolder;
using testing::makeSymlink;
using testing::readText;
using testing::TempDir;
using testing::writeText;

// The result is dereferenced unchecked, so the text must be a valid ISO date.
Date utc(const char* text) { return *IsoDate::parse(text); }

const char* kDocker = "watch:docker-disk";
const char* kLogs = "watch:logs";
const char* kSimulators = "watch:simulators";

// Members are initialised in the order they are declared, and home and store are built from root,
// so root has to come first.
struct GrowthFixture : ::testing::Test {
    TempDir root{"growth"};
    fs::path home = root / "home";
    GrowthStore store{root / "support"};
    Calendar newYork = Calendar::named("America/New_York");

    // The logs folder is the one watched item present at the start. A test that needs others
    // creates them itself.
    void SetUp() override { makeFile(home / "Library/Logs/app.log", 20000); }

    fs::path dockerDisk() const { return home / "Library/Containers/com.docker.docker/Data/vms/0/data/Docker.raw"; }
    // A 1 GB disk image holding 64 KB: Docker's disk takes the space of its blocks, not its length.
    void makeSparseDockerDisk() const {
        makeFolder(dockerDisk().parent_path());
        int fd = ::open(dockerDisk().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        std::string block(65536, 'd');
        // Only these 64 KB get blocks. The ftruncate that follows stretches the length to 1 GB and
        // leaves a hole, so length and space used differ widely.
        ASSERT_EQ(::write(fd, block.data(), block.size()), static_cast<ssize_t>(block.size()));
        ASSERT_EQ(::ftruncate(fd, 1'000'000'000), 0);
        ::close(fd);
    }
    // lstat reports on the name itself, so a link put in place of the file would not pass for it.
    struct stat fileStatus() const {
        struct stat st {};
        EXPECT_EQ(::lstat(store.file().c_str(), &st), 0);
        return st;
    }
};

// A day needs one write. The return value says whether a look was recorded, and the file's
// identity shows whether anything was written.
TEST_F(GrowthFixture, DailyLookIsWrittenOnceAndItsUsualPathWritesNothing) {
    // No figures: nothing to record, even with no file yet.
    EXPECT_FALSE(store.recordDaily(home, std::nullopt, 1000, utc("2026-03-07T15:00:00Z"), newYork));
    // Either figure missing is enough to skip the look, and no file is created for it.
    EXPECT_FALSE(store.recordDaily(home, 100, std::nullopt, utc("2026-03-07T15:00:00Z"), newYork));
    EXPECT_FALSE(fs::exists(store.file()));

    ASSERT_TRUE(store.recordDaily(home, 100, 1000, utc("2026-03-07T15:00:00Z"), newYork));
    const int64_t logs = GrowthStore::watchSizes(home).at(kLogs);
    EXPECT_GT(logs, 0);
    // The whole text is compared, which fixes the format: sorted keys, no spaces, and times in UTC
    // to the second. The logs' size is measured first because it depends on the file system.
    EXPECT_EQ(readText(store.file()), R"({"samples":[{"at":"2026-03-07T15:00:00Z","freeBytes":100,"sizes":{"watch:logs":)" +
                                          std::to_string(logs) + R"(},"totalBytes":1000}],"titles":{}})");

    // Later the same day, and a new day without figures: the file stays the very same file.
    const auto before = fileStatus();
    const std::string bytes = readText(store.file());
    // In New York this is 23:59:59 on the 7th, still the day of the first look, although the UTC
    // date has moved on.
    EXPECT_FALSE(store.recordDaily(home, 90, 1000, utc("2026-03-08T04:59:59Z"), newYork));
    EXPECT_FALSE(store.recordDaily(home, std::nullopt, std::nullopt, utc("2026-03-09T15:00:00Z"), newYork));
    const auto after = fileStatus();
    // Replacing the file through a rename would change the inode, and rewriting it in place would
    // change the modification time. Comparing the bytes alone would miss a rewrite with equal
    // content.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(readText(store.file()), bytes);
}

// Around midnight of the spring-forward day in New York; Docker's disk appears during the day.
TEST_F(GrowthFixture, LooksAroundMidnightAndAWatchedItemThatAppears) {
    ASSERT_TRUE(store.recordDaily(home, 500, 1000, utc("2026-03-08T04:30:00Z"), newYork));  // 23:30 on the 7th
    ASSERT_TRUE(store.recordDaily(home, 490, 1000, utc("2026-03-08T05:30:00Z"), newYork));  // 00:30 on the 8th
    // An hour apart, but on two local dates, so they stay two samples.
    EXPECT_EQ(store.load().samples.size(), 2u);

    makeSparseDockerDisk();
    struct stat disk {};
    ASSERT_EQ(::lstat(dockerDisk().c_str(), &disk), 0);
    // The day already has a sample, but Docker's disk isn't in it yet, so this look is recorded
    // all the same.
    ASSERT_TRUE(store.recordDaily(home, 480, 1000, utc("2026-03-09T02:00:00Z"), newYork));  // 22:00 EDT
    auto history = store.load();
    // The look is merged into today's sample, which takes the new time and free space, so no third
    // one appears.
    ASSERT_EQ(history.samples.size(), 2u);
    const auto& today = history.samples.back();
    EXPECT_EQ(today.at, utc("2026-03-09T02:00:00Z"));
    EXPECT_EQ(today.freeBytes, 480);
    EXPECT_TRUE(today.sizes.contains(kLogs));
    // st_blocks counts units of 512 bytes whatever the file system's block size, which gives the
    // space really used.
    EXPECT_EQ(today.sizes.at(kDocker), int64_t{disk.st_blocks} * 512);
    EXPECT_LT(today.sizes.at(kDocker), 1'000'000'000);

    // Every present item measured: the rest of the day costs one read. Midnight starts a new day.
    EXPECT_FALSE(store.recordDaily(home, 470, 1000, utc("2026-03-09T03:59:59Z"), newYork));
    // Midnight is now 04:00 UTC, because the clocks went forward during the day. With the winter
    // offset this would still be 23:00 and no new day.
    EXPECT_TRUE(store.recordDaily(home, 470, 1000, utc("2026-03-09T04:00:00Z"), newYork));
    EXPECT_EQ(store.load().samples.size(), 3u);
}

// A watched item counts only if it is really there itself. Following a link would charge the home
// with the size of something stored elsewhere.
TEST_F(GrowthFixture, OnlyRealFoldersAreWatched) {
    makeFile(root / "elsewhere/Logs/big.log", 50000);
    // SetUp made a real Logs folder, which has to go before a link can take its name.
    fs::remove_all(home / "Library/Logs");
    makeSymlink(root / "elsewhere/Logs", home / "Library/Logs");
    makeFile(home / "Library/Developer/CoreSimulator/Devices/A/data.img", 10000);

    EXPECT_FALSE(GrowthStore::watchExists(kLogs, home));
    EXPECT_TRUE(GrowthStore::watchExists(kSimulators, home));
    EXPECT_FALSE(GrowthStore::watchExists(kDocker, home));
    // Absent items are left out of the sizes altogether, since a 0 would look like a measurement
    // and later like growth from nothing.
    const auto sizes = GrowthStore::watchSizes(home);
    EXPECT_FALSE(sizes.contains(kLogs));
    EXPECT_FALSE(sizes.contains(kDocker));
    EXPECT_GT(sizes.at(kSimulators), 0);

    // A link in Docker's place isn't its disk either.
    makeFolder(dockerDisk().parent_path());
    makeFile(root / "elsewhere/Docker.raw", 4096);
    // The link leads to a real file, so a check that follows links would accept it.
    makeSymlink(root / "elsewhere/Docker.raw", dockerDisk());
    EXPECT_FALSE(GrowthStore::watchExists(kDocker, home));
}

TEST(GrowthHistoryTest, RecordMergesTheDayKeepsOneHundredTwentyDaysAndDropsUnusedTitles) {
    const auto calendar = Calendar::utc();
    GrowthHistory history;
    const Date first = utc("2026-01-01T10:00:00Z");
    history.record({first, 100, 1000, {{"old.item:a", 5}, {kLogs, 1}}}, {{"old.item:a", "Old A"}}, calendar);
    history.record({first + std::chrono::hours{2}, 90, 1000, {{kLogs, 2}, {kDocker, 3}}}, {{kLogs, "Logs"}}, calendar);
    // Both looks fall on one day. The later one sets the time and free space, sizes are joined key
    // by key with the newer value winning (logs goes from 1 to 2), and old.item:a survives though
    // the second look lacks it.
    ASSERT_EQ(history.samples.size(), 1u);
    EXPECT_EQ(history.samples[0],
              (GrowthSample{first + std::chrono::hours{2}, 90, 1000, {{"old.item:a", 5}, {kLogs, 2}, {kDocker, 3}}}));

    const Date second = utc("2026-01-02T10:00:00Z");
    history.record({second, 80, 1000, {{kLogs, 3}}}, {}, calendar);
    // The cut counts from the newest sample kept before a look: one look 120 days on cuts nothing alone.
    const Date later = second + std::chrono::hours{24 * 120};
    // The newest sample before this one is from January 2, so the cut is counted from there and
    // nothing is old enough to go.
    history.record({later, 70, 1000, {{kLogs, 4}}}, {}, calendar);
    ASSERT_EQ(history.samples.size(), 3u);
    // The next look confirms it: exactly 120 days after the second sample the first (a day older) is
    // gone, the second stays.
    history.record({later + std::chrono::hours{24}, 60, 1000, {}}, {}, calendar);
    ASSERT_EQ(history.samples.size(), 3u);
    EXPECT_EQ(history.samples.front().at, second);
    // The title of old.item:a went with the only sample that used its key, so titles can't pile up
    // for things no longer tracked.
    EXPECT_EQ(history.titles, (std::map<std::string, std::string>{{kLogs, "Logs"}}));
    // The cut now counts from one day after "later", which leaves the second sample 121 days back,
    // and it goes.
    history.record({later + std::chrono::hours{48}, 50, 1000, {}}, {}, calendar);
    EXPECT_EQ(history.samples.front().at, later);
}

// One look with the clock 400 days ahead takes nothing real; back on time, that look goes.
TEST(GrowthHistoryTest, ALookFromAClockFarAheadNeitherCutsNorStays) {
    const auto calendar = Calendar::utc();
    GrowthHistory history;
    const Date start = utc("2026-01-01T10:00:00Z");
    for (int day = 0; day < 6; ++day) history.record({start + std::chrono::hours{24 * day}, 100, 1000, {}}, {}, calendar);
    // Counting 120 days back from this look itself would wipe out all six real ones. Counting from
    // the newest sample before it, day 5, removes none.
    history.record({start + std::chrono::hours{24 * 400}, 90, 1000, {}}, {}, calendar);
    EXPECT_EQ(history.samples.size(), 7u);
    const Date back = start + std::chrono::hours{24 * 6};
    history.record({back, 80, 1000, {}}, {}, calendar);
    // The look from day 400 lies after the new one and is dropped. Six real looks and the new one
    // make seven.
    ASSERT_EQ(history.samples.size(), 7u);
    EXPECT_EQ(history.samples.front().at, start);
    EXPECT_EQ(history.samples.back().at, back);
}

// A size from a scan is kept only when the item has a URL and a complete size report. Three of the
// four items below each fail in one respect.
TEST_F(GrowthFixture, ScanLooksKeepCompleteSizesAndMergeWithTheDailyLook) {
    auto item = [](std::string id, std::string title, bool withURL, std::optional<bool> complete) {
        CleanupItem made;
        made.id = std::move(id);
        made.title = std::move(title);
        if (withURL) made.url = fs::path("/somewhere") / made.id;
        if (complete) {
            SizeReport size;
            // Every report holds the same 4096, so only the URL and completeness can decide what
            // is kept.
            size.allocatedBytes = 4096;
            size.complete = *complete;
            made.size = size;
        }
        return made;
    };
    ScanResult result;
    result.items = {item("app.cache:one", "One", true, true), item("app.cache:two", "Two", true, false),
                    item("app.cache:three", "Three", false, true), item("app.cache:four", "Four", true, std::nullopt)};
    store.record(result, utc("2026-05-01T12:00:00Z"), newYork);
    EXPECT_FALSE(fs::exists(store.file()));  // no volume figures

    result.space = VolumeSpace{1000, 400, std::nullopt};
    store.record(result, utc("2026-05-01T12:00:00Z"), newYork);
    // The scan has already filled this day but didn't measure the watched folders, so the daily
    // look still has something to add and returns true.
    ASSERT_TRUE(store.recordDaily(home, 390, 1000, utc("2026-05-01T18:00:00Z"), newYork));
    const auto history = store.load();
    ASSERT_EQ(history.samples.size(), 1u);
    EXPECT_EQ(history.samples[0].freeBytes, 390);
    // One size comes from the scan and one from the daily look. Free space is that of the later
    // look, 390 instead of 400.
    EXPECT_EQ(history.samples[0].sizes.size(), 2u);
    EXPECT_EQ(history.samples[0].sizes.at("app.cache:one"), 4096);
    EXPECT_TRUE(history.samples[0].sizes.contains(kLogs));
    // Titles are kept only for the item whose size was kept. The logs have a size here but no
    // stored title.
    EXPECT_EQ(history.titles, (std::map<std::string, std::string>{{"app.cache:one", "One"}}));
}

// Reading is strict and all or nothing: one bad value makes the whole history empty, with nothing
// salvaged from the rest. The bytes are saved under another name before they would be overwritten.
TEST_F(GrowthFixture, FilesThatDontReadAreEmptyAndSetAsideBeforeTheNextSave) {
    const std::string good = R"({"samples":[{"at":"2026-01-01T00:00:00Z","freeBytes":1,"totalBytes":2,"sizes":{"x":3}}],"titles":{}})";
    // Nothing has been saved yet, so the store's folder has to be made before a file can be
    // written into it by hand.
    makeFolder(store.directory);
    writeText(store.file(), good);
    EXPECT_EQ(store.load().samples.size(), 1u);

    // Each text departs from the good one in one way: fractions of a second, no titles, a
    // fractional byte count, a size given as text, and a list at the top.
    for (const char* broken : {
             R"({"samples":[{"at":"2026-01-01T00:00:00.5Z","freeBytes":1,"totalBytes":2,"sizes":{}}],"titles":{}})",
             R"({"samples":[{"at":"2026-01-01T00:00:00Z","freeBytes":1,"totalBytes":2,"sizes":{}}]})",
             R"({"samples":[{"at":"2026-01-01T00:00:00Z","freeBytes":1.5,"totalBytes":2,"sizes":{}}],"titles":{}})",
             R"({"samples":[{"at":"2026-01-01T00:00:00Z","freeBytes":1,"totalBytes":2,"sizes":{"x":"3"}}],"titles":{}})",
             "[]",
         }) {
        SCOPED_TRACE(broken);
        writeText(store.file(), broken);
        EXPECT_EQ(store.load(), GrowthHistory{});
    }

    // The next look puts the unreadable history aside with its bytes, then starts afresh.
    const std::string lost = R"({"samples":[{"at":"2026-01-01T00:00:00.5Z"}],"titles":{}})";
    writeText(store.file(), lost);
    ASSERT_TRUE(store.recordDaily(home, 1, 2, utc("2026-05-01T12:00:00Z"), newYork));
    EXPECT_EQ(readText(store.directory / "growth.json.unreadable"), lost);
    EXPECT_EQ(store.load().samples.size(), 1u);

    // An aside copy already there is kept: the next one takes a new name.
    writeText(store.file(), "{");
    // Saving directly sets the broken file aside as well, not only the daily look.
    EXPECT_TRUE(store.save(GrowthHistory{}));
    EXPECT_EQ(readText(store.directory / "growth.json.unreadable"), lost);
    // A number is added to the name, so the first rescued copy isn't overwritten by the second.
    EXPECT_EQ(readText(store.directory / "growth.json.unreadable-2"), "{");
    EXPECT_EQ(store.load(), GrowthHistory{});
}

// Neither extreme nesting nor sheer size may bring the program down. Both are handled as
// unreadable content and kept byte for byte.
TEST_F(GrowthFixture, DeepAndHugeFilesAreSetAsideWhole) {
    makeFolder(store.directory);
    // A parser that calls itself for each level could use up the stack on 200,000 of them.
    const std::string deep = std::string(200000, '[') + std::string(200000, ']');
    // This is well-formed JSON with the expected keys, so the 17 MB length is the only reason to
    // turn it down.
    const std::string huge = R"({"samples":[],"titles":{"x":")" + std::string(17 * 1024 * 1024, 'a') + "\"}}";
    for (const std::string* hostile : {&deep, &huge}) {
        SCOPED_TRACE(hostile->size());
        // The copy from the previous round has to go, otherwise this one would get a numbered name
        // and the size check would look at the wrong file. On the first round there is nothing to
        // remove, which is no error.
        fs::remove(store.directory / "growth.json.unreadable");
        writeText(store.file(), *hostile);
        EXPECT_EQ(store.load(), GrowthHistory{});
        ASSERT_TRUE(store.recordDaily(home, 1, 2, utc("2026-05-01T12:00:00Z"), newYork));
        EXPECT_EQ(fs::file_size(store.directory / "growth.json.unreadable"), hostile->size());
        EXPECT_EQ(store.load().samples.size(), 1u);
    }
}

TEST_F(GrowthFixture, ALookThatCouldNotBeSavedIsNotReported) {
    makeFolder(store.directory);
    ::chmod(store.directory.c_str(), 0555);
    // Root could write despite the folder's mode, so the look is taken as another user. The result
    // is 1 if it claims success, and 0 is expected.
    const int status = testing::runAsNobody([&] {
        return store.recordDaily(home, 100, 1000, utc("2026-05-01T12:00:00Z"), newYork) ? 1 : 0;
    });
    ::chmod(store.directory.c_str(), 0755);
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(fs::exists(store.file()));
}

// A history that couldn't be read now is no empty one: nothing is set aside or written, and the
// daily look says why it was skipped.
TEST_F(GrowthFixture, AHistoryThatCouldntBeReadNowIsKept) {
    const std::string kept = R"({"samples":[{"at":"2026-01-01T00:00:00Z","freeBytes":1,"totalBytes":2,"sizes":{}}],"titles":{}})";
    makeFolder(store.directory);
    writeText(store.file(), kept);
    ::chmod(store.file().c_str(), 0);
    const std::string sentence = "Mivane couldn't read \"" + store.file().string() + "\" (Permission denied).";
    // Each result stands for one outcome: 1 if save reported success, 2 for an exception with
    // other words, 3 for no exception, and 0 when all went as required.
    const int status = testing::runAsNobody([&] {
        ScanResult result;
        result.space = VolumeSpace{1000, 400, std::nullopt};
        // This call stands outside the try because a scan has to get past an unreadable history
        // without throwing. Only the daily look passes the error on.
        store.record(result, utc("2026-05-01T12:00:00Z"), newYork);
        // Saving must refuse too: the old content is unknown at this point, and writing over it
        // would lose the history for good.
        if (store.save(GrowthHistory{})) return 1;
        try {
            store.recordDaily(home, 100, 1000, utc("2026-05-01T12:00:00Z"), newYork);
        } catch (const std::exception& error) {
            return std::string(error.what()) == sentence ? 0 : 2;
        }
        return 3;
    });
    ::chmod(store.file().c_str(), 0644);
    EXPECT_EQ(status, 0);
    // The contents are compared only after read permission is restored.
    EXPECT_EQ(readText(store.file()), kept);
    // One entry in the folder means no copy was set aside and no temporary file was left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(store.directory), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace tesset
