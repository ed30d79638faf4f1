/*
 * Checks how settings travel from a JSON file to the folder lists and the ProtectionPolicy built
 * from them, and how mounted drives and the kind of user are worked out. loadChecked returns
 * usable settings along with a state, so a caller can tell a missing file from an unreadable one
 * while load gives the settings alone. Mount table text becomes MountedVolume records, and
 * attachedDrives picks from them the drives that everywhereRoots can add to the home folder.
 * Nearly all of it runs on trees made in a TempDir, though a few checks also use the real /proc
 * and mount table.
 */
#include "core/foundation/error.h"
#include "core/foundation/settings_store.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

using namespace tesset;
using tesset::testing::TempDir;
using std::filesystem::path;
using State = SettingsStore::FileState;
namespace fixture = tesset::testing;

namespace {
// The exact bytes of a default save: sorted keys, no spaces. audience, projectFolders and
// cleanupFolders are missing because they are unset, while protectedFolders is a plain list and is
// written even when empty. A new setting that is written by default changes this text.
const std::string defaultBytes =
    R"({"declutterEverywhere":false,"duplicateMinimumBytes":1000000,)"
    R"("holding":{"autoPutBack":true,"days":7,"enabled":false,"waitForBackup":false},"protectedFolders":[],)"
    R"("reminders":{"lowSpaceAlert":false,"lowSpaceBytes":20000000000,"notifications":false,)"
    R"("notifyAfterScheduledRuns":true,"trashReminder":true,"trashReminderDays":7}})";
}

TEST(SettingsStore, SavesDefaultsAsCompactSortedJsonAndReadsThemBack) {
    TempDir dir;
    // Neither support nor new exists yet. Loading must cope with that and report missing, and save
    // has to create both folders.
    const SettingsStore store{dir / "support/new"};
    EXPECT_EQ(store.loadChecked().state, State::missing);
    store.save(TessetSettings{});
    EXPECT_EQ(fixture::readText(store.file()), defaultBytes);
    EXPECT_EQ(store.loadChecked().state, State::read);

    // The three lists are project, protected and cleanup folders, in that order. The last is set
    // but empty, which means no cleanup folders, whereas an unset one means the default folders.
    TessetSettings custom{std::vector<std::string>{"/p/one", "/p/two"}, {"/keep"}, std::vector<std::string>{}};
    custom.audience = Audience::developer;
    custom.reminders.notifications = true;
    custom.holding.enabled = true;
    custom.declutterEverywhere = true;
    store.save(custom);
    EXPECT_EQ(store.load(), custom);
    const std::string bytes = fixture::readText(store.file());
    // The empty list has to reach the file as []. Left out like an unset one, it would be read
    // back as the default folders.
    EXPECT_NE(bytes.find(R"("audience":"developer","cleanupFolders":[],"declutterEverywhere":true)"),
              std::string::npos);
}

TEST(SettingsStore, SaveReportsFailureWithASentence) {
    TempDir dir;
    fixture::makeFile(dir / "plain-file");
    // A plain file stands where a parent folder is needed, so the folder can't be created.
    EXPECT_THROW(SettingsStore{dir / "plain-file/support"}.save({}), Error);
    fixture::makeFolder(dir / "support/settings.json");
    try {
        // Here the folder is fine but settings.json is itself a folder. The try block is used
        // because the text matters: the message has to name the file, and FAIL covers the case
        // where nothing is thrown.
        SettingsStore{dir / "support"}.save({});
        FAIL() << "saved over a folder";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("settings.json"), std::string::npos);
    }
}

