/*
 * Pins down which paths ProtectionPolicy lets the app move, and the exact sentence a refusal
 * carries. The tests build a const policy from a home, never-touch folders, project folders,
 * cleanup folders and system prefixes, then ask it about paths. check judges an item that a search
 * found and checkPicked one the user pointed at, so one path can get two answers. The table tests
 * use invented paths under /Users/ann, where spelling alone decides; the tests about links, file
 * sizes and backups first build real trees in a TempDir, because there the disk decides as well.
 */
#include "core/foundation/file_system.h"
#include "core/foundation/paths.h"
#include "core/foundation/protection_policy.h"
#include "tests/support/scoped_time_zone.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <ostream>

namespace tesset {
// GoogleTest finds this through argument-dependent lookup, so it has to live in the namespace of
// the type it prints. Without it a failed comparison can't show the refusal sentence, which is
// what these tests are about.
void PrintTo(const ProtectionPolicy::Verdict& verdict, std::ostream* out) {
    *out << (verdict.blockedReason ? "blocked \"" + *verdict.blockedReason + "\"" : std::string("allowed"));
}
}  // namespace tesset

using namespace tesset;
using tesset::testing::makeFile;
using tesset::testing::makeFolder;
using tesset::testing::makeSymlink;
using tesset::testing::setTimes;
using tesset::testing::TempDir;
using Path = std::filesystem::path;
using Verdict = ProtectionPolicy::Verdict;

namespace {

// Ending for places that are protected out of the box. Folders the user listed end in ", which you
// set to never touch." instead, so the ending shows which list stopped a path.
const std::string kNeverTouch = ", which Mivane never touches.";
// The sentence checkPicked gives for places outside its reach. check words the same situation
// differently: see /opt/cache in its table.
const std::string kSystem =
    "It is a system folder or outside your home folder. Mivane moves what's in your home folder, /Users/Shared, "
    "apps, and folders and drives you chose to tidy.";

Verdict blocked(const std::string& reason) { return Verdict::blocked(reason); }
const Verdict kAllowed = Verdict::allowed();

// Home /Users/ann with a project folder in Documents, Downloads chosen to declutter and one never-touch folder.
// None of these paths exists on this machine, so keys resolve on "/" alone.
ProtectionPolicy annPolicy(std::vector<Path> cleanupRoots = {"/Users/ann/Downloads"}) {
    // The arguments go by position: home, never-touch folders, project folders, cleanup folders,
    // system prefixes. The three lists in the middle have the same shape, so two of them swapped
    // would still compile and give wrong verdicts.
    return ProtectionPolicy("/Users/ann", {"/Users/ann/Secret", "/Applications/Keep.app"},
                            {"/Users/ann/Documents/app", "/Users/ann/Desktop/proj"}, std::move(cleanupRoots),
                            ProtectionPolicy::defaultSystemPrefixes());
}

// One call of check: the path and its two flags, in argument order. With both flags false,
// ~/Documents/app/node_modules is refused because of Documents; with asProjectItem it is allowed,
// because Documents/app is a project folder. asPersonalFile allows files inside a cleanup folder,
// so setup.dmg passes in Downloads but not on the Desktop.
struct CheckCase {
    const char* path;
    bool asProjectItem;
    bool asPersonalFile;
    Verdict expected;
};

}  // namespace

