/*
 * Checks two rules on temporary home folders: one offers archived device backups, the other
 * downloaded device update files. The backup tests turn on time: the date in an archive's folder
 * name is compared with the modification time of Status.plist in the device's current backup. The
 * fixture therefore fixes the time zone and sets that file time explicitly. Each scan builds a new
 * context from the home path, so changes made to the disk between two scans are seen by the
 * second.
 */
#include "core/foundation/device_backups.h"
#include "core/scan/device_backups_rule.h"
#include "core/scan/device_updates_rule.h"
#include "tests/support/rule_fixture.h"
#include "tests/support/scoped_time_zone.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

using namespace tesset;
using namespace tesset::testing;
namespace fs = std::filesystem;

namespace {

// The same moment is 07:30:00 UTC. It matches the folder name suffix 20240115-103000 only in the
// fixture's zone.
constexpr int64_t kJan15At1030 = 1705303800;  // 2024-01-15 10:30:00 at UTC+3

// Archive names are read in local time; these tests run at a fixed UTC+3.
class DeviceBackupsRuleTest : public ::testing::Test {
protected:
    // In this notation the sign is reversed: "-3" means three hours ahead of UTC. Being declared
    // first, the zone is set before the other members are built and restored after they are gone.
    tesset::testing::ScopedTimeZone zone_{"MVT-3"};
    TempDir home_{"home"};
    // Built from home_, so it must stay declared after it.
    fs::path backups_ = home_ / DeviceBackups::folder;

    // A complete current backup whose Status.plist last changed at `statusTime`.
    void makeCurrent(const std::string& device, int64_t statusTime) {
        makeFile(backups_ / device / "Manifest.db", 10);
        makeFile(backups_ / device / "Status.plist", 10);
        // Must come after the file is written, because writing stamps it with the present time.
        setTimes(backups_ / device / "Status.plist", statusTime);
    }
    RuleOutput scan(bool granted = true) {
        return DeviceBackupsRule([=](const fs::path&) { return granted; }).candidates(ruleContext(home_.path()));
    }
};

}  // namespace

TEST_F(DeviceBackupsRuleTest, OffersAnArchiveOnlyOnceTheCurrentBackupIsStrictlyNewer) {
    // The name splits into the device "dev1" and the local time 10:30:00 on 15 January, which is
    // kJan15At1030.
    makeFile(backups_ / "dev1-20240115-103000/Info.plist", 10);
    makeCurrent("dev1", kJan15At1030);
    EXPECT_TRUE(scan().items.empty());  // the same second

    // One second is enough to turn the refusal above into an offer.
    setTimes(backups_ / "dev1/Status.plist", kJan15At1030 + 1);
    const RuleOutput output = scan();
    EXPECT_TRUE(output.warnings.empty());
    ASSERT_EQ(output.items.size(), 1u);
    const CleanupItem& item = output.items[0];
    // The slash at the end matters: fs::path treats "a/" and "a" as different, and the item's url
    // has it while its id doesn't.
    const fs::path archive = backups_ / "dev1-20240115-103000/";
    EXPECT_EQ(item.id, "devices.backups:" + (backups_ / "dev1-20240115-103000").string());
    EXPECT_EQ(item.ruleID, "devices.backups");
    EXPECT_EQ(item.title, "iPhone or iPad backup from Jan 15, 2024");
    EXPECT_EQ(item.url, archive);
    EXPECT_EQ(item.location, ruleContext(home_.path()).policy.display(archive));
    EXPECT_EQ(item.ecosystem, Ecosystem::devices);
    EXPECT_EQ(item.tier, Tier::decision);
    EXPECT_EQ(item.action, CleanupAction::moveToTrash());
    EXPECT_EQ(item.whatYouLose, "An archived copy of a device's backup, from Jan 15, 2024. That device's current "
                                "backup stays, and so does anything in iCloud.");
    EXPECT_EQ(item.howItComesBack,
              "It can't be made again. The device restores from its current backup, or from iCloud if you use it.");
    EXPECT_EQ(item.waitsFor, std::vector<std::string>{});
    EXPECT_EQ(item.comeback, Comeback::gone);
    // The rule itself leaves the size unset.
    EXPECT_EQ(item.size, std::nullopt);
}

