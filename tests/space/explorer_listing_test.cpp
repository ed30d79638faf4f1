/*
 * Checks what the space explorer lists for a folder, and for each row whether it may be opened,
 * why it stays put and who has to move it. A temporary home holds one example of each kind of
 * folder, and a policy built on it feeds the explorer. Access is first tested from paths alone,
 * then whole listings are compared with the disk and with rows looked up singly. Many expectations
 * compare full sentences, so a change of wording in the explorer has to be repeated here.
 */
#include "core/foundation/bulk_walk.h"
#include "core/foundation/protection_policy.h"
#include "core/space/space_analyzer.h"
#include "core/space/space_explorer.h"
#include "tests/support/temp_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace tesset {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using Access = ExplorerEntry::Access;
using Kind = ExplorerEntry::Kind;

// The three texts below are compared whole with what the explorer returns, so they must match it
// to the letter.
const std::string kPersonal =
    "Personal data or other apps' data. macOS asks before an app looks here, so Mivane only adds up a total, when "
    "you ask, on the first level.";
const std::string kCloud = "Synced with a cloud service. Tidy it in Finder, so your other devices stay in step.";
const std::string kInRepository =
    "It's part of a git repository. Mivane moves only the build folders git ignores, from Everything found.";

// home is built from root, so root has to be declared first. The folder tree belongs to root, so
// this object must outlive the tests' use of its paths.
struct ExplorerHome {
    TempDir root{"explorer"};
    fs::path home = root / "home";

    ExplorerHome() {
        for (const char* folder : {"Documents/Dropbox", "Dropbox (Personal)", "Boxes", "Projects/app/.git",
                                   "Projects/app/src", "Tidy/inner", "Library/Containers/com.acme/Tidy",
                                   "Library/com.apple.x", "Library/Caches/c", "Secret", "Pictures/Lib.PhotosLibrary",
                                   "Work/sub/.Trashes", "Work/own/.git", "Work/plain", "Applications", ".Trash", ".ssh"})
            makeFolder(home / folder);
        makeFile(home / "Work/file.bin", 5000);
        makeFile(home / "Projects/app/src/main.c", 100);
        // The target comes first and the link second, so Work/link points to Work/plain.
        makeSymlink(home / "Work/plain", home / "Work/link");
    }

    SpaceExplorer explorer() const {
        // Secret is passed as never to touch, and the two Tidy folders as chosen by the user. The
        // one inside Containers is there to show that being chosen doesn't open personal data.
        const ProtectionPolicy policy(home, {home / "Secret"}, {},
                                      {home / "Tidy", home / "Library/Containers/com.acme/Tidy"},
                                      ProtectionPolicy::defaultSystemPrefixes());
        // The two empty lists are the app folders and the shared folders, so apart from the top
        // level the tests see just what lies in the fixture.
        return SpaceExplorer(home, policy, std::vector<fs::path>{}, std::vector<fs::path>{});
    }
};

TEST(SpaceExplorerAccess, TheFirstRuleThatHoldsDecides) {
    ExplorerHome f;
    const auto explorer = f.explorer();
    const fs::path& h = f.home;
    struct Case {
        fs::path url;
        Access access;
    };
    // Several of these paths don't exist, so the answer has to come from the path itself. The
    // cloud rule looks at the first name below home: Dropbox (Personal) closes, while
    // Documents/Dropbox asks first. A com.apple folder directly in Library closes, but one in
    // Caches opens. The spelling tidy/ still matches Tidy, so case and a trailing slash don't
    // count. Choosing Tidy makes that folder ask, and Tidy/inner below it simply opens.
    const std::vector<Case> cases{
        {h / "Applications", Access::closed("Your own apps. They're listed under Apps.")},
        {h / ".Trash/x", Access::closed("The Trash. What's in it is on the Trash screen.")},
        {h / ".ssh",
         Access::closed("Mivane doesn't go through this: keys, mail, messages, backups, virtual machines, AI tools' "
                        "memory or what a cloud drive is still uploading. Apart from keys, it can add up a total when "
                        "you ask, on the first level.")},
        {h / "Secret/inner", Access::closed("You set it to never touch.")},
        {h / "Library/Containers/com.acme/Tidy", Access::closed(kPersonal)},
        {h / "Library/com.apple.x", Access::closed(kPersonal)},
        {h / "Library/Caches/com.apple.x", Access::open()},
        {h / "iCloud Drive", Access::closed(kCloud)},
        {h / "Dropbox (Personal)", Access::closed(kCloud)},
        {h / "Boxes/x", Access::closed(kCloud)},
        {h / "Documents/Dropbox", Access::askFirst(false)},
        {h / "Tidy", Access::askFirst(true)},
        {h / "tidy/", Access::askFirst(true)},
        {h / "Tidy/inner", Access::open()},
        {h / "Documents", Access::askFirst(false)},
        {"/Library/Trial/x", Access::closed("macOS's own data, or data only an administrator can read.")},
        {h / "Work", Access::open()},
    };
    for (const auto& c : cases) EXPECT_EQ(explorer.access(c.url), c.access) << c.url;
    EXPECT_TRUE(explorer.isAppleFolder(h / "Library/Application Support/com.apple.y"));
    EXPECT_FALSE(explorer.isAppleFolder(h / "Library/Caches/com.apple.y"));
    // Both arguments must be policy keys, not raw paths, since the check compares them with each
    // other. Home itself isn't a cloud folder, as it has no name below home to judge.
    EXPECT_TRUE(explorer.isCloudFolder(ProtectionPolicy::key(h / "OneDrive - Acme/x"), ProtectionPolicy::key(h)));
    EXPECT_FALSE(explorer.isCloudFolder(ProtectionPolicy::key(h / "Documents/Dropbox"), ProtectionPolicy::key(h)));
    EXPECT_FALSE(explorer.isCloudFolder(ProtectionPolicy::key(h), ProtectionPolicy::key(h)));
}