// The first rule that matches supplies the sentence, so the table fixes the order of the rules as
// well as the outcome. ~/.ssh/id_rsa is refused for its name, while known_hosts beside it has no
// credential name and falls through to the rule for ~/.ssh. A new rule put in the wrong place
// shows up here as a changed sentence.
TEST(ProtectionVerdicts, CheckTable) {
    const auto policy = annPolicy();
    // Three kinds of match meet here. A path inside a protected place says "inside", a parent of
    // one says "contains", and a plain container such as ~/Library/Caches is refused itself while
    // com.example.app below it is allowed. Case is ignored: /USERS/ANN/.Trash/old is still
    // reported as ~/.Trash.
    const CheckCase cases[] = {
        // The name test runs before the areas.
        {"/Users/ann/.ssh/id_rsa", false, false, blocked("Its name looks like a key or credential file.")},
        {"/Users/ann/Documents/app/.env.local", true, false, blocked("Its name looks like a key or credential file.")},
        {"/Users/ann/.ssh/known_hosts", true, true, blocked("It is inside ~/.ssh" + kNeverTouch)},
        {"/Users/ann/Library/Application Support/Claude/x", false, false,
         blocked("It is inside ~/Library/Application Support/Claude" + kNeverTouch)},
        {"/Users/ann/Secret/notes.txt", false, false,
         blocked("It is inside /Users/ann/Secret, which you set to never touch.")},
        {"/USERS/ANN/.Trash/old", false, false, blocked("It is inside ~/.Trash" + kNeverTouch)},
        // Containers of protected places.
        {"/Users/ann", false, false, blocked("It contains ~/.ssh" + kNeverTouch)},
        {"/Users/ann/Library", false, false, blocked("It contains ~/Library/Mail" + kNeverTouch)},
        {"/Users/ann/Library/Application Support/Google", false, false,
         blocked("It contains ~/Library/Application Support/Google/DriveFS" + kNeverTouch)},
        {"/Users/ann/Library/Application Support/Discord/Local Storage/leveldb", false, false,
         blocked("An app keeps data here that it can't make again, however much it looks like a cache.")},
        {"/Users/ann/Library/Caches", false, false, blocked("It is a folder that holds other data.")},
        {"/Users/ann/Library/Caches/com.example.app", false, false, kAllowed},
        {"/Users/ann/Library/Mobile", false, false, kAllowed},
        {"/Users/ann/Projects", false, false, blocked("Folders directly inside your home folder are never moved.")},
        {"/Users/ann/Documents/app/node_modules", false, false,
         blocked("It is inside ~/Documents, which is protected unless you add a project folder there.")},
        {"/Users/ann/Documents/app/node_modules", true, false, kAllowed},
        {"/Users/ann/Documents/other/node_modules", true, false,
         blocked("It is inside ~/Documents, which is protected unless you add a project folder there.")},
        {"/Users/ann/Library/CloudStorage/Dropbox", false, false,
         blocked("It is inside ~/Library/CloudStorage, which is protected unless you add a project folder there.")},
        {"/opt/cache", false, false, blocked("It is outside your home folder and not in one of your project folders.")},
        // Personal files: only inside a folder chosen to declutter, nothing further is asked.
        {"/Users/ann/Downloads/setup.dmg", false, true, kAllowed},
        {"/Users/ann/Downloads", false, true, blocked("It isn't in a folder you chose to declutter.")},
        {"/Users/ann/Desktop/setup.dmg", false, true, blocked("It isn't in a folder you chose to declutter.")},
        // Without a current backup the archived backup stays protected like the rest of the backups.
        {"/Users/ann/Library/Application Support/MobileSync/Backup/ABC", false, false,
         blocked("It is inside ~/Library/Application Support/MobileSync" + kNeverTouch)},
        {"/Users/ann/Library/Application Support/MobileSync/Backup/ABC-20240115-103000", false, false,
         blocked("It is inside ~/Library/Application Support/MobileSync" + kNeverTouch)},
    };
    // The flags go into the failure text because a path can occur more than once: app/node_modules
    // stands in the table both with and without asProjectItem.
    for (const auto& c : cases)
        EXPECT_EQ(policy.check(c.path, c.asProjectItem, c.asPersonalFile), c.expected)
            << c.path << " project=" << c.asProjectItem << " personal=" << c.asPersonalFile;
}

