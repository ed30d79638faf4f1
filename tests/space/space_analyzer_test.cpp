/*
 * Checks the path from a disk listing to a full account of where space goes. APFSContainer::parse
 * reads the property list, SpaceAnalyzer::figures turns a container and its data volume into
 * reported rows, and analyze adds walks of real folders and a remainder. The analyze tests use a
 * temporary home, a fake command runner and a fixed device name, so the volume sizes are made up
 * while the folder sizes are measured on disk. The expected numbers all derive from the sample
 * listing, so its sizes can't be changed alone.
 */
#include "core/foundation/bulk_walk.h"
#include "core/foundation/protection_policy.h"
#include "core/space/apfs_container.h"
#include "core/space/space_analyzer.h"
#include "core/space/space_explorer.h"
#include "tests/support/fake_runner.h"
#include "tests/support/property_list_fixture.h"
#include "tests/support/temp_dir.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace tesset {
namespace {

namespace fs = std::filesystem;
using testing::FakeRunner;
using testing::makeFile;
using testing::makeFolder;
using testing::TempDir;
using Source = SpaceBreakdown::Source;

// The size is passed as text so that a case can write a negative number. An empty name leaves out
// the Name key, and no roles gives an empty array.
std::string volumeXML(const std::string& device, const std::string& name, const std::vector<std::string>& roles,
                      const std::string& used) {
    std::string r;
    for (const auto& role : roles) r += "<string>" + role + "</string>";
    return "<dict><key>APFSVolumeUUID</key><string>5B2C1E4A-" + device + "</string>"
           "<key>CapacityInUse</key><integer>" + used + "</integer>"
           "<key>CapacityQuota</key><integer>0</integer><key>CapacityReserve</key><integer>0</integer>"
           "<key>CryptoMigrationOn</key><false/><key>DeviceIdentifier</key><string>" + device + "</string>"
           "<key>Encryption</key><true/><key>FileVault</key><false/><key>Locked</key><false/>"
           + (name.empty() ? "" : "<key>Name</key><string>" + name + "</string>") +
           "<key>Roles</key><array>" + r + "</array></dict>";
}

// What "diskutil apfs list -plist" prints for a startup disk: one container, the data volume in use by `dataUsed`.
std::string diskutilXML(const std::string& dataUsed = "300000000000") {
    // The size less the free space is 344384795648 bytes in use. The volumes add up to
    // 326421225472 with the default data size, and the difference of 17963570176 is what the tests
    // below expect as housekeeping.
    return testing::xmlPropertyList(
        "<dict><key>Containers</key><array><dict>"
        "<key>APFSContainerUUID</key><string>0A1B2C3D</string>"
        "<key>CapacityCeiling</key><integer>494384795648</integer>"
        "<key>CapacityFree</key><integer>150000000000</integer>"
        "<key>ContainerReference</key><string>disk3</string>"
        "<key>DesignatedPhysicalStore</key><string>disk0s2</string><key>Fusion</key><false/>"
        "<key>PhysicalStores</key><array><dict><key>DeviceIdentifier</key><string>disk0s2</string>"
        "<key>Size</key><integer>494384795648</integer></dict></array>"
        "<key>Volumes</key><array>" +
        volumeXML("disk3s1", "Macintosh HD", {"System"}, "11200000000") +
        volumeXML("disk3s5", "Macintosh HD - Data", {"Data"}, dataUsed) +
        volumeXML("disk3s2", "Preboot", {"Preboot"}, "6000000000") +
        volumeXML("disk3s3", "Recovery", {"Recovery"}, "1000000000") +
        volumeXML("disk3s6", "VM", {"VM"}, "2147483648") + volumeXML("disk3s7", "VM 2", {"VM"}, "1073741824") +
        volumeXML("disk3s8", "Backups", {}, "5000000000") + "</array></dict></array></dict>");
}

TEST(APFSContainerParse, ReadsTheListingInBothFormats) {
    const auto xml = APFSContainer::parse(diskutilXML());
    ASSERT_EQ(xml.size(), 1u);
    EXPECT_EQ(xml[0].reference, "disk3");
    EXPECT_EQ(xml[0].size, 494384795648);
    EXPECT_EQ(xml[0].free, 150000000000);
    // The position matters later: volume 1 is the data volume that the figures are worked out for,
    // and volume 6 is the one without roles.
    ASSERT_EQ(xml[0].volumes.size(), 7u);
    EXPECT_EQ(xml[0].volumes[1], (APFSContainer::Volume{"Macintosh HD - Data", {"Data"}, 300000000000, "disk3s5"}));
    EXPECT_EQ(xml[0].volumes[6].roles, std::vector<std::string>{});
    // The binary form of the same listing has to give equal containers, so nothing may depend on
    // the XML text.
    EXPECT_EQ(APFSContainer::parse(testing::binaryPropertyList(diskutilXML())), xml);
}

TEST(APFSContainerParse, DropsWhatIsMalformedOneByOne) {
    using testing::xmlPropertyList;
    // Left open on purpose: each case adds its volumes, if it has some, and closes the dictionary.
    // The figures show the lenient reading, where 1000.9 is cut to 1000 and a free size that is
    // text becomes 0.
    const std::string good = "<dict><key>ContainerReference</key><string>disk3</string>"
                             "<key>CapacityCeiling</key><real>1000.9</real><key>CapacityFree</key><string>x</string>";
    struct Case {
        std::string name;
        std::string bytes;
        std::vector<APFSContainer> expected;
    };
    // How much is lost depends on the fault. A container without reference text or with a negative
    // figure goes alone, and so does a volume without a device. A non-dictionary entry costs its
    // whole list: all containers, or all volumes of one container. A negative volume size drops
    // the container around it, as its sums would be wrong.
    const std::vector<Case> cases{
        {"not a property list", "diskutil: unknown verb", {}},
        {"empty output", "", {}},
        {"top level array", xmlPropertyList("<array/>"), {}},
        {"no Containers", xmlPropertyList("<dict><key>Other</key><array/></dict>"), {}},
        {"a container that is no dictionary fails the whole list",
         xmlPropertyList("<dict><key>Containers</key><array>" + good + "</dict><string>x</string></array></dict>"), {}},
        {"no reference text",
         xmlPropertyList("<dict><key>Containers</key><array><dict><key>ContainerReference</key><integer>3</integer>"
                         "</dict>" + good + "</dict></array></dict>"),
         {{"disk3", 1000, 0, {}}}},
        {"a volume that is no dictionary leaves the container without volumes",
         xmlPropertyList("<dict><key>Containers</key><array>" + good + "<key>Volumes</key><array>" +
                         volumeXML("disk3s1", "A", {"System"}, "5") + "<string>x</string></array></dict></array></dict>"),
         {{"disk3", 1000, 0, {}}}},
        {"volumes without a device are dropped, a missing name is the device, odd roles are none",
         xmlPropertyList("<dict><key>Containers</key><array>" + good + "<key>Volumes</key><array>" +
                         "<dict><key>Name</key><string>No device</string></dict>" + volumeXML("disk3s9", "", {}, "7") +
                         "<dict><key>DeviceIdentifier</key><string>disk3s4</string><key>Roles</key><array>"
                         "<integer>1</integer></array><key>CapacityInUse</key><real>12.7</real></dict>"
                         "</array></dict></array></dict>"),
         {{"disk3", 1000, 0, {{"disk3s9", {}, 7, "disk3s9"}, {"disk3s4", {}, 12, "disk3s4"}}}}},
        {"a volume's name is shown with its controls escaped",
         xmlPropertyList("<dict><key>Containers</key><array>" + good + "<key>Volumes</key><array>" +
                         volumeXML("disk3s9", "Evil\u009b2J", {}, "7") + "</array></dict></array></dict>"),
         {{"disk3", 1000, 0, {{"Evil\\u009b2J", {}, 7, "disk3s9"}}}}},
        {"a negative ceiling drops the container",
         xmlPropertyList("<dict><key>Containers</key><array><dict><key>ContainerReference</key><string>disk3</string>"
                         "<key>CapacityCeiling</key><integer>-5</integer></dict></array></dict>"),
         {}},
        {"a negative free figure drops the container",
         xmlPropertyList("<dict><key>Containers</key><array><dict><key>ContainerReference</key><string>disk3</string>"
                         "<key>CapacityFree</key><real>-1e30</real></dict></array></dict>"),
         {}},
        {"a volume with a negative size drops its container",
         xmlPropertyList("<dict><key>Containers</key><array>" + good + "<key>Volumes</key><array>" +
                         volumeXML("disk3s1", "A", {"System"}, "-7000000000") + "</array></dict></array></dict>"),
         {}},
    };
    // The case name is printed with a mismatch, and EXPECT_EQ lets the remaining cases run.
    for (const auto& c : cases) EXPECT_EQ(APFSContainer::parse(c.bytes), c.expected) << c.name;
}

TEST(DiskFiguresFromContainer, SystemRowsInOrder) {
    const auto container = APFSContainer::parse(diskutilXML())[0];
    // The second argument picks the volume whose use becomes dataUsed; the others become reported
    // rows.
    const auto figures = SpaceAnalyzer::figures(container, container.volumes[1]);
    EXPECT_EQ(figures.total, 494384795648);
    EXPECT_EQ(figures.free, 150000000000);
    EXPECT_EQ(figures.dataUsed, 300000000000);
    EXPECT_EQ(figures.purgeable, std::nullopt);
    EXPECT_TRUE(figures.notes.empty());
    // The macOS row joins three volumes: 11200000000 + 6000000000 + 1000000000 = 18200000000. Only
    // the first VM volume has a row, yet housekeeping is worked out after subtracting both, so the
    // second one's 1073741824 bytes appear nowhere.
    const std::vector<SpaceBreakdown::Part> expected{
        {"macos", "macOS", "The system, its recovery system and update space (Macintosh HD, Preboot, Recovery)",
         18200000000, Source::reported, false},
        {"apfs", "Disk housekeeping",
         "What APFS keeps for its own records and reserves, outside every volume. macOS manages it.", 17963570176,
         Source::reported, false},
        {"vm", "Virtual memory", "Swap files and the sleep image. macOS manages these; they shrink after a restart.",
         2147483648, Source::reported, false},
        {"volume-disk3s8", "Volume \u201cBackups\u201d", "Another volume on this disk", 5000000000, Source::reported,
         false},
    };
    EXPECT_EQ(figures.reported, expected);
}

TEST(DiskFiguresFromContainer, HugeFiguresStopAtTheLargestSize) {
    constexpr int64_t most = std::numeric_limits<int64_t>::max();
    // System and Preboot together exceed the 64-bit range, so their sum has to stop at the largest
    // value instead of wrapping to a negative one.
    const APFSContainer container{"disk3",
                                  most - 100,
                                  0,
                                  {{"Data", {"Data"}, 10, "disk3s5"},
                                   {"S", {"System"}, most - 5, "disk3s1"},
                                   {"P", {"Preboot"}, most - 5, "disk3s2"}}};
    const auto figures = SpaceAnalyzer::figures(container, container.volumes[0]);
    ASSERT_EQ(figures.reported.size(), 1u);
    EXPECT_EQ(figures.reported[0].bytes, most);
    ASSERT_EQ(figures.notes.size(), 1u);
    // A minus sign in the note would reveal that a sum or difference wrapped around.
    EXPECT_EQ(figures.notes[0].find('-'), std::string::npos) << figures.notes[0];
}

TEST(DiskFiguresFromContainer, HousekeepingOnlyAboveZeroAndTheNoteBelow) {
    // In use are 1000 - 400 = 600 bytes, but the volumes claim 500 + 200 = 700. That leaves no
    // room for a housekeeping row and gives a note about the 100 bytes too many.
    APFSContainer container{"disk3", 1000, 400, {{"Data", {"Data"}, 500, "disk3s5"}, {"S", {"System"}, 200, "disk3s1"}}};
    auto figures = SpaceAnalyzer::figures(container, container.volumes[0]);
    ASSERT_EQ(figures.reported.size(), 1u);  // macOS only
    ASSERT_EQ(figures.notes.size(), 1u);
    EXPECT_EQ(figures.notes[0], "macOS reports its volumes using 100 bytes more than the disk shows as used, so the "
                                "parts add up to a little more than the disk.");
    // Now 700 bytes are in use, exactly what the volumes claim: the difference is zero, which
    // gives neither a housekeeping row nor a note.
    container.free = 300;
    figures = SpaceAnalyzer::figures(container, container.volumes[0]);
    EXPECT_EQ(figures.reported.size(), 1u);
    EXPECT_TRUE(figures.notes.empty());
}

TEST(SpaceAnalyzerDevice, TheMountWithThePathsDeviceNumbers) {
    TempDir root("device");
    struct stat st {};
    ASSERT_EQ(::stat(root.path().c_str(), &st), 0);
    // Mount listings name a device as major:minor in their third field, so the text is built from
    // the real numbers of the temporary folder.
    const std::string numbers = std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
    const auto info = [&](const std::string& source) {
        // Two lines carry the folder's numbers. The third line, which is both later and mounted
        // deeper, is the one expected to decide; its \040 is the listing's way to write a space in
        // a path.
        return "22 1 0:99 / / rw,relatime - ext4 /dev/other rw\n"
               "23 22 " + numbers + " / /srv rw,relatime - ext4 /dev/sdb1 rw\n"
               "24 22 " + numbers + " /sub /srv/deeper\\040one rw,relatime - ext4 " + source + " rw\n";
    };
    EXPECT_EQ(SpaceAnalyzer::device(root.path(), info("/dev/disk3s5")), "disk3s5");
    // A source that is no device path gives no answer, and the lookup doesn't fall back to
    // /dev/sdb1 from the other matching line.
    EXPECT_EQ(SpaceAnalyzer::device(root.path(), info("overlay")), std::nullopt);
    // A missing path has no device numbers to look for, and in the next check no line carries the
    // folder's numbers.
    EXPECT_EQ(SpaceAnalyzer::device(root.path() / "missing", info("/dev/disk3s5")), std::nullopt);
    EXPECT_EQ(SpaceAnalyzer::device(root.path(), "22 1 0:99 / / rw - ext4 /dev/other rw\n"), std::nullopt);
}

TEST(SpaceAnalyzerSnapshots, OnlyTrimmedAppleNames) {
    // The heading, the blank line and the name without the com.apple. prefix all drop out, and the
    // spaces and tabs around a name are removed.
    EXPECT_EQ(SpaceAnalyzer::snapshotNames("Snapshots for disk /:\n\n  com.apple.TimeMachine.2026-12-01-101010.local \t\n"
                                           "com.apple.os.update-ABC\nother.name\n"),
              (std::vector<std::string>{"com.apple.TimeMachine.2026-12-01-101010.local", "com.apple.os.update-ABC"}));
}

TEST(SpaceAnalyzerPaths, OutermostAndTemporaryFolder) {
    EXPECT_TRUE(SpaceAnalyzer::outermost({}).empty());
    // Paths are compared without regard to letter case or a trailing slash, and the first spelling
    // is kept. Containment goes by whole components: /a/b/c lies inside /a/b, while /a/bc does
    // not.
    EXPECT_EQ(SpaceAnalyzer::outermost({"/a/b", "/A/B/", "/a/b/c", "/a/bc", "/x"}),
              (std::vector<fs::path>{"/a/b", "/a/bc", "/x"}));
    // The result is the parent of T, so the sibling folders of T are covered too. A path with too
    // few components, or one outside /private/var/folders, gives nothing.
    EXPECT_EQ(SpaceAnalyzer::userTemporaryFolderFrom("/private/var/folders/zz/abc123/T/"),
              fs::path("/private/var/folders/zz/abc123"));
    EXPECT_EQ(SpaceAnalyzer::userTemporaryFolderFrom("/private/var/folders/zz/"), std::nullopt);
    EXPECT_EQ(SpaceAnalyzer::userTemporaryFolderFrom("/var/tmp/abc/T/"), std::nullopt);
    EXPECT_EQ(SpaceAnalyzer::findUserTemporaryFolder(), std::nullopt);
}

// Expected sizes come from the same walk the analyzer's numbers are compared with. Allocated bytes
// depend on the file system's block size and include folder entries, so the written lengths such
// as 24000 can't be used directly.
int64_t walked(const fs::path& url, const FolderSkip& skip = {}) {
    BulkWalk walk;
    walk.skipping = skip;
    return walk.run(url).allocatedBytes;
}

// A home with places the analyzer should count and places it should leave out, plus folders
// outside it. The members are initialized in order, so root must stay first, as the paths after it
// are built from it. The temporary folder lies inside the shared one, which tests that its bytes
// are not counted twice.
struct AnalyzerHome {
    TempDir root{"analyzer"};
    fs::path home = root / "home";
    fs::path shared = root / "shared";
    fs::path temporary = root / "shared/var-folders";
    fs::path outside = root / "outside";
    std::shared_ptr<FakeRunner> runner = std::make_shared<FakeRunner>();