// Three ways to treat odd input: unknown keys are ignored, numbers out of range are moved to the
// nearest limit, and a wrong type makes the whole file unreadable. In the last case nothing is
// kept from the file: ["/a",1] doesn't leave "/a" protected but gives the plain defaults.
TEST(SettingsStore, ReadsLenientlyAndClamps) {
    TempDir dir;
    const SettingsStore store{dir.path()};
    struct Row {
        const char* json;
        State state;
        std::function<void(TessetSettings&)> expect;  // changes from the defaults
    };
    const auto none = [](TessetSettings&) {};
    // null differs by place: as the whole document it is unreadable, as the value of
    // protectedFolders it means the default.
    const std::vector<Row> rows{
        {"", State::unreadable, none},
        {"{", State::unreadable, none},
        {"[]", State::unreadable, none},
        {"{}", State::read, none},
        {"null", State::unreadable, none},
        {R"({"audience":"expert"})", State::unreadable, none},
        {R"({"audience":"everyday"})", State::read, [](auto& s) { s.audience = Audience::everyday; }},
        {R"({"reminders":{"trashReminderDays":365}})", State::read,
         [](auto& s) { s.reminders.trashReminderDays = 90; }},
        {R"({"reminders":{"trashReminderDays":-4,"lowSpaceBytes":5}})", State::read,
         [](auto& s) {
             // Both numbers are clamped on their own: -4 days becomes 1 and 5 bytes becomes
             // 1000000000. The rows around this one show the upper limits, 90 days and
             // 500000000000 bytes.
             s.reminders.trashReminderDays = 1;
             s.reminders.lowSpaceBytes = 1'000'000'000;
         }},
        {R"({"reminders":{"lowSpaceBytes":900000000000}})", State::read,
         [](auto& s) { s.reminders.lowSpaceBytes = 500'000'000'000; }},
        {R"({"holding":{"days":0}})", State::read, [](auto& s) { s.holding.days = 1; }},
        {R"({"holding":{"days":45,"enabled":true}})", State::read,
         [](auto& s) {
             // 45 is cut to the limit of 30, and enabled from the same object is kept: a clamped
             // number doesn't spoil its neighbours.
             s.holding.days = 30;
             s.holding.enabled = true;
         }},
        {R"({"duplicateMinimumBytes":0})", State::read, [](auto& s) { s.duplicateMinimumBytes = 1; }},
        {R"({"projectFolders":[],"protectedFolders":null})", State::read,
         [](auto& s) { s.projectFolders = std::vector<std::string>{}; }},
        // Keys from a newer version are ignored, at the top and inside the nested objects.
        {R"({"future":{"x":1},"reminders":{"snooze":true},"holding":{"where":"/x"}})", State::read, none},
        {R"({"protectedFolders":"/a"})", State::unreadable, none},
        {R"({"protectedFolders":["/a",1]})", State::unreadable, none},
        {R"({"reminders":{"notifications":1}})", State::unreadable, none},
        {R"({"holding":[]})", State::unreadable, none},
        {R"({"duplicateMinimumBytes":1.5})", State::unreadable, none},
        {R"({"duplicateMinimumBytes":"big"})", State::unreadable, none},
        {R"({"declutterEverywhere":"yes"})", State::unreadable, none},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.json);
        fixture::writeText(store.file(), row.json);
        TessetSettings expected;
        row.expect(expected);
        const auto checked = store.loadChecked();
        EXPECT_EQ(checked.state, row.state);
        EXPECT_EQ(checked.settings, expected);
        EXPECT_EQ(store.load(), expected);
    }
    std::filesystem::remove(store.file());
    // The old file must go first, since a link can't be created over it. The new link leads
    // nowhere, and a test for existence that follows links would call that missing; the state has
    // to be unreadable, because something is there.
    fixture::makeSymlink(dir / "gone.json", store.file());
    EXPECT_EQ(store.loadChecked().state, State::unreadable);
}

TEST(TessetSettings, RecordChoices) {
    struct Row {
        bool notifications, trash, lowSpace, needs;
    };
    // The agent is needed when notifications are on and at least one of the two reminders is on.
    // The first row has both reminders but no notifications, so there is nothing for an agent to
    // do.
    for (const Row& r : std::vector<Row>{{false, true, true, false},
                                         {true, false, false, false},
                                         {true, true, false, true},
                                         {true, false, true, true}}) {
        ReminderSettings s;
        s.notifications = r.notifications;
        s.trashReminder = r.trash;
        s.lowSpaceAlert = r.lowSpace;
        EXPECT_EQ(s.needsBackgroundAgent(), r.needs);
    }
    HoldingSettings h;
    h.days = 99;
    h.clamp();
    EXPECT_EQ(h.days, 30);
    EXPECT_EQ(title(Audience::everyday), "Everyday use");
    EXPECT_EQ(title(Audience::developer), "I write software");
}

TEST(TessetSettings, ProjectAndCleanupRoots) {
    TempDir dir;
    const path home = dir / "home";
    fixture::makeFolder(home / "Downloads");
    fixture::makeFolder(home / "Desktop");
    fixture::makeFolder(home / "Code");
    fixture::makeFolder(dir / "docs");
    // Documents is a link to a real folder and Movies a plain file. The first counts as a default
    // cleanup folder but not in the everywhere list; the second counts in neither.
    fixture::makeSymlink(dir / "docs", home / "Documents");
    fixture::makeFile(home / "Movies");

    TessetSettings settings;
    // Unset lists fall back to default folders that exist in the home folder. Further down, an
    // empty list gives no folders at all, and a filled one is returned in its own order without
    // asking whether /b and /a exist.
    EXPECT_EQ(settings.projectRoots(home), std::vector<path>{home / "Code"});
    EXPECT_EQ(settings.cleanupRoots(home), (std::vector<path>{home / "Downloads", home / "Desktop", home / "Documents"}));
    settings.projectFolders = std::vector<std::string>{};
    settings.cleanupFolders = std::vector<std::string>{};
    EXPECT_TRUE(settings.projectRoots(home).empty());
    EXPECT_TRUE(settings.cleanupRoots(home).empty());
    settings.projectFolders = std::vector<std::string>{"/b", "/a"};
    EXPECT_EQ(settings.projectRoots(home), (std::vector<path>{"/b", "/a"}));

    // Everywhere: the home folder, its standard folders that are real folders, the shared folder, the drives.
    fixture::makeFolder(home / "Pictures");
    fixture::makeFolder(dir / "Shared");
    EXPECT_EQ(TessetSettings::everywhereRoots(home, dir / "Shared", std::vector<path>{"/media/ann/Disk"}),
              (std::vector<path>{home, home / "Desktop", home / "Downloads", home / "Pictures", dir / "Shared",
                                 "/media/ann/Disk"}));
}

TEST(TessetSettings, PolicyCarriesTheUsersFolders) {
    TempDir dir;
    const path home = dir / "home";
    fixture::makeFolder(home / "Work");
    // Three different folders, one per list, so a list handed to the wrong place in the policy
    // shows up. Keep and Stuff are not created: the policy takes over configured paths that don't
    // exist.
    TessetSettings settings{std::vector<std::string>{(home / "Work").string()}, {(home / "Keep").string()},
                            std::vector<std::string>{(home / "Stuff").string()}};
    const ProtectionPolicy policy = settings.policy(home);
    EXPECT_EQ(policy.userProtected(), std::vector<path>{home / "Keep"});
    EXPECT_EQ(policy.projectRoots(), std::vector<path>{home / "Work"});
    EXPECT_EQ(policy.cleanupRoots(), std::vector<path>{home / "Stuff"});
    EXPECT_FALSE(policy.check(home / "Keep/old.zip").isAllowed());
}

// A drive counts when it is on another device than the home folder and no property rules it out.
// The helper makes a volume that passes, and most entries then change one property, so a wrong
// result points at that property.
TEST(TessetSettings, AttachedDrives) {
    TempDir dir;
    const path home = dir / "home";
    fixture::makeFolder(home);
    fixture::makeFolder(dir / "same-volume");
    // A mount point that cannot be read has an unknown device, which differs from the home folder's.
    const auto drive = [](const char* at) {
        platform::MountedVolume v;
        v.path = at;
        v.isBrowsable = true;
        return v;
    };
    std::vector<platform::MountedVolume> volumes;
    volumes.push_back(drive("/proc"));  // another device
    auto v = drive("/missing/kept-unknown-browsable");
    // Unknown is not the same as no: a volume that doesn't say whether it is browsable is kept,
    // one that says false is dropped.
    v.isBrowsable.reset();
    volumes.push_back(v);
    volumes.push_back(drive((dir / "same-volume").c_str()));
    v = drive("/missing/hidden"), v.isHidden = true, volumes.push_back(v);
    v = drive("/missing/unreadable"), v.valuesReadable = false, volumes.push_back(v);
    v = drive("/"), v.isRootFileSystem = true, volumes.push_back(v);
    v = drive("/missing/network"), v.isLocal = false, volumes.push_back(v);
    v = drive("/missing/not-browsable"), v.isBrowsable = false, volumes.push_back(v);
    v = drive("/missing/read-only"), v.isReadOnly = true, volumes.push_back(v);
    // The properties are those of a drive that passes, so what excludes this one is its path.
    volumes.push_back(drive("/System/Volumes/Data"));

    EXPECT_EQ(TessetSettings::attachedDrives(home, volumes),
              (std::vector<path>{"/proc", "/missing/kept-unknown-browsable"}));
    // Two unknown devices count as the same volume.
    EXPECT_EQ(TessetSettings::attachedDrives(dir / "no-home", {drive("/missing/x")}), std::vector<path>{});
}

TEST(MountedVolumes, ParsesMountInfo) {
    // The number of fields before the lone "-" varies: the drive under /media has two optional
    // ones and /proc none, so the file system type has to be found from the dash. \040 is the
    // octal escape for a space in a mount path, so the result must read "My Drive".
    const std::string text =
        "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "23 22 0:21 / /proc rw,nosuid - proc proc rw\n"
        "24 22 0:22 / /run rw - tmpfs tmpfs rw,size=100k\n"
        "40 22 8:17 / /media/ann/My\\040Drive rw,nosuid shared:5 master:2 - exfat /dev/sdb1 rw\n"
        "41 22 8:33 / /mnt/backup ro,relatime - ext4 /dev/sdc1 ro\n"
        "42 22 0:50 / /mnt/nas rw - nfs4 server:/share rw\n"
        "43 22 8:2 / /boot/efi rw - vfat /dev/sda2 rw\n"
        "garbage line\n";
    const auto volumes = platform::parseMountInfo(text);
    // Eight lines, seven volumes: the garbage line is dropped without spoiling the rest. The check
    // is an ASSERT because the loop below indexes volumes by row.
    ASSERT_EQ(volumes.size(), 7u);
    struct Row {
        const char* path;
        bool hidden, root, local;
        bool browsable, readOnly;
    };
    const std::vector<Row> rows{
        {"/", false, true, true, false, false},          {"/proc", true, false, true, false, false},
        {"/run", true, false, true, false, false},       {"/media/ann/My Drive", false, false, true, true, false},
        {"/mnt/backup", false, false, true, true, true}, {"/mnt/nas", false, false, false, true, false},
        {"/boot/efi", false, false, true, false, false},
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].path);
        EXPECT_EQ(volumes[i].path, rows[i].path);
        EXPECT_EQ(volumes[i].isHidden, rows[i].hidden);
        EXPECT_EQ(volumes[i].isRootFileSystem, rows[i].root);
        EXPECT_EQ(volumes[i].isLocal, rows[i].local);
        EXPECT_EQ(volumes[i].isBrowsable, rows[i].browsable);
        EXPECT_EQ(volumes[i].isReadOnly, rows[i].readOnly);
    }
    // The only writable local browsable drive here is the one under /media.
    TempDir home;
    // /mnt/backup drops out as read-only and /mnt/nas as not local. The remaining drive needn't be
    // mounted here: its device is then unknown, which differs from that of the real TempDir.
    EXPECT_EQ(TessetSettings::attachedDrives(home.path(), volumes), std::vector<path>{"/media/ann/My Drive"});

    // The real mount table differs between machines, so the test asks just for a root file system.
    const auto live = platform::mountedVolumes();
    EXPECT_TRUE(std::any_of(live.begin(), live.end(), [](const auto& v) { return v.isRootFileSystem; }));
}

// The flag settles it alone: true gives developer even for an empty home folder. With false,
// traces in the home folder decide, and they must be real folders: go/pkg as a link and .npm as a
// file leave the guess at everyday, until Library/Android/sdk is created.
TEST(Audience, Guess) {
    TempDir dir;
    const path home = dir / "home";
    fixture::makeFolder(home);
    EXPECT_EQ(guessAudience(home, true), Audience::developer);
    EXPECT_EQ(guessAudience(home, false), Audience::everyday);
    fixture::makeFolder(dir / "elsewhere");
    fixture::makeFolder(home / "go");
    fixture::makeSymlink(dir / "elsewhere", home / "go/pkg");  // a link is not followed
    fixture::makeFile(home / ".npm");
    EXPECT_EQ(guessAudience(home, false), Audience::everyday);
    fixture::makeFolder(home / "Library/Android/sdk");
    EXPECT_EQ(guessAudience(home, false), Audience::developer);
}