// Picking an item by hand takes no role flags and opens more than check does:
// ~/Downloads/setup.dmg and ~/old.zip pass as they are. Protected folders still refuse, but the
// sentence now tells the user to open the folder and choose something in it.
TEST(ProtectionVerdicts, CheckPickedTable) {
    const auto policy = annPolicy();
    // Apps have rules of their own. They pass in /Applications, its Utilities folder,
    // ~/Applications and Downloads, with the extension in either case. An app inside another app's
    // Contents is refused as a system place, one in Documents falls under that folder's
    // protection, and in ~/Applications a file that isn't an app is refused.
    const std::pair<const char*, Verdict> cases[] = {
        {"/Applications/Example.app", kAllowed},
        {"/Applications/Utilities/Example.APP", kAllowed},
        {"/Applications/Example.app/Contents/Helpers/Tool.app", blocked(kSystem)},
        {"/Applications/Keep.app", blocked("It is inside /Applications/Keep.app, which you set to never touch.")},
        {"/Users/ann/Applications/Example.app", kAllowed},
        {"/Users/ann/Applications/Notes.txt", blocked("It is inside ~/Applications" + kNeverTouch)},
        {"/Users/ann/Downloads/Example.app", kAllowed},
        {"/Users/ann/Documents/Example.app",
         blocked("It is inside ~/Documents, which is protected. Look inside it first to choose what's in it.")},
        {"/Users/ann/.ssh/id_ed25519", blocked("Its name looks like a key or credential file.")},
        {"/Users/ann", blocked("It contains ~/.ssh" + kNeverTouch)},
        {"/Users/ann/Library/Caches", blocked("It is a folder that holds other data. Open it to choose what's inside.")},
        {"/Users/ann/Documents", blocked("It is one of your protected folders. Open it to choose what's inside.")},
        {"/Users/ann/Music/Album",
         blocked("It is inside ~/Music, which is protected. Look inside it first to choose what's in it.")},
        {"/Users/ann/Downloads/setup.dmg", kAllowed},
        {"/Users/ann/old.zip", kAllowed},
        {"/Users/Shared/Installers/x.pkg", kAllowed},
        {"/Users/Shared", blocked(kSystem)},
        {"/Users/bob/x.zip", blocked(kSystem)},
        {"/Library/Application Support/BootCamp", blocked(kSystem)},
    };
    // A fixed answer to the question checkPicked asks through its second argument, so the table
    // doesn't depend on the machine it runs on. It decides the BootCamp row, which is refused here
    // because the answer is false.
    const auto intel = [] { return false; };
    for (const auto& [path, expected] : cases) EXPECT_EQ(policy.checkPicked(path, intel), expected) << path;
    // With the answer true the BootCamp folder itself becomes allowed, but the next line shows
    // that a path inside it does not: the exception is for that exact folder.
    EXPECT_EQ(policy.checkPicked("/Library/Application Support/BootCamp", [] { return true; }), kAllowed);
    EXPECT_EQ(policy.checkPicked("/Library/Application Support/BootCamp/x", [] { return true; }), blocked(kSystem));
}

// Moving a link moves the link and leaves its target alone, so a picked link is judged by the
// folder it lies in. Both links here lead to places that would be refused, /usr and ~/.ssh, so an
// allowed verdict shows that the last part of the path wasn't followed.
TEST(ProtectionVerdicts, PickedLinkIsJudgedWhereItLies) {
    TempDir home("home");
    makeFolder(home / ".ssh");
    makeSymlink("/usr", home / "Desktop-link");
    makeSymlink(home / ".ssh", home / "Keys");
    const ProtectionPolicy policy(home.path(), {}, {}, {}, ProtectionPolicy::defaultSystemPrefixes());

    EXPECT_EQ(policy.checkPicked(home / "Desktop-link"), kAllowed);
    EXPECT_EQ(policy.checkPicked(home / "Keys"), kAllowed);
    // A found item is judged where it leads.
    EXPECT_EQ(policy.check(home / "Keys"), blocked("It is inside ~/.ssh" + kNeverTouch));
    // Keys/config doesn't exist, yet the link in the middle of the path is followed and the answer
    // names the real place, not the link.
    EXPECT_EQ(policy.privateFolder(home / "Keys/config"), "~/.ssh");
}