// The pointer leads into rows, so it holds only while that vector lives and isn't changed. It is
// null when no row has the name.
const ExplorerEntry* named(const std::vector<ExplorerEntry>& rows, const std::string& name) {
    for (const auto& r : rows)
        if (r.name == name) return &r;
    return nullptr;
}

// A big folder is looked at by several threads, each a run of its names: the rows come back whole,
// in order, each judged as in a small folder.
TEST(SpaceExplorerListing, ABigFolderListsWholeAndInOrder) {
    ExplorerHome f;
    const fs::path big = f.home / "Big";
    std::vector<std::string> expected;
    // Every 90th entry, i = 0, 90 and so on up to 4410, is a folder with its own .git, which gives
    // 50 of them spread over the whole range of names. The four padded digits make text order
    // equal number order within each letter.
    for (int i = 0; i < 4500; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "%c%04d", i % 90 == 0 ? 'r' : 'f', i);
        expected.push_back(name);
        if (name[0] == 'r')
            makeFolder(big / name / ".git");
        else
            makeFile(big / name, i % 7);
    }
    const auto rows = f.explorer().entries(ExplorerPlace::folder(big));
    ASSERT_FALSE(rows.empty());
    // Files are judged alike wherever their run fell (the checkout itself may be a repository).
    const auto firstFile = std::find_if(rows.begin(), rows.end(), [](const ExplorerEntry& r) { return r.name[0] == 'f'; });
    ASSERT_NE(firstFile, rows.end());
    const auto fileStays = firstFile->stays;
    std::vector<std::string> names;
    for (const auto& r : rows) {
        names.push_back(r.name);
        EXPECT_EQ(r.url, big / r.name);
        if (r.name[0] == 'r') {
            EXPECT_EQ(r.kind, Kind::folder) << r.name;
            EXPECT_EQ(r.stays, kInRepository) << r.name;
        } else {
            EXPECT_EQ(r.kind, Kind::file) << r.name;
            EXPECT_EQ(r.stays, fileStays) << r.name;
        }
    }
    // The names were added in number order with both letters mixed. Sorting puts all f names
    // before the r names, which is the order the listing has to return.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
}

