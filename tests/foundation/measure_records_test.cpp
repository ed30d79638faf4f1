/*
 * Checks the small records used around measuring: size reports, file fingerprints, cache paths,
 * rules for folders to leave out, volume space and the list of shared folders. Values are built by
 * hand or read from a small temporary tree, then compared with lstat, statvfs or numbers worked
 * out beforehand. The JSON cases write a record and read it back, then drop a field to see that
 * reading throws. The tests share just two helpers, one for dates and one for filled reports.
 */
#include "core/foundation/data_volume.h"
#include "core/foundation/disk_usage.h"
#include "core/foundation/error.h"
#include "core/foundation/fingerprint.h"
#include "core/foundation/folder_skip.h"
#include "core/foundation/size_cache.h"
#include "core/foundation/size_report.h"
#include "core/foundation/volume_space.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <sys/statvfs.h>

using namespace tesset;
using tesset::testing::TempDir;
namespace fs = std::filesystem;

namespace {
Date at(int64_t seconds) { return IsoDate::fromUnix(seconds); }

// The five counters from fileCount on hold 1 to 5, so their sums are 2, 4, 6, 8 and 10, and a sum
// that mixed up two of them would show.
SizeReport counted(bool complete, std::optional<Date> newest) {
    SizeReport r;
    r.allocatedBytes = 4096;
    r.apparentBytes = 10;
    r.freeableBytes = 4096;
    r.fileCount = 1;
    r.directoryCount = 2;
    r.credentialNamedFiles = 3;
    r.unreadableEntries = 4;
    r.otherVolumeEntries = 5;
    r.complete = complete;
    r.newestChange = newest;
    return r;
}
}  // namespace

TEST(SizeReport, AddsCountsCompletenessAndTheLaterChange) {
    struct Case {
        bool aComplete, bComplete;
        std::optional<Date> a, b, sumNewest;
        bool sumComplete;
    };
    // A sum is complete when both sides are. Its date is the later of the two, and a missing date
    // gives way to a present one, whichever side it is on.
    const Case cases[] = {
        {true, true, std::nullopt, std::nullopt, std::nullopt, true},
        {true, false, at(5), std::nullopt, at(5), false},
        {false, true, std::nullopt, at(7), at(7), false},
        {true, true, at(9), at(7), at(9), true},
        {true, true, at(3), at(7), at(7), true},
    };
    for (const auto& c : cases) {
        SizeReport sum = counted(c.aComplete, c.a);
        sum.add(counted(c.bComplete, c.b));
        EXPECT_EQ(sum.allocatedBytes, 8192);
        EXPECT_EQ(sum.fileCount, 2);
        EXPECT_EQ(sum.directoryCount, 4);
        EXPECT_EQ(sum.credentialNamedFiles, 6);
        EXPECT_EQ(sum.unreadableEntries, 8);
        EXPECT_EQ(sum.otherVolumeEntries, 10);
        EXPECT_EQ(sum.complete, c.sumComplete);
        EXPECT_EQ(sum.newestChange, c.sumNewest);
    }
    // An untouched report is complete and zero, so it can start a sum without changing the
    // outcome.
    const SizeReport empty;
    EXPECT_TRUE(empty.complete);
    EXPECT_EQ(empty.allocatedBytes + empty.fileCount + empty.directoryCount, 0);
}

TEST(SizeReport, JSONWritesTheDateOnlyWhenPresentAndRequiresTheRest) {
    nlohmann::json without = counted(true, std::nullopt);
    EXPECT_FALSE(without.contains("newestChange"));
    // The nine keys are the ten fields without the date.
    EXPECT_EQ(without.size(), 9u);
    EXPECT_EQ(without.get<SizeReport>(), counted(true, std::nullopt));

    nlohmann::json with = counted(false, at(1700000000));
    EXPECT_EQ(with["newestChange"], "2023-11-14T22:13:20Z");
    EXPECT_EQ(with.get<SizeReport>(), counted(false, at(1700000000)));

    for (const char* key : {"allocatedBytes", "apparentBytes", "freeableBytes", "fileCount", "directoryCount",
                            "credentialNamedFiles", "unreadableEntries", "otherVolumeEntries", "complete"}) {
        // One key at a time is taken from a good record. Reading must throw, so that a damaged
        // record can't pass for a folder with a count of zero.
        nlohmann::json lacking = with;
        lacking.erase(key);
        EXPECT_THROW(lacking.get<SizeReport>(), nlohmann::json::exception) << key;
    }
    // A date may be left out, but one that is there has to be readable.
    with["newestChange"] = "yesterday";
    EXPECT_THROW(with.get<SizeReport>(), nlohmann::json::exception);
}