// A folder listing knows each entry's place from the folder's; the verdict must be the one that
// resolves the entry itself, also for a folder reached through a link, links inside it and names that
// only match a protected place once folded.
TEST(ProtectionVerdicts, AKnownPlaceGivesTheResolvingVerdict) {
    TempDir root("known");
    // The home folder sits one level below the root so that the root can be listed too. That makes
    // the home folder itself one of the judged entries.
    const Path home = root / "Ann";
    // LIBRARY and Library are two folders on a disk that tells case apart and one on a disk that
    // doesn't; the verdicts must hold on both. CAFE with a combining accent matches the protected
    // Café below only after both case and accent form are folded.
    for (const char* folder : {".ssh", "Documents/Notes", "Downloads/Old", "Applications/Tool.app", "LIBRARY/Caches",
                               "Library/Caches/c", "Stuff/Inner", "Stuff/CAFE\u0301", "Stuff/Kit.app"})
        makeFolder(home / folder);
    // A separate combining accent and a capital sigma, which has two lower-case forms in Unicode,
    // are names where folding one entry alone could differ from folding its whole path. childKey
    // does the first and key the second, and both must lead to the same verdict.
    makeFile(home / "Stuff/E\u0301TE\u0301 \u03a3.txt", 10);
    makeFile(home / "Stuff/id_rsa", 10);
    makeFile(home / "Downloads/Old/setup.dmg", 10);
    makeSymlink(home / ".ssh", home / "Stuff/Keys");
    makeSymlink(home / "Documents", home / "Stuff/Docs");
    makeSymlink("/usr", home / "Stuff/usr");
    // Via leads to Stuff, so one folder is reachable under two spellings. A parent key that kept
    // the link would miss the protected Stuff/Inner when it is reached as Via/Inner.
    makeSymlink(home / "Stuff", home / "Via");
    // Café is given here with a composed accent and in mixed case, on purpose unlike the folder
    // made on disk.
    const ProtectionPolicy policy(home, {home / "Stuff/Inner", home / "Stuff/Caf\u00e9"}, {}, {home / "Downloads"},
                                  ProtectionPolicy::defaultSystemPrefixes());
    const auto intel = [] { return false; };

    // Builds the place of an entry from its folder, the way a listing can: the folder's key is
    // extended by the name, and the location is the folder with its links resolved plus the name.
    const auto known = [&](const Path& folder, const std::string& name) {
        const std::string parentKey = ProtectionPolicy::key(folder);
        const std::string key = ProtectionPolicy::childKey(parentKey, name);
        // The name is added after resolving, so a link as last part stays a link. Resolving the
        // joined path instead would turn Stuff/Keys into ~/.ssh and refuse a link that may be
        // moved.
        const std::string location = Paths::join(Paths::resolvingLinks(folder.native()), name);
        return policy.checkPicked(folder / name, {parentKey, key, location}, intel);
    };
    // Counts the comparisons, since a listing that came back empty would let the loop pass without
    // testing anything. Stuff alone has eight entries and is listed under two names, which should
    // give 16 before the other folders add theirs; the floor of 20 therefore needs several folders
    // to be read.
    int judged = 0;
    for (const Path& folder : {root.path(), home, home / "Via", home / "Stuff", home / "Downloads", home / "Documents",
                               home / "Applications", home / "LIBRARY", home / "Library/Caches", home / "Downloads/Old"}) {
        for (const auto& name : FileSystem::childNames(folder)) {
            EXPECT_EQ(known(folder, name), policy.checkPicked(folder / name, intel)) << (folder / name);
            ++judged;
        }
    }
    EXPECT_GE(judged, 20);

    // The loop shows that the two ways agree, but they could agree on a wrong answer. The fixed
    // verdicts from here on settle what the answer is.
    const std::string never = ", which you set to never touch.";
    EXPECT_EQ(known(home / "Via", "Keys"), kAllowed);  // a link is judged where it lies
    EXPECT_EQ(known(home / "Via", "E\u0301TE\u0301 \u03a3.txt"), kAllowed);
    EXPECT_EQ(known(home / "Via", "Inner"), blocked("It is inside " + (home / "Stuff/Inner").string() + never));
    // The sentence quotes the folder as it was configured, composed and in mixed case, not as the
    // disk spells it.
    EXPECT_EQ(known(home / "Via", "CAFE\u0301"), blocked("It is inside " + (home / "Stuff/Caf\u00e9").string() + never));
    EXPECT_EQ(known(home / "Via", "id_rsa"), blocked("Its name looks like a key or credential file."));
    // LIBRARY is recognised as ~/Library through its folded key, even where the disk keeps the two
    // apart.
    EXPECT_EQ(known(home / "LIBRARY", "Caches"),
              blocked("It is a folder that holds other data. Open it to choose what's inside."));
    EXPECT_EQ(known(home / "Applications", "Tool.app"), kAllowed);
    EXPECT_EQ(known(home / "Downloads/Old", "setup.dmg"), kAllowed);
    EXPECT_EQ(known(root.path(), "Ann"), blocked("It contains ~/.ssh" + kNeverTouch));
}