TEST(SpaceExplorerListing, FolderRowsSayHowFarMivaneLooksAndWhoMoves) {
    ExplorerHome f;
    const auto explorer = f.explorer();
    const auto rows = explorer.entries(ExplorerPlace::folder(f.home / "Work"));
    std::vector<std::string> names;
    for (const auto& r : rows) names.push_back(r.name);
    // The link is listed beside the folder it points to, and the rows come in name order.
    EXPECT_EQ(names, (std::vector<std::string>{"file.bin", "link", "own", "plain", "sub"}));

    const auto* file = named(rows, "file.bin");
    EXPECT_EQ(file->kind, Kind::file);
    struct stat st {};
    ASSERT_EQ(::lstat((f.home / "Work/file.bin").c_str(), &st), 0);
    // The row shows space on disk, not the file's length of 5000. st_blocks counts units of 512
    // bytes, and the number is read with lstat because it varies with the file system.
    EXPECT_EQ(file->bytes, static_cast<int64_t>(st.st_blocks) * 512);
    EXPECT_EQ(file->fileCount, 1);
    // Fractions of a second are dropped from the date, so the nanoseconds are left out here too.
    EXPECT_EQ(file->changed, Date(std::chrono::seconds(st.st_mtim.tv_sec)));

    const auto* link = named(rows, "link");
    EXPECT_EQ(link->kind, Kind::link);
    // A link counts as 0 bytes, as its target is counted where it lies.
    EXPECT_EQ(link->bytes, 0);
    EXPECT_EQ(link->access, Access::closed("A link to somewhere else; its size is counted there."));

    // The own folder holds a .git directly, which is enough for its row to stay.
    EXPECT_EQ(named(rows, "own")->stays, kInRepository);
    EXPECT_EQ(named(rows, "plain")->place, ExplorerPlace::folder(f.home / "Work/plain"));
    EXPECT_TRUE(named(rows, "plain")->opens());

    // The folder's one row is the drive's trash. It is closed, it says why it stays, and it
    // carries no date.
    const auto trashes = explorer.entries(ExplorerPlace::folder(f.home / "Work/sub"));
    ASSERT_EQ(trashes.size(), 1u);
    EXPECT_EQ(trashes[0].access, Access::closed("macOS's own data for this drive."));
    EXPECT_EQ(trashes[0].stays, "macOS's own data for this drive. Mivane never moves it.");
    EXPECT_EQ(trashes[0].changed, std::nullopt);


    // A library bundle is a package without a place, so there is no folder to open from its row.
    // It still asks first, because it lies in Pictures.
    const auto library = explorer.entry(f.home / "Pictures/Lib.PhotosLibrary");
    ASSERT_TRUE(library);
    EXPECT_EQ(library->kind, Kind::package);
    EXPECT_EQ(library->place, std::nullopt);
    EXPECT_EQ(library->access, Access::askFirst(false));
    EXPECT_EQ(library->stays, "A library an app manages, such as Photos or Music. Remove things from it in that app.");
    // A path with nothing at it gives no row, rather than an empty one.
    EXPECT_EQ(explorer.entry(f.home / "missing"), std::nullopt);

    // The repository checks climb to "/", and the fixture lies inside this checkout's repository, so they
    // run in a child whose root is the fixture folder. Inside a repository every row without a reason of
    // its own stays, files included; outside one only a folder holding its own ".git" does.
    const int failures = testing::runInChild([&] {
        // chroot doesn't move the working directory, so chdir is needed to bring the child inside
        // the new root. The code 77 tells a missing right apart from a count of wrong rows.
        if (::chroot(f.root.path().c_str()) != 0 || ::chdir("/") != 0) return 77;
        // Inside the new root the home is /home, so the policy and explorer are built again with
        // paths that hold there.
        const ProtectionPolicy policy("/home", {}, {}, {}, ProtectionPolicy::defaultSystemPrefixes());
        const SpaceExplorer chrooted("/home", policy, std::vector<fs::path>{}, std::vector<fs::path>{});
        int wrong = 0;
        for (const auto& r : chrooted.entries(ExplorerPlace::folder("/home/Work"))) {
            // Catches both mistakes at once: own without the repository reason, and another row
            // that has it.
            if ((r.stays == kInRepository) != (r.name == "own")) ++wrong;
        }
        for (const char* folder : {"/home/Projects/app", "/home/Projects/app/src"})
            for (const auto& r : chrooted.entries(ExplorerPlace::folder(folder)))
                if (r.stays != kInRepository) ++wrong;
        return wrong;
    });
    // The skip has to happen here in the parent, as the child can report back just a number.
    if (failures == 77) GTEST_SKIP() << "needs the right to change the root folder";
    EXPECT_EQ(failures, 0);
}