TEST(Fingerprint, DescribesTheLinkItselfAndKeepsTheWholeDevice) {
    TempDir dir;
    tesset::testing::makeFile(dir / "file", 10);
    tesset::testing::makeSymlink(dir / "file", dir / "link");
    EXPECT_FALSE(Fingerprint::of(dir / "missing"));

    struct stat st {};
    // lstat describes the link, where stat would give the inode of the file it points to. The
    // fingerprint has to agree with the former.
    ASSERT_EQ(::lstat((dir / "link").c_str(), &st), 0);
    auto link = Fingerprint::of(dir / "link");
    ASSERT_TRUE(link);
    EXPECT_TRUE(link->isSymbolicLink);
    EXPECT_EQ(link->inode, st.st_ino);
    EXPECT_EQ(link->device, st.st_dev);
    auto file = Fingerprint::of(dir / "file");
    ASSERT_TRUE(file);
    EXPECT_FALSE(file->isSymbolicLink);
    EXPECT_NE(file->inode, link->inode);

    // This device number needs 37 bits. Cut to 32 it would come back as 0x34567890 and the
    // comparison would fail.
    const Fingerprint wide{0x1234567890ull, 42, true, std::nullopt};
    EXPECT_EQ(nlohmann::json(wide).get<Fingerprint>(), wide);
    // The last number is far beyond 2^53, above which a double can't hold each whole number, so it
    // has to travel through JSON as an integer.
    const Fingerprint born{0x1234567890ull, 42, false, 1700000000123456789};
    EXPECT_EQ(nlohmann::json(born).get<Fingerprint>(), born);
    // The extra brackets keep the macro from splitting its argument at the commas inside the
    // braces. The link flag is the field lacking here, and unlike the fourth field it is required.
    EXPECT_THROW((nlohmann::json{{"device", 1}, {"inode", 2}}.get<Fingerprint>()), nlohmann::json::exception);
}

TEST(SizeCache, CanonicalPathResolvesLinksOrStandardises) {
    TempDir dir;
    tesset::testing::makeFolder(dir / "real");
    tesset::testing::makeSymlink(dir / "real", dir / "link");
    // The expected path goes through canonicalPath as well, because the temporary folder may
    // itself be reached through a link.
    const std::string real = SizeCache::canonicalPath(dir / "real");
    EXPECT_EQ(SizeCache::canonicalPath(dir / "link"), real);
    EXPECT_EQ(SizeCache::canonicalPath(dir / "link/"), real);
    // Missing: nothing is resolved, only "." and ".." are removed.
    EXPECT_EQ(SizeCache::canonicalPath("/nowhere/a/./b/../c"), "/nowhere/a/c");
    // One missing part leaves the whole path unresolved, so "link" stays in it although that link
    // exists.
    EXPECT_EQ(SizeCache::canonicalPath(dir / "link/missing"), (dir / "link/missing").string());
}

TEST(FolderSkip, RulesMatchOnlyDirectChildrenIgnoringCaseAndComposition) {
    // The rule is stored in lower case. "/Users/A/Caches" then matches, with parent "/users/a" and
    // a name that begins with "cache", while "/Users/a/x/cachedata" has another parent.
    const FolderSkip skip({"/Volumes/Gone/Caf\xC3\xA9"}, {FolderSkip::Rule("/Users/a", "Cache")});
    EXPECT_EQ(skip.namePrefixes[0].parent, "/users/a");
    EXPECT_EQ(skip.namePrefixes[0].namePrefix, "cache");
    struct Case {
        const char* path;
        bool skipped;
    };
    const Case cases[] = {
        {"/users/a/cachedata", true},
        {"/Users/A/Caches", true},
        {"/Users/a/x/cachedata", false},
        {"/Users/a", false},
        {"/Users/a/other", false},
        {"/volumes/gone/CAFE\xCC\x81", true},  // decomposed form of the exact folder
        {"/Volumes/Gone/Cafe", false},
        {"cachedata", false},
    };
    for (const auto& c : cases) EXPECT_EQ(skip.skips(c.path), c.skipped) << c.path;

    // Exact folders are real paths compared as they stand: "Cache" is not "cache".
    TempDir dir;
    tesset::testing::makeFolder(dir / "real/cache");
    tesset::testing::makeSymlink(dir / "real", dir / "via");
    // The link is resolved when the skip is made, so the folder is known as real/cache. A folder
    // inside it doesn't match by itself.
    const FolderSkip exact = FolderSkip::exactly({dir / "via/cache"});
    EXPECT_FALSE(exact.isEmpty());
    EXPECT_TRUE(exact.skips((dir / "real/cache").string()));
    EXPECT_FALSE(exact.skips((dir / "real/Cache").string()));
    EXPECT_FALSE(exact.skips((dir / "real/cache/inner").string()));

    FolderSkip bare;
    EXPECT_TRUE(bare.isEmpty());
    // Set by hand, this list is compared without regard to case, unlike the folders given to
    // FolderSkip::exactly above. The entry is already in lower case.
    bare.exact = {"name"};
    EXPECT_FALSE(bare.isEmpty());
    EXPECT_TRUE(bare.skips("NAME"));
}