// A .key file may be a secret or a large document, and size tells them apart: at 65536 bytes (64 *
// 1024) it still counts as a credential, at 65537 it no longer does. The limit is therefore
// inclusive, and both check and checkPicked apply it.
TEST(ProtectionVerdicts, CredentialFilesAroundTheKeySizeLimit) {
    TempDir home("home");
    const Path box = home / "Stuff";
    makeFile(box / "Keynote.key", 65536);
    makeFile(box / "Talk.key", 65537);
    // One byte over the limit and still refused: this name counts as a credential by itself, so
    // size doesn't release it.
    makeFile(box / "private.key", 65537);
    // A folder has no file size to judge by, so a .key folder stays refused.
    makeFolder(box / "Slides.key");
    makeFile(box / "notes.txt", 10);
    // The box is a cleanup folder, because check with asPersonalFile refuses files elsewhere.
    // Otherwise Talk.key would be refused for its place and the size limit would go untested.
    const ProtectionPolicy policy(home.path(), {}, {}, {box}, ProtectionPolicy::defaultSystemPrefixes());

    const Verdict credential = blocked("Its name looks like a key or credential file.");
    EXPECT_EQ(policy.check(box / "Keynote.key", false, true), credential);
    EXPECT_EQ(policy.check(box / "Talk.key", false, true), kAllowed);
    EXPECT_EQ(policy.check(box / "private.key", false, true), credential);
    EXPECT_EQ(policy.check(box / "Slides.key", false, true), credential);
    EXPECT_EQ(policy.checkPicked(box / "Keynote.key"), credential);
    EXPECT_EQ(policy.checkPicked(box / "Talk.key"), kAllowed);
    EXPECT_EQ(policy.check(box / "notes.txt", false, true), kAllowed);
}

