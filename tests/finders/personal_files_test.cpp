/*
 * Tests which files a walk through a home lists, in what order, and whether a listed folder can be
 * opened again later. PersonalFiles::walk returns plain paths, while list returns a Listing whose
 * files are turned into paths and keys through it; both must give the same files and add the same
 * counts to a DuplicateReport. The counts are added to whatever the report already holds. reopen
 * takes a folder from such a listing and opens it only if the same folder is still at that path.
 */
#include "core/finders/duplicate_finder.h"
#include "core/finders/personal_files.h"
#include "core/foundation/cancel_flag.h"
#include "core/foundation/protection_policy.h"
#include "tests/finders/home_policy.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace tesset;
using tesset::testing::TempDir;
namespace tt = tesset::testing;
namespace fs = std::filesystem;

namespace {

// Works on the text of the paths alone, so a link in a result would show as itself and not as its
// target.
std::vector<std::string> relative(const std::vector<fs::path>& found, const fs::path& root) {
    std::vector<std::string> out;
    for (const auto& path : found) out.push_back(path.lexically_relative(root).string());
    return out;
}

// A home with one case of every walk rule.
void makeHome(const fs::path& home) {
    tt::makeFile(home / "Documents/a.txt", 10);
    tt::makeFile(home / "Documents/sub/b.txt", 10);
    tt::makeFile(home / "Documents/.secret.txt", 10);
    tt::makeFile(home / "Downloads/d.txt", 10);
    tt::makeFile(home / "Projects/app/.git/HEAD", 10);
    tt::makeFile(home / "Projects/app/main.c", 10);
    tt::makeFile(home / "Projects/wt/main.c", 10);
    // Here .git is a file, as in a linked worktree, and the folder must be left out just like one
    // with a .git folder.
    tt::writeText(home / "Projects/wt/.git", "gitdir: /elsewhere\n");
    tt::makeFile(home / "Projects/node_modules/m.js", 10);
    tt::makeFile(home / "Projects/Tool.app/Contents/Info.plist", 10);
    tt::makeFile(home / "Projects/Setup.pkg/Contents/Archive", 10);
    tt::makeFile(home / "Projects/notes.txt", 10);
    tt::makeFile(home / "Projects/.config/settings", 10);
    tt::makeFile(home / "Library/Caches/c", 10);
    tt::makeFile(home / "Music/Music/Media/song.m4a", 10);
    tt::makeFile(home / "Music/own.m4a", 10);
    // The same extension as server.key below, told apart by size: the file of 2,000,000 bytes is
    // listed, the one of 2,000 is skipped and counted as a key.
    tt::makeFile(home / "Talk.key", 2'000'000);
    tt::makeFile(home / "server.key", 2'000);
    tt::makeSymlink(home / "Documents", home / "docs-link");
    tt::makeSymlink(home / "Projects/notes.txt", home / "notes-link.txt");
    ::mkfifo((home / "pipe").c_str(), 0644);
}

}  // namespace

// One report runs through all the walks, so skippedKeyNamed is a running total: 1 after the home,
// still 1 after Documents, and 2 once the home is walked again with packages.
TEST(PersonalFiles, WalksOnlyTheUsersOwnFiles) {
    TempDir home("home");
    makeHome(home.path());
    const ProtectionPolicy policy = tt::homePolicy(home.path());

    DuplicateReport tally;
    const auto fromHome = PersonalFiles::walk(home.path(), policy, nullptr, tally);
    // Documents, Downloads and Music are not entered from the home, nor are Library, hidden
    // folders, repositories, node_modules, packages and links. That leaves two files.
    EXPECT_EQ(relative(fromHome, home.path()), (std::vector<std::string>{"Projects/notes.txt", "Talk.key"}));
    EXPECT_EQ(tally.skippedKeyNamed, 1);
    EXPECT_EQ(tally.unreadable, 0);

    // Started inside a default area, the walk goes through it.
    const auto fromDocuments = PersonalFiles::walk(home / "Documents", policy, nullptr, tally);
    EXPECT_EQ(relative(fromDocuments, home / "Documents"), (std::vector<std::string>{"a.txt", "sub/b.txt"}));
    EXPECT_EQ(tally.skippedKeyNamed, 1);

    // The music app's library inside a walked area is not entered.
    const auto fromMusic = PersonalFiles::walk(home / "Music", policy, nullptr, tally);
    EXPECT_EQ(relative(fromMusic, home / "Music"), std::vector<std::string>{"own.m4a"});

    // Files right inside the start folder are listed whatever it is called.
    const auto inside = PersonalFiles::walk(home / "Projects/node_modules", policy, nullptr, tally);
    EXPECT_EQ(relative(inside, home / "Projects/node_modules"), std::vector<std::string>{"m.js"});

    const auto withPackages = PersonalFiles::walkIncludingPackages(home.path(), policy, nullptr, tally);
    // Setup.pkg comes as one entry, without its contents, while Tool.app is still left out. This
    // form lists the named pipe too, and it comes last because lower-case letters follow capitals
    // in byte order.
    EXPECT_EQ(relative(withPackages, home.path()),
              (std::vector<std::string>{"Projects/Setup.pkg", "Projects/notes.txt", "Talk.key", "pipe"}));
    EXPECT_EQ(tally.skippedKeyNamed, 2);

    // A cancelled walk lists nothing and still adds its counts.
    CancelFlag cancel;
    cancel.cancel();
    DuplicateReport fresh;
    EXPECT_TRUE(PersonalFiles::walk(home.path(), policy, &cancel, fresh).empty());
    // The walk stops before it counts anything, so the report still equals an empty one.
    EXPECT_EQ(fresh, DuplicateReport{});
    EXPECT_EQ(PersonalFiles::skippedFolders().size(), 7u);
}

TEST(PersonalFiles, ManyFoldersComeInWalkOrder) {
    // More folders than the walk keeps open while they wait, files between them by name: the order
    // is depth first, names in byte order, whichever worker listed what.
    TempDir home("home");
    std::vector<std::string> expected;
    for (int i = 0; i < 300; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "d%03d", i);
        const fs::path folder = home / "Documents" / name;
        tt::makeFile(folder / "a.txt", 1);
        tt::makeFile(folder / "m" / (i % 2 ? "x.txt" : "y.txt"), 1);
        tt::makeFile(folder / "z.txt", 1);
        expected.push_back(std::string(name) + "/a.txt");
        expected.push_back(std::string(name) + (i % 2 ? "/m/x.txt" : "/m/y.txt"));
        expected.push_back(std::string(name) + "/z.txt");
        // The name d000 is a prefix of d000.txt and sorts before it, so the file comes after
        // everything in the folder and before d001.
        if (i % 10 == 0) {
            tt::makeFile(home / "Documents" / (std::string(name) + ".txt"), 1);
            expected.push_back(std::string(name) + ".txt");
        }
    }
    const ProtectionPolicy policy = tt::homePolicy(home.path());
    // Repeated because the order in which workers finish can differ from run to run, while the
    // result must not.
    for (int round = 0; round < 3; ++round) {
        DuplicateReport tally;
        EXPECT_EQ(relative(PersonalFiles::walk(home / "Documents", policy, nullptr, tally), home / "Documents"), expected);
        const PersonalFiles::Listing listing = PersonalFiles::list(home / "Documents", policy, nullptr, tally);
        std::vector<fs::path> listed;
        for (const auto& file : listing.files) listed.push_back(listing.path(file));
        EXPECT_EQ(relative(listed, home / "Documents"), expected);
        // The start folder, 300 numbered folders and an m in each: 1 + 300 + 300. Folders are
        // listed depth first too, so d000/m comes before d001.
        ASSERT_EQ(listing.folders.size(), 601u);
        EXPECT_EQ(fs::path(listing.folders[1].path), home / "Documents/d000");
        EXPECT_EQ(fs::path(listing.folders[2].path), home / "Documents/d000/m");
    }
}