TEST_F(DeviceBackupsRuleTest, SkipsWhatIsNoArchiveOrHasNoCompleteCurrentBackup) {
    // The current backup dates from 10:31:40 on 15 January, so archives from early January are old
    // enough. The entries below dated 1 and 2 January can then be turned down only for being a
    // file and a link, not for their age.
    makeCurrent("dev1", kJan15At1030 + 100);
    makeFolder(backups_ / "dev2-20240115-103000");                     // no current backup for dev2
    makeFile(backups_ / "dev1-20240101-000000", 10);                   // a file named like an archive
    makeSymlink(backups_ / "dev1", backups_ / "dev1-20240102-000000");  // a link
    // The date part has seven digits instead of eight.
    makeFolder(backups_ / "dev1-2024011-000000");                      // not an archive name
    makeFolder(backups_ / "dev1-20240103-000000");
    makeFolder(backups_ / "dev1-20240120-000000");  // newer than the current backup
    // One title in the list also proves that the other entries were skipped.
    EXPECT_EQ(titles(scan()), std::vector<std::string>{"iPhone or iPad backup from Jan 3, 2024"});

    // Without Full Disk Access nothing is looked at.
    const RuleOutput refused = scan(false);
    EXPECT_TRUE(refused.items.empty());
    EXPECT_TRUE(refused.warnings.empty());
}

TEST(DeviceUpdatesRule, OffersDownloadedUpdateFilesOfEachDevice) {
    TempDir home("home");
    const fs::path iTunes = home / "Library/iTunes";
    // The extension is in capitals here and in small letters elsewhere; both spellings must count.
    makeFile(iTunes / "iPhone Software Updates/iPhone15,2_17.2_Restore.IPSW", 100);
    makeFile(iTunes / "iPhone Software Updates/notes.txt", 10);
    // A folder and a link with the right extension. Only regular files are offered, so neither
    // appears below.
    makeFolder(iTunes / "iPhone Software Updates/Folder.ipsw");
    makeSymlink(iTunes / "iPhone Software Updates/notes.txt", iTunes / "iPhone Software Updates/link.ipsw");
    // Written before "a.ipsw" but expected after it, so the order comes from sorting names and not
    // from creation.
    makeFile(iTunes / "iPad Software Updates/b.ipsw", 10);
    makeFile(iTunes / "iPad Software Updates/a.ipsw", 10);
    makeFile(iTunes / "iPod Software Updates/c.ipsw", 10);

    DeviceUpdatesRule rule;
    EXPECT_EQ(rule.id(), "devices.updates");
    EXPECT_FALSE(rule.yieldsToOtherRules());
    const RuleOutput output = rule.candidates(ruleContext(home.path()));
    EXPECT_TRUE(output.warnings.empty());
    // Devices come in a fixed order, iPhone, iPad, iPod; sorting by name would put iPad first.
    ASSERT_EQ(titles(output), (std::vector<std::string>{"iPhone software update", "iPad software update",
                                                        "iPad software update", "iPod software update"}));
    const CleanupItem& item = output.items[0];
    const fs::path file = iTunes / "iPhone Software Updates/iPhone15,2_17.2_Restore.IPSW";
    EXPECT_EQ(item.id, "devices.updates:" + file.string());
    EXPECT_EQ(item.url, file);
    EXPECT_EQ(item.location, ruleContext(home.path()).policy.display(file));
    // Update files are in the safe tier because they can be downloaded again, unlike the archives
    // above, which need a decision.
    EXPECT_EQ(item.tier, Tier::safe);
    EXPECT_EQ(item.ecosystem, Ecosystem::devices);
    EXPECT_EQ(item.whatYouLose, "An update Finder downloaded to update or restore an iPhone "
                                "(iPhone15,2_17.2_Restore.IPSW). It isn't a backup; your backups are elsewhere.");
    EXPECT_EQ(item.howItComesBack, "Finder downloads the update again if it updates or restores a device.");
    EXPECT_EQ(item.waitsFor, std::vector<std::string>{});
    EXPECT_EQ(item.comeback, Comeback::download);
    EXPECT_EQ(output.items[1].url, iTunes / "iPad Software Updates/a.ipsw");

    // A home that doesn't exist gives an empty result, not an error.
    EXPECT_TRUE(rule.candidates(ruleContext(home / "nobody")).items.empty());
}