// An archived backup lies inside a protected place and is let through under two conditions: the
// current backup beside it is complete, and it is newer than the archive. The steps change one
// condition at a time on disk and ask the same policy object again, so the answer must come from
// the disk at each call and not from the time of construction.
TEST(ProtectionVerdicts, ArchivedBackupPassesOnlyWithANewerCompleteCurrentBackup) {
    // POSIX zone strings count westward, so -3 means three hours ahead of UTC. The zone has to be
    // set before the first check, because the time in the archive's name is read as local time.
    tesset::testing::ScopedTimeZone zone("MVT-3");  // UTC+3
    TempDir home("home");
    const Path backups = home / "Library/Application Support/MobileSync/Backup";
    // The name is that of the current backup plus "-YYYYMMDD-HHMMSS". Cutting off that ending
    // leads to the folder to compare with, here 00008030-001A.
    const Path archive = backups / "00008030-001A-20240115-103000";
    makeFile(archive / "Manifest.db", 10);
    const Path current = backups / "00008030-001A";
    makeFile(current / "Manifest.db", 10);
    makeFile(current / "Status.plist", 10);
    // 10:30 at UTC+3 is 07:30 UTC. Read as UTC, the name would mean 1705314600, which is 10800
    // seconds later, and the step with archivedAt + 1 below would be refused.
    const int64_t archivedAt = 1705303800;  // 2024-01-15 10:30:00 at UTC+3
    const ProtectionPolicy policy(home.path(), {}, {}, {}, ProtectionPolicy::defaultSystemPrefixes());
    const Verdict mobileSync = blocked("It is inside ~/Library/Application Support/MobileSync" + kNeverTouch);

    // The same second isn't newer: on a tie the archive stays protected.
    setTimes(current / "Status.plist", archivedAt);
    EXPECT_EQ(policy.check(archive), mobileSync);
    EXPECT_EQ(policy.checkPicked(archive), mobileSync);

    setTimes(current / "Status.plist", archivedAt + 1);
    EXPECT_EQ(policy.check(archive), kAllowed);
    EXPECT_EQ(policy.checkPicked(archive), kAllowed);
    // Only the whole archive, never a part of it, the current backup or the backups folder.
    EXPECT_EQ(policy.check(archive / "Manifest.db"), mobileSync);
    EXPECT_EQ(policy.check(current), mobileSync);
    EXPECT_EQ(policy.checkPicked(backups), mobileSync);
    // Walks and project folders never get the exemption.
    EXPECT_TRUE(policy.shouldSkipWhileSearching(archive, home.path()));
    EXPECT_EQ(policy.projectFolderProblem(archive), mobileSync.blockedReason);

    // Status.plist is still one second newer than the archive, but without Manifest.db the current
    // backup no longer counts as complete, so the archive is protected again.
    std::filesystem::remove(current / "Manifest.db");
    EXPECT_EQ(policy.check(archive), mobileSync);
}

// Both functions return the reason as an optional string, where nullopt means the folder may be
// used. Unlike a picked item, a chosen folder is judged where its link leads, so KeysLink is
// refused as ~/.ssh. The second TempDir shows that a project folder may lie outside the home.
TEST(ProtectionVerdicts, ProjectAndCleanupFolderProblems) {
    TempDir home("home");
    TempDir elsewhere("work");
    makeFolder(home / ".ssh");
    makeFolder(home / "Code/secrets");
    makeFile(home / "file.txt");
    makeSymlink(home / ".ssh", home / "KeysLink");
    makeFolder(elsewhere / "Code");
    // Kept is protected by its path before it exists. It is created just ahead of its own check,
    // so that the refusal can't be mixed up with the one for a missing folder.
    const ProtectionPolicy policy(home.path(), {elsewhere / "Code/Kept"}, {}, {},
                                  ProtectionPolicy::defaultSystemPrefixes());

    EXPECT_EQ(policy.projectFolderProblem("/"), "The whole disk can't be a project folder.");
    EXPECT_EQ(policy.projectFolderProblem("/usr"), "System folders can't be project folders.");
    EXPECT_EQ(policy.cleanupFolderProblem("/etc"), "System folders can't be project folders.");
    // check refuses a home folder because it contains ~/.ssh; as a project folder the same home is
    // accepted.
    EXPECT_EQ(policy.projectFolderProblem(home.path()), std::nullopt);
    EXPECT_EQ(policy.projectFolderProblem(home / ".ssh"), "It is inside ~/.ssh" + kNeverTouch);
    EXPECT_EQ(policy.projectFolderProblem(home / "KeysLink"), "It is inside ~/.ssh" + kNeverTouch);
    EXPECT_EQ(policy.cleanupFolderProblem(home / "Code/secrets"), "Its name looks like a key or credential file.");
    EXPECT_EQ(policy.projectFolderProblem(home / "file.txt"), "It isn't a folder.");
    EXPECT_EQ(policy.projectFolderProblem(home / "missing"), "It isn't a folder.");
    // A protected folder's parent is fine as a project folder: only the places themselves are refused.
    makeFolder(elsewhere / "Code/Kept");
    EXPECT_EQ(policy.projectFolderProblem(elsewhere / "Code"), std::nullopt);
    EXPECT_EQ(policy.projectFolderProblem(elsewhere / "Code/Kept"),
              "It is inside " + (elsewhere / "Code/Kept").string() + ", which you set to never touch.");
}

