/*
 * Checks how an archived device backup is recognised by its name and place, and when it may be
 * removed. The name gives both the device and the archive's date; the device leads to the current
 * backup in the same folder, whose Status.plist time is then held against that date. The last test
 * changes one folder tree step by step, so each expectation depends on the files left by the steps
 * before it.
 */
#include "core/foundation/device_backups.h"
#include "tests/support/scoped_time_zone.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>


using namespace tesset;
using tesset::testing::makeFile;
using tesset::testing::makeFolder;
using tesset::testing::makeSymlink;
using tesset::testing::setTimes;
using tesset::testing::TempDir;
using Path = std::filesystem::path;

namespace {

// Names are read in local time; every test here runs at a fixed UTC+3.
class DeviceBackupsTest : public ::testing::Test {
    // POSIX zone strings count hours west of Greenwich, so -3 means three hours ahead of UTC.
    tesset::testing::ScopedTimeZone zone_{"MVT-3"};
};

constexpr int64_t kJan15At1030 = 1705303800;  // 2024-01-15 10:30:00 at UTC+3

const std::string kIncomplete =
    "That device's current backup isn't here or isn't complete, so this archive may be its only backup.";
const std::string kOlder = "That device's current backup is older than this archive, so this archive stays.";

}  // namespace

TEST_F(DeviceBackupsTest, ReadsDateAndDeviceFromArchiveNames) {
    struct Case {
        const char* name;
        std::optional<int64_t> date;
        const char* device;
    };
    // The stamp is a dash, eight digits, a dash and six digits at the end, with something before
    // it. When it doesn't fit there is no date and the whole name is the device. Month 13 and days
    // 0 and 32 are refused, yet hour 25 carries over: 25:30 on the 15th is 01:30 on the 16th, 15
    // hours after 10:30.
    const Case cases[] = {
        {"00008030-001A-20240115-103000", kJan15At1030, "00008030-001A"},
        {"abc-20240115-103000", kJan15At1030, "abc"},
        {"a--20240115-103000", kJan15At1030, "a-"},
        {"abc-2024015-103000", std::nullopt, "abc-2024015-103000"},
        {"abc-20240115-1030", std::nullopt, "abc-20240115-1030"},
        {"-20240115-103000", std::nullopt, "-20240115-103000"},
        {"20240115-103000", std::nullopt, "20240115-103000"},
        {"abc-20241315-103000", std::nullopt, "abc-20241315-103000"},
        {"abc-20240100-103000", std::nullopt, "abc-20240100-103000"},
        {"abc-20240132-103000", std::nullopt, "abc-20240132-103000"},
        {"abc-2024011a-103000", std::nullopt, "abc-2024011a-103000"},
        {"abc-20240115-10300x", std::nullopt, "abc-20240115-10300x"},
        {"abc", std::nullopt, "abc"},
        // Values the calendar carries over are accepted: hour 25, and 31 February 2024 is 2 March.
        {"abc-20240115-253000", kJan15At1030 + 15 * 3600, "abc"},
        {"abc-20240231-000000", 1709326800, "abc"},
    };
    for (const auto& c : cases) {
        const auto date = DeviceBackups::archivedDate(c.name);
        EXPECT_EQ(date ? std::optional<int64_t>(IsoDate::toUnix(*date)) : std::nullopt, c.date) << c.name;
        EXPECT_EQ(DeviceBackups::device(c.name), c.device) << c.name;
    }
}

TEST_F(DeviceBackupsTest, ArchivesLieDirectlyInABackupsFolder) {
    EXPECT_TRUE(DeviceBackups::isArchive("/Users/ann/Library/Application Support/MobileSync/Backup/abc-20240115-103000"));
    // Letter case and a closing slash make no difference to the match.
    EXPECT_TRUE(DeviceBackups::isArchive("/Users/ann/library/APPLICATION SUPPORT/mobilesync/backup/abc-20240115-103000/"));
    EXPECT_FALSE(DeviceBackups::isArchive("/Users/ann/Desktop/abc-20240115-103000"));
    EXPECT_FALSE(DeviceBackups::isArchive("/Users/ann/Library/Application Support/MobileSync/Backup/x/abc-20240115-103000"));
    EXPECT_FALSE(DeviceBackups::isArchive("/Users/ann/Library/Application Support/MobileSync/Backup/abc"));
}

TEST_F(DeviceBackupsTest, ArchiveMayGoOnlyWhileACompleteNewerCurrentBackupStays) {
    TempDir home("home");
    const Path backups = home / DeviceBackups::folder;
    const Path archive = backups / "00008030-001A-20240115-103000";
    const Path current = backups / "00008030-001A";
    // The archive stays an empty folder throughout, since its date is read from its name.
    makeFolder(archive);

    EXPECT_EQ(DeviceBackups::currentBackupProblem(backups / "00008030-001A"), "It isn't an archived backup.");
    EXPECT_EQ(DeviceBackups::currentBackupProblem(archive), kIncomplete);  // no current backup
    makeFile(current / "Status.plist", 10);
    EXPECT_EQ(DeviceBackups::currentBackupProblem(archive), kIncomplete);  // no Manifest.db
    // With both files present, the time of Status.plist decides from here on.
    makeFile(current / "Manifest.db", 10);

    setTimes(current / "Status.plist", kJan15At1030 - 60);
    EXPECT_EQ(DeviceBackups::currentBackupProblem(archive), kOlder);
    // The current backup must be strictly newer: the same second still counts as older, and one
    // second more is enough.
    setTimes(current / "Status.plist", kJan15At1030);
    EXPECT_EQ(DeviceBackups::currentBackupProblem(archive), kOlder);
    setTimes(current / "Status.plist", kJan15At1030 + 1);
    EXPECT_EQ(DeviceBackups::currentBackupProblem(archive), std::nullopt);

    // A linked Status.plist, however new, does not count as a complete backup.
    makeFile(home / "elsewhere/Status.plist", 10);
    // This time would pass the age check, so only the link can be the reason for the refusal.
    setTimes(home / "elsewhere/Status.plist", kJan15At1030 + 100);
    std::filesystem::remove(current / "Status.plist");
    makeSymlink(home / "elsewhere/Status.plist", current / "Status.plist");
    EXPECT_EQ(DeviceBackups::currentBackupProblem(archive), kIncomplete);

    // Nor does a current backup that is itself a link to a complete folder.
    const Path other = home / "other";
    makeFile(other / "Manifest.db", 10);
    makeFile(other / "Status.plist", 10);
    setTimes(other / "Status.plist", kJan15At1030 + 100);
    // The real folder has to go first, because a link can't be made over an existing name.
    std::filesystem::remove_all(current);
    makeSymlink(other, current);
    EXPECT_EQ(DeviceBackups::currentBackupProblem(archive), kIncomplete);
}