// A folder listing reads the folder once for all its rows; each row must still say what the row of
// its own path says: access, why it stays, and whether Finder moves it.
TEST(SpaceExplorerListing, AListedRowDecidesAsItsOwnEntry) {
    ExplorerHome f;
    const fs::path& h = f.home;
    makeFile(h / "Work/id_rsa", 10);
    // The accent is a separate combining character after the E, so the listing and the single
    // lookup must agree on a name that isn't in composed form.
    makeFile(h / "Work/NOTE\u0301S.txt", 10);
    makeFolder(h / "Work/Kit.app/Contents");
    // A link whose own path is harmless but whose target is the closed key folder.
    makeSymlink(h / ".ssh", h / "Work/keys");
    makeFile(h / "Secret/a.txt", 10);
    // Folders listed through links: their rows lie where the links lead.
    makeSymlink(h / "Work", f.root / "Out");
    makeSymlink(h / "Secret", h / "Hidden");
    // Items Finder must move: another user's file in a shared folder as root, a folder the user can't
    // write to otherwise.
    const fs::path shared = h / "Tidy/shared";
    makeFile(shared / "theirs.bin", 10);
    makeFile(shared / "Old.app", 10);
    // Missing write permission doesn't stop root, so for root the test uses a sticky folder and a
    // file with another owner. For an ordinary user, taking away the folder's write bits is
    // enough.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
        ASSERT_EQ(::chown((shared / "theirs.bin").c_str(), 65534, 65534), 0);
    } else {
        ASSERT_EQ(::chmod(shared.c_str(), 0555), 0);
    }
    const auto explorer = f.explorer();

    int finder = 0;
    for (const fs::path& folder : {h, h / "Work", f.root / "Out", h / "Hidden", h / "Library", h / "Tidy", shared, f.root.path()}) {
        const auto rows = explorer.entries(ExplorerPlace::folder(folder));
        EXPECT_FALSE(rows.empty()) << folder;
        for (const auto& row : rows) {
            const auto own = explorer.entry(row.url);
            ASSERT_TRUE(own) << row.url;
            EXPECT_EQ(row.access, own->access) << row.url;
            EXPECT_EQ(row.viaFinder, own->viaFinder) << row.url;
            // Only a listing knows of a repository around the folder.
            if (own->stays || row.stays != kInRepository) {
                EXPECT_EQ(row.stays, own->stays) << row.url;
            }
            if (row.viaFinder) ++finder;
        }
    }
    ::chmod(shared.c_str(), 0755);
    // Without at least one row that Finder has to move, the viaFinder comparisons above could all
    // pass by being false on both sides.
    EXPECT_GE(finder, 1);
}

TEST(SpaceExplorerListing, TopAppsSharedAndAdminOnly) {
    ExplorerHome f;
    const auto explorer = f.explorer();
    const auto top = explorer.entries(ExplorerPlace::top());
    // Apps, home and Library come first on any machine. What follows depends on the drives
    // attached, so those rows are checked by kind, not by number.
    ASSERT_GE(top.size(), 3u);
    // The explorer was given no app folders here, and the row falls back to /Applications. With a
    // list, as further down, the row takes the first folder in it.
    EXPECT_EQ(top[0].url, fs::path("/Applications"));
    EXPECT_EQ(top[0].id(), "apps");
    EXPECT_EQ(top[1].url, f.home);
    EXPECT_EQ(top[1].stays, "Your home folder itself never moves.");
    EXPECT_EQ(top[2].url, fs::path("/Library"));
    for (size_t i = 3; i < top.size(); ++i) EXPECT_EQ(top[i].kind, Kind::drive);
    EXPECT_TRUE(explorer.entries(ExplorerPlace::adminOnly()).empty());

    const fs::path apps = f.root / "Apps";
    makeFolder(apps / "Tool.app/Contents");
    makeFolder(apps / "Utilities");
    makeFile(apps / "readme.txt", 10);
    makeSymlink(apps / "Utilities", apps / "Link");
    // Both lists name something that doesn't exist, and the shared list also names a plain file,
    // to show that such entries yield no row.
    SpaceExplorer withLists(f.home, explorer.policy, std::vector<fs::path>{apps, f.root / "more"},
                            std::vector<fs::path>{f.root / "Apps/Utilities", f.root / "gone", apps / "readme.txt"});
    const auto appRows = withLists.entries(ExplorerPlace::apps());
    // Of the four things in the folder, the text file and the link are left out. The app loses its
    // .app ending and can't be opened, while the plain folder can.
    ASSERT_EQ(appRows.size(), 2u);
    EXPECT_EQ(appRows[0].name, "Tool");
    EXPECT_EQ(appRows[0].kind, Kind::package);
    EXPECT_EQ(appRows[0].place, std::nullopt);
    EXPECT_EQ(appRows[1].name, "Utilities");
    EXPECT_EQ(appRows[1].place, ExplorerPlace::folder(apps / "Utilities"));
    EXPECT_EQ(withLists.entries(ExplorerPlace::top())[0].url, apps);

    const auto shared = withLists.entries(ExplorerPlace::shared());
    // Utilities is the one listed path that is an existing folder; gone and the text file drop
    // out.
    ASSERT_EQ(shared.size(), 1u);
    EXPECT_EQ(shared[0].name, "Utilities");
    // The trailing slash is ignored, and a path on the data volume is named by what follows it. A
    // folder without a description of its own, such as /opt, keeps its plain name.
    EXPECT_EQ(SpaceExplorer::sharedName("/private/"), "private: macOS's working files");
    EXPECT_EQ(SpaceExplorer::sharedName("/System/Volumes/Data/System"), "System: what macOS downloaded");
    EXPECT_EQ(SpaceExplorer::sharedName("/opt"), "opt");
}

}  // namespace
}  // namespace tesset