TEST(ProtectionVerdicts, PrivateFolderOtherDataAndSearchSkips) {
    const auto policy = annPolicy({"/Users/ann/Projects"});
    EXPECT_EQ(policy.privateFolder("/Users/ann/Applications/X.app"), std::nullopt);
    // The Desktop is private, but a project folder inside it lifts that for its own contents, as
    // the next line shows with Desktop/proj. A cleanup folder, here Projects, isn't private
    // either.
    EXPECT_EQ(policy.privateFolder("/Users/ann/Desktop/report.pdf"), "~/Desktop");
    EXPECT_EQ(policy.privateFolder("/Users/ann/Desktop/proj/report.pdf"), std::nullopt);
    EXPECT_EQ(policy.privateFolder("/Users/ann/.gnupg/pubring.kbx"), "~/.gnupg");
    EXPECT_EQ(policy.privateFolder("/Users/ann/Secret/a"), "/Users/ann/Secret");
    EXPECT_EQ(policy.privateFolder("/Users/ann/Projects/a"), std::nullopt);

    // True for a folder that is itself a container, a protected place, a cleanup folder or the
    // parent of a protected place: Google counts because DriveFS lies in it. Ordinary entries
    // below such folders, like Documents/Taxes, are false.
    const std::pair<const char*, bool> otherData[] = {
        {"/Users/ann", true},
        {"/Users/ann/Library/Caches", true},
        {"/Users/ann/Documents", true},
        {"/Users/ann/Projects", true},  // a cleanup folder
        {"/Users/ann/Library/Application Support/Google", true},
        {"/Users/ann/Library/Caches/com.example", false},
        {"/Users/ann/Documents/Taxes", false},
        {"/Users/ann/Library/Mobile", false},
    };
    for (const auto& [path, expected] : otherData) EXPECT_EQ(policy.holdsOtherData(path), expected) << path;

    struct Skip {
        const char* path;
        const char* root;
        bool expected;
    };
    // The answer depends on where the search began. Documents/Taxes is skipped when searching from
    // the home folder, but not when the search starts at Documents, since the user then asked for
    // that folder. Documentsx shows that whole folder names are compared, not the first letters of
    // a path.
    const Skip skips[] = {
        {"/Users/ann/.ssh", "/Users/ann", true},
        {"/Users/ann/Library", "/", true},
        {"/Users/ann/Documents/Taxes", "/Users/ann", true},
        {"/Users/ann/Documents/Taxes", "/Users/ann/Documents", false},
        {"/Users/ann/Documents/Taxes/2023", "/Users/ann/Documents/Taxes", false},
        {"/Users/ann/Documentsx/a", "/Users/ann", false},
        {"/Users/ann/Projects/app", "/Users/ann", false},
    };
    for (const auto& s : skips) EXPECT_EQ(policy.shouldSkipWhileSearching(s.path, s.root), s.expected) << s.path;
}