TEST(PersonalFiles, ListingGivesTheWalksFilesAndReopensOnlyTheFoldersItListed) {
    TempDir home("home");
    makeHome(home.path());
    tt::makeFile(home / "Documents/sub/deeper/c.txt", 10);
    tt::makeFile(home / "elsewhere/b.txt", 10);
    const ProtectionPolicy policy = tt::homePolicy(home.path());

    // The home exercises the skipping rules, Documents the start inside a default area. Each form
    // gets its own report so that the counts can be compared.
    for (const fs::path& root : {home.path(), home / "Documents"}) {
        DuplicateReport walkTally;
        DuplicateReport listTally;
        const auto walked = PersonalFiles::walk(root, policy, nullptr, walkTally);
        const PersonalFiles::Listing listing = PersonalFiles::list(root, policy, nullptr, listTally);
        std::vector<fs::path> listed;
        for (const auto& file : listing.files) {
            listed.push_back(listing.path(file));
            EXPECT_EQ(listing.key(file), ProtectionPolicy::key(listing.path(file)));
        }
        EXPECT_EQ(listed, walked);
        EXPECT_EQ(listTally, walkTally);
    }

    DuplicateReport tally;
    const PersonalFiles::Listing listing = PersonalFiles::list(home / "Documents", policy, nullptr, tally);
    // Returns a copy, which stays as it was listed when the folders on the disk are swapped below.
    // ADD_FAILURE doesn't end the test, so an empty folder is returned for a path that wasn't
    // found.
    const auto folder = [&](const std::string& relativePath) {
        const fs::path wanted = home / "Documents" / relativePath;
        for (const auto& f : listing.folders)
            if (fs::path(f.path) == wanted) return f;
        ADD_FAILURE() << relativePath << " was not listed";
        return PersonalFiles::ListedFolder{};
    };
    // The caller owns the descriptor and has to close it; a refusal gives -1.
    const int open = PersonalFiles::reopen(folder("sub"));
    EXPECT_GE(open, 0);
    if (open >= 0) ::close(open);

    // A folder swapped for a link, or for another folder, after the listing is not opened.
    const auto sub = folder("sub");
    const auto deeper = folder("sub/deeper");
    // Moved away rather than deleted: while the old folder exists, its inode number can't be given
    // to the new one made at the same path, so the two surely differ.
    fs::rename(home / "Documents/sub", home / "moved");
    tt::makeSymlink(home / "elsewhere", home / "Documents/sub");
    EXPECT_EQ(PersonalFiles::reopen(sub), -1);
    // Removes only the link, not the folder it points to.
    fs::remove(home / "Documents/sub");
    tt::makeFolder(home / "Documents/sub/deeper");
    EXPECT_EQ(PersonalFiles::reopen(sub), -1);
    EXPECT_EQ(PersonalFiles::reopen(deeper), -1);
}