TEST(VolumeSpace, FractionAndNoticeableDifference) {
    // A total of zero gives 0 instead of a division by zero, whatever is said to be available.
    EXPECT_EQ((VolumeSpace{0, 10, std::nullopt}.freeFraction()), 0.0);
    EXPECT_DOUBLE_EQ((VolumeSpace{200, 50, std::nullopt}.freeFraction()), 0.25);

    const VolumeSpace base{1000, 500, std::nullopt};
    // With no earlier reading to compare, the space counts as changed.
    EXPECT_TRUE(base.differsNoticeably(std::nullopt, 100));
    struct Case {
        VolumeSpace other;
        bool differs;
    };
    // The limit itself counts: from 500, a change of 99 passes unnoticed and one of 100 is
    // reported, up or down. A total that is off by one byte is enough, and the third value plays
    // no part.
    const Case cases[] = {
        {{1000, 599, std::nullopt}, false}, {{1000, 401, std::nullopt}, false}, {{1000, 600, std::nullopt}, true},
        {{1000, 400, std::nullopt}, true},  {{1001, 500, std::nullopt}, true},  {{1000, 500, 7}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(base.differsNoticeably(c.other, 100), c.differs) << c.other.availableBytes;
}

TEST(VolumeSpace, ReadsTheVolumeAndFailsWithASentence) {
    TempDir dir;
    struct statvfs fs {};
    ASSERT_EQ(::statvfs(dir.path().c_str(), &fs), 0);
    const VolumeSpace space = VolumeSpace::of(dir.path());
    // statvfs counts f_blocks in units of f_frsize, so those two are multiplied.
    EXPECT_EQ(space.totalBytes, static_cast<int64_t>(fs.f_blocks * fs.f_frsize));
    // Free space can change between two readings, so it is tested for being there and not for an
    // exact number.
    EXPECT_GT(space.availableBytes, 0);
    EXPECT_FALSE(space.availableForImportantUsageBytes);
    EXPECT_EQ(VolumeSpace::quick(dir.path())->totalBytes, space.totalBytes);

    // quick answers a failure with an empty result, while of throws an error whose text can be
    // shown.
    EXPECT_FALSE(VolumeSpace::quick(dir / "missing"));
    // A try block is used because the message is examined too. ADD_FAILURE covers the case in
    // which nothing is thrown.
    try {
        VolumeSpace::of(dir / "missing");
        ADD_FAILURE() << "no error";
    } catch (const Error& error) {
        EXPECT_NE(std::string(error.what()).find("could not be read"), std::string::npos);
    }

    // The optional number is left out of the JSON when empty and read when present, but the total
    // is required.
    nlohmann::json json = VolumeSpace{10, 4, std::nullopt};
    EXPECT_FALSE(json.contains("availableForImportantUsageBytes"));
    EXPECT_EQ(json.get<VolumeSpace>(), (VolumeSpace{10, 4, std::nullopt}));
    json["availableForImportantUsageBytes"] = 6;
    EXPECT_EQ(json.get<VolumeSpace>(), (VolumeSpace{10, 4, 6}));
    json.erase("totalBytes");
    EXPECT_THROW(json.get<VolumeSpace>(), nlohmann::json::exception);
}

TEST(DataVolume, ListsUsualFoldersThenNonEmptyExtras) {
    using tesset::testing::makeFile;
    using tesset::testing::makeFolder;
    TempDir dir;
    const fs::path root = dir / "Data";
    // Folders made here are empty until the next loop puts files into some of them. "Zero" and
    // "usr/empty" stay empty and so must not be listed.
    for (const char* name : {"Applications", "Users", ".fseventsd", "Library", "usr/local", "usr/empty", "Zero"})
        makeFolder(root / name);
    for (const char* name : {"Applications/a", "Users/u", ".fseventsd/x", "usr/bin/tool", "Zeta/file", "Beta/file"})
        makeFile(root / name, 1);
    makeFile(root / "loose-file", 1);
    tesset::testing::makeSymlink(root / "Beta", root / "LinkToBeta");
    // A link among the usual folders is dropped, as is LinkToBeta among the extras, so a folder
    // isn't listed under two names.
    tesset::testing::makeSymlink(root / "Library", dir / "usual-link");
    makeFolder(dir / "usual-empty");

    const std::vector<fs::path> usual{dir / "usual-empty", dir / "usual-missing", dir / "usual-link"};
    const auto folders = DataVolume::sharedFolders(root, usual);
    // The usual folder stays although it is empty. The extras follow by name, though Zeta was made
    // before Beta, and usr is represented by its subfolder bin. Applications and Users hold files
    // but are not extras, nor is the hidden folder.
    const std::vector<fs::path> expected{dir / "usual-empty", root / "Beta", root / "Zeta", root / "usr/bin"};
    EXPECT_EQ(folders, expected);

    makeFolder(root / "System");
    // System is listed although it is empty, and it comes straight after the usual folders, ahead
    // of Beta.
    EXPECT_EQ(DataVolume::sharedFolders(root, usual).at(1), root / "System");
    EXPECT_EQ(DataVolume::root(), fs::path("/System/Volumes/Data"));
}