TEST(ProtectionVerdicts, CloudSyncedAndAppLibraries) {
    TempDir home("home");
    makeFolder(home / "Dropbox");
    makeFolder(home / "Documents");
    const ProtectionPolicy policy(home.path(), {}, {}, {}, ProtectionPolicy::defaultSystemPrefixes());

    // iCloud Drive is never created here and still counts, so that name is enough. Dropboxed must
    // not match Dropbox, and the home folder isn't synced just because it holds synced folders.
    const std::pair<Path, bool> synced[] = {
        {home / "Dropbox/report.pdf", true},
        {home / "iCloud Drive", true},
        {home / "Library/Mobile Documents/com~apple~CloudDocs/x", true},
        {home / "Library/CloudStorage/OneDrive/y", true},
        {home / "Documents/x", false},
        {home / "Dropboxed", false},
        {home.path(), false},
    };
    for (const auto& [path, expected] : synced) EXPECT_EQ(policy.isCloudSynced(path), expected) << path;

    // Libraries are known in two ways: by extension, in either case and also outside the home
    // folder, or as exact folders such as ~/Music/Music. What lies inside such a folder, like
    // Media, isn't a library itself.
    const std::pair<Path, bool> libraries[] = {
        {"/Volumes/Photos/Old Photos Library.photoslibrary", true},
        {home / "Pictures/Shots.PhotosLibrary", true},
        {home / "Movies/Cut.fcpbundle", true},
        {home / "Music/Music", true},
        {home / "Music/iTunes", true},
        {home / "Movies/TV", true},
        {home / "Music/Music/Media", false},
        {home / "Music", false},
    };
    for (const auto& [path, expected] : libraries) EXPECT_EQ(policy.isAppLibraryFolder(path), expected) << path;
}

TEST(ProtectionVerdicts, ExplainSummarisesTheRoles) {
    // Code/app lies in a project folder and in the cleanup folder Code at once, Documents/app in a
    // project folder alone. That gives paths that are allowed in several roles, in one and in
    // none.
    const ProtectionPolicy policy("/Users/ann", {}, {"/Users/ann/Code/app", "/Users/ann/Documents/app"},
                                  {"/Users/ann/Downloads", "/Users/ann/Code"}, ProtectionPolicy::defaultSystemPrefixes());

    // An explanation can hold an allowed role and a reason together: the installer may go as a
    // personal file, while the reason tells why another role is refused. neverMoved is true when
    // no role allows the path, as for ~/.ssh/config below.
    const auto personal = policy.explain("/Users/ann/Downloads/setup.dmg");
    EXPECT_EQ(personal.allowedSummary(), "a duplicate or installer you select");
    EXPECT_FALSE(personal.neverMoved());
    EXPECT_EQ(personal.reason(), "It is inside ~/Downloads, which is protected unless you add a project folder there.");

    // No role is refused, so there is no reason, and the allowed roles are joined with "or". The
    // git-ignored wording is left out here; it appears for Documents/app, where the plain cache
    // role is refused.
    const auto all = policy.explain("/Users/ann/Code/app/build");
    EXPECT_EQ(all.allowedSummary(),
              "a cache or build folder that a cleanup rule recognises or a duplicate or installer you select");
    EXPECT_EQ(all.reason(), std::nullopt);

    const auto project = policy.explain("/Users/ann/Documents/app/node_modules");
    EXPECT_EQ(project.allowedAs(), std::vector<std::string>{"a git-ignored folder in a repository in your project folders"});
    EXPECT_EQ(project.url, Path("/Users/ann/Documents/app/node_modules"));

    const auto never = policy.explain("/Users/ann/.ssh/config");
    EXPECT_TRUE(never.neverMoved());
    EXPECT_EQ(never.allowedSummary(), "");
    EXPECT_EQ(never.reason(), "It is inside ~/.ssh" + kNeverTouch);
}