    AnalyzerHome() {
        for (const char* counted : {"Library/Caches/x/blob", "Library/Application Support/Code/state", ".cache/pip/w",
                                    "notes.txt"})
            makeFile(home / counted, 24000);
        // Each of these lies in a place the home walk must skip. They are larger than the counted
        // files, so a skip that stops working shows clearly in the home row.
        for (const char* skipped : {"Library/Containers/c/big", "Library/Group Containers/g/f",
                                    "Library/Metadata/CoreSpotlight/i", "Library/com.apple.aiml/f",
                                    "Library/Application Support/com.apple.sharedfilelist/f",
                                    "Library/Application Support/com.apple.spotlight/f", "Documents/sub/d",
                                    "Desktop/shot.png", "Dropbox (Personal)/p", "iCloud Drive/i",
                                    "Library/Mobile Documents/m", "Applications/Tool.app/Contents/bin"})
            makeFile(home / skipped, 40000);
        makeFile(shared / "lib/f", 16000);
        makeFile(temporary / "T/t", 12000);
        makeFile(outside / "o", 8000);
    }

    SpaceAnalyzer analyzer() {
        // The no-apps and no-shared folders don't exist, so each list also holds a root that has
        // to be passed over without harm.
        SpaceAnalyzer a(home, ProtectionPolicy(home, {}, {}, {}, ProtectionPolicy::defaultSystemPrefixes()), runner,
                        std::vector<fs::path>{home / "Applications", root / "no-apps"},
                        std::vector<fs::path>{shared, root / "no-shared"}, temporary);
        // Ties the home to the data volume of the sample listing. The real device of the temporary
        // folder would not be found there.
        a.deviceOf = [](const fs::path&) { return std::optional<std::string>("disk3s5"); };
        return a;
    }
};

// The pointer refers into the breakdown, which must outlive it; null means that no row has this
// id.
const SpaceBreakdown::Part* part(const SpaceBreakdown& b, const std::string& id) {
    for (const auto& p : b.parts)
        if (p.id == id) return &p;
    return nullptr;
}

TEST(SpaceAnalyzerAnalyze, RowsAddUpWithTheWalksStayingOutOfSkippedPlaces) {
    AnalyzerHome f;
    f.runner->answer("/usr/sbin/diskutil", {"apfs", "list", "-plist"}, FakeRunner::ok(diskutilXML()));
    f.runner->answer("/usr/bin/tmutil", {"listlocalsnapshots", "/"},
                     FakeRunner::ok("Snapshots for disk /:\ncom.apple.TimeMachine.2026-12-15-090000.local\n"));
    SpaceAnalyzer analyzer = f.analyzer();
    const fs::path& h = f.home;
    // Only Documents and the outside folder should be measured. The home and Library/Caches are
    // counted already, Documents/sub lies inside Documents, and the last path doesn't exist. The
    // home must not swallow Documents either, since the home walk skips it.
    analyzer.lookedInside = {h, h / "Documents", h / "Documents/sub", h / "Library/Caches", f.outside, h / "gone"};
    // Only the first item should remain. The others lie inside it, repeat it in other letter case,
    // fall in a folder looked inside, have no size, or belong to the home row already.
    analyzer.knownItems = {{"Container", h / "Library/Containers/c", 50000},
                           {"Inside it", h / "Library/Containers/c/big", 40000},
                           {"Same again", h / "library/containers/C", 50000},
                           {"In a looked folder", h / "Documents/sub/d", 40000},
                           {"Empty", h / "Library/Group Containers/g", 0},
                           {"Counted already", h / "Library/Caches/x", 24000}};
    // The row with zero bytes is left out, and the other one passes through with its incomplete
    // mark, as checked further down.
    analyzer.alreadyMeasured = {{"other", "Other", "d", 0, Source::measured, false},
                                {"photos", "Photos", "d", 1000, Source::measured, true}};
    std::vector<std::string> progress;
    const SpaceBreakdown b = analyzer.analyze([&](const std::string& text) { progress.push_back(text); });

    std::vector<std::string> ids;
    for (const auto& p : b.parts) ids.push_back(p.id);
    // The order is part of the result: reported rows, walked folders, rows measured earlier, known
    // items, and last the remainder and the free space.
    EXPECT_EQ(ids, (std::vector<std::string>{"macos", "apfs", "vm", "volume-disk3s8", "apps", "home", "shared",
                                             "temporary", "looked", "photos", "known", "unmeasured", "free"}));
    EXPECT_EQ(b.total, 494384795648);
    EXPECT_EQ(b.free, 150000000000);
    // The rows add up to the disk, but for the second VM volume, which no row lists.
    EXPECT_EQ(b.accountedFor() + 1073741824, b.total);
    EXPECT_EQ(b.snapshots, std::vector<std::string>{"com.apple.TimeMachine.2026-12-15-090000.local"});

    EXPECT_EQ(part(b, "apps")->bytes, walked(h / "Applications"));
    // The home walk: everything but the skipped subtrees (their own folder entries included).
    int64_t home = walked(h);
    // Each skipped place is subtracted with the walk that measured the whole home, so block
    // rounding and folder entries cancel out and just the counted files and folders remain.
    for (const char* skipped : {"Library/Containers", "Library/Group Containers", "Library/Metadata",
                                "Library/com.apple.aiml", "Library/Application Support/com.apple.sharedfilelist",
                                "Library/Application Support/com.apple.spotlight", "Documents", "Desktop",
                                "Dropbox (Personal)", "iCloud Drive", "Library/Mobile Documents", "Applications"})
        home -= walked(h / skipped);
    EXPECT_EQ(part(b, "home")->bytes, home);
    EXPECT_FALSE(part(b, "home")->incomplete);
    // The temporary folder has a row of its own, so its bytes are taken out of the shared folder
    // around it.
    EXPECT_EQ(part(b, "shared")->bytes, walked(f.shared) - walked(f.temporary));
    EXPECT_EQ(part(b, "shared")->detail, f.shared.string() + ". Parts only an administrator can read aren't counted.");
    EXPECT_EQ(part(b, "temporary")->bytes, walked(f.temporary));
    // Documents (skipped at home) and the outside folder, once each.
    EXPECT_EQ(part(b, "looked")->bytes, walked(h / "Documents") + walked(f.outside));
    EXPECT_EQ(part(b, "looked")->detail, "~/Documents, " + f.outside.string());
    // Adding the nested and repeated items as well would count the same 50000 bytes several times.
    EXPECT_EQ(part(b, "known")->bytes, 50000);
    EXPECT_EQ(part(b, "known")->detail, "Found by name and size, without looking around them: Container (50 KB)");
    // With the home itself in lookedInside, the text lists no protected folders still to be looked
    // into, unlike in the next test.
    EXPECT_EQ(part(b, "unmeasured")->detail,
              "Keys and keychains, which Mivane stays out of, local snapshots, and whatever else macOS keeps to itself.");
    EXPECT_EQ(part(b, "photos")->incomplete, true);
    // Documents is announced once, although a folder inside it was listed too, which shows that it
    // isn't walked a second time.
    EXPECT_EQ(std::count(progress.begin(), progress.end(), "Measuring ~/Documents"), 1);
    EXPECT_EQ(progress.front(), "Reading macOS's volume sizes");
}

TEST(SpaceAnalyzerAnalyze, RemainderNamesUnlookedProtectedFoldersAndNeverGoesNegative) {
    AnalyzerHome f;
    // The data volume claims just 1000 bytes, less than the files made in the home, so the
    // measured folders are bound to exceed it.
    f.runner->answer("/usr/sbin/diskutil", {"apfs", "list", "-plist"}, FakeRunner::ok(diskutilXML("1000")));
    // A snapshot listing that failed is not read, whatever it printed.
    f.runner->answer("/usr/bin/tmutil", {"listlocalsnapshots", "/"}, FakeRunner::ok("com.apple.TimeMachine.x\n", 1));
    SpaceAnalyzer analyzer = f.analyzer();
    analyzer.lookedInside = {f.home / "Documents"};
    const SpaceBreakdown b = analyzer.analyze();
    // The remainder stops at zero instead of turning negative, and the last note explains the
    // excess.
    EXPECT_EQ(part(b, "unmeasured")->bytes, 0);
    // Documents is missing from the list because it was looked inside; the protected folders named
    // are the ones that remain.
    EXPECT_EQ(part(b, "unmeasured")->detail,
              "Protected folders you haven't looked inside (Desktop, iCloud Drive, Dropbox (Personal)), personal data "
              "and other apps' data, other users, local snapshots, and system areas only an administrator can read. "
              "Mivane doesn't look inside these until you ask, in Where the space goes.");
    EXPECT_EQ(b.notes.back(), "Measured folders add up to more than macOS reports for your data, probably because of "
                              "files that share space (APFS clones).");
    EXPECT_TRUE(b.snapshots.empty());
}

TEST(SpaceAnalyzerAnalyze, NoFiguresGivesFreeSpaceOnly) {
    AnalyzerHome f;  // diskutil is not there: the runner answers as a launch failure
    SpaceAnalyzer analyzer = f.analyzer();
    const SpaceBreakdown b = analyzer.analyze();
    // Without volume figures there are no rows at all, not even for folders that could be walked.
    EXPECT_TRUE(b.parts.empty());
    EXPECT_EQ(b.notes, std::vector<std::string>{"macOS didn't report the disk's volumes, so only free space is shown."});
    EXPECT_GT(b.total, 0);  // the volume's own figures
    // The one call is the disk listing; its failure ends the run before tmutil is asked for
    // snapshots.
    ASSERT_EQ(f.runner->calls().size(), 1u);  // no snapshot listing
    EXPECT_EQ(f.runner->calls()[0].timeout, 30);

    // A listing that doesn't hold the home's device gives no figures either.
    f.runner->answer("/usr/sbin/diskutil", {"apfs", "list", "-plist"}, FakeRunner::ok(diskutilXML()));
    analyzer.deviceOf = [](const fs::path&) { return std::optional<std::string>("disk9s1"); };
    EXPECT_EQ(analyzer.figures(), std::nullopt);
    // Here the device isn't known at all, which has to end the same way as a device that the
    // listing doesn't hold.
    analyzer.deviceOf = [](const fs::path&) { return std::optional<std::string>(); };
    EXPECT_EQ(analyzer.figures(), std::nullopt);
}

}  // namespace
}  // namespace tesset
