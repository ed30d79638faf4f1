/*
 * Checks which way SpaceExplorer::route sends an item: moved directly, handed to Finder with a
 * reason, or never moved. The permission cases build folders with chosen owners and modes, then
 * ask for the route either in this process or in a child running as another user, which reports
 * its answer as an exit status. Another test sets the immutable attribute and compares the route,
 * the flags and the explorer's listing. The last one covers which folders count as packages.
 */
#include "core/space/space_explorer.h"
#include "platform/file_flags.h"
#include "platform/package_folder.h"
#include "tests/support/file_attributes.h"
#include "tests/support/temp_dir.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <vector>

namespace tesset {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using MoveRoute = SpaceExplorer::MoveRoute;

// The reasons are part of the expected routes, so a change of wording in the product has to be
// repeated here.
const std::string kOtherOwner =
    "It belongs to the system or another user, so Finder moves it and asks for an administrator's password.";
const std::string kAppsOnlyFinder =
    "macOS lets only Finder change apps, so Finder moves it, as when you drag it to the Trash.";
const std::string kNotDirectly = "macOS doesn't let Mivane move it directly, so Finder moves it and may ask for your password.";
const std::string kLocked = "It is locked. Untick Locked in its Get Info window in Finder first.";

// Every route a test expects, so a child can report which one it got as its exit status.
const std::vector<MoveRoute>& knownRoutes() {
    // The position in this list is the code a child reports, so parent and child must build the
    // same list. Here kOtherOwner has code 1 and kLocked has code 4.
    static const std::vector<MoveRoute> routes{MoveRoute::tesset(), MoveRoute::finder(kOtherOwner),
                                               MoveRoute::finder(kAppsOnlyFinder), MoveRoute::finder(kNotDirectly),
                                               MoveRoute::never(kLocked)};
    return routes;
}

int routeCode(const MoveRoute& route) {
    const auto& routes = knownRoutes();
    for (size_t i = 0; i < routes.size(); ++i)
        if (routes[i] == route) return static_cast<int>(i);
    // Stands for a route that is not in the list. It must stay above the last index, now 4, and
    // small enough to fit in an exit status.
    return 50;
}

TEST(Route, AsTheOwnerOfTheFolder) {
    TempDir root("route");
    const fs::path r = root.path();
    makeFile(r / "mine.txt");
    // A path that doesn't exist gets a refusal with its own text instead of an offer to try
    // Finder.
    EXPECT_EQ(SpaceExplorer::route(r / "gone", false), MoveRoute::never("It is no longer there."));
    EXPECT_EQ(SpaceExplorer::route(r / "mine.txt", false), MoveRoute::tesset());

    // Skips only the rest: the two checks above need no second user and have already run.
    if (!testing::canSwitchUser()) GTEST_SKIP() << "needs a second user to own the files in a shared folder";
    makeFolder(r / "shared");
    ::chmod((r / "shared").c_str(), 01777);
    makeFile(r / "shared/theirs.txt");
    ASSERT_EQ(::chown((r / "shared/theirs.txt").c_str(), 65534, 65534), 0);
    makeFolder(r / "plain");
    makeFile(r / "plain/theirs.txt");
    ASSERT_EQ(::chown((r / "plain/theirs.txt").c_str(), 65534, 65534), 0);
    // Both files have the same foreign owner; only the folder's mode differs. In the sticky folder
    // (01777) ownership of the file matters, while in the plain one write permission on the folder
    // is enough to move an entry out.
    EXPECT_EQ(SpaceExplorer::route(r / "shared/theirs.txt", false), MoveRoute::finder(kOtherOwner));
    EXPECT_EQ(SpaceExplorer::route(r / "plain/theirs.txt", false), MoveRoute::tesset());
}

TEST(Route, AsAnotherUser) {
    TempDir root("route-nobody");
    const fs::path r = root.path();
    // The child (65534 under root, else this user) owns the apps and the home, not the folders above.
    const bool secondUser = testing::canSwitchUser();
    // Does nothing without a second user, because the child then runs as the user who made the
    // files. A failed ASSERT_EQ returns from this lambda only, and needs it to return void.
    const auto giveToChild = [&](const fs::path& path) {
        if (secondUser) {
            ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
        }
    };
    // A folder the child may not write, holding two of the child's apps and (with a second user) root's file.
    makeFolder(r / "Applications/Writable.app");
    // The folders and files are all made before the modes below are tightened, since an ordinary
    // user can't add entries to a folder with mode 0555.
    makeFolder(r / "Applications/ReadOnly.APP");
    if (secondUser) makeFile(r / "Applications/root.txt");
    giveToChild(r / "Applications/Writable.app");
    giveToChild(r / "Applications/ReadOnly.APP");
    ::chmod((r / "Applications/ReadOnly.APP").c_str(), 0555);
    ::chmod((r / "Applications").c_str(), 0555);
    // The child's own folder holding a folder it may not write.
    makeFolder(r / "home/sealed");
    // The child can write home itself, so only the mode of the folder inside it can stand in the
    // way.
    giveToChild(r / "home");
    giveToChild(r / "home/sealed");
    ::chmod((r / "home/sealed").c_str(), 0555);

    struct Case {
        fs::path path;
        bool isDirectory;
        MoveRoute expected;
    };
    // The two apps differ only in whether the child may write them, which changes the reason. The
    // sealed folder appears twice because the caller's isDirectory decides: moving a folder to
    // another parent needs write permission on the folder itself, moving a file does not.
    const std::vector<Case> cases{
        {r / "Applications/Writable.app", true, MoveRoute::finder(kAppsOnlyFinder)},
        {r / "Applications/ReadOnly.APP", true, MoveRoute::finder(kNotDirectly)},
        {r / "Applications/root.txt", false, MoveRoute::finder(kOtherOwner)},
        {r / "home/sealed", true, MoveRoute::finder(kNotDirectly)},
        {r / "home/sealed", false, MoveRoute::tesset()},
    };
    for (const auto& c : cases) {
        if (!secondUser && c.path.filename() == "root.txt") continue;
        // The route is worked out inside the child, where the permissions apply; the parent sees
        // just the number and compares it with the code of the expected route.
        const int code = testing::runAsNobody([&] { return routeCode(SpaceExplorer::route(c.path, c.isDirectory)); });
        EXPECT_EQ(code, routeCode(c.expected)) << c.path << " isDirectory=" << c.isDirectory;
    }
    // Comes last so that the loop's results still count when the file owned by someone else can't
    // be tested.
    if (!secondUser) GTEST_SKIP() << "the other cases passed; a file owned by someone else needs a second user";
}

TEST(Route, ImmutableItemIsLocked) {
    TempDir root("route-locked");
    const fs::path file = root / "locked.txt";
    const fs::path folder = root / "Locked";
    const fs::path plain = root / "plain.txt";
    makeFile(file);
    makeFolder(folder);
    makeFile(plain);
    // Setting the attribute needs privileges and a file system that supports it, so failure skips
    // the test. The folder is tried separately, and its result adjusts what the listing should
    // show.
    if (!setImmutable(file, true)) GTEST_SKIP() << "the immutable attribute can't be set here";
    const bool folderLocked = setImmutable(folder, true);
    const auto flags = platform::fileFlags(file);
    const auto route = SpaceExplorer::route(file, false);
    const bool fileMay = platform::mayBeImmutable(file);
    const bool plainMay = platform::mayBeImmutable(plain);
    // A listing opens an item for its flags only where its status can't rule the lock out.
    const ProtectionPolicy policy(root.path(), {}, {}, {}, ProtectionPolicy::defaultSystemPrefixes());
    const auto rows = SpaceExplorer(root.path(), policy, std::vector<fs::path>{}, std::vector<fs::path>{})
                          .entries(ExplorerPlace::folder(root.path()));
    // All results are collected before this point and checked after it. A failed ASSERT leaves the
    // test at once, and an item still immutable could not be deleted with the temporary folder.
    setImmutable(file, false);
    if (folderLocked) setImmutable(folder, false);

    ASSERT_TRUE(flags);
    EXPECT_TRUE(flags->immutable);
    EXPECT_FALSE(flags->restricted);
    EXPECT_EQ(route, MoveRoute::never(kLocked));
    EXPECT_TRUE(fileMay);
    // The quick check may say "maybe" for an unlocked file, but a "no" has to be right, because
    // the listing then doesn't open the item.
    if (!plainMay) {
        EXPECT_FALSE(platform::fileFlags(plain)->immutable);
    }
    ASSERT_EQ(rows.size(), 3u);
    for (const auto& row : rows) {
        const bool locked = row.name == "locked.txt" || (row.name == "Locked" && folderLocked);
        EXPECT_EQ(row.stays == kLocked, locked) << row.name;
    }
}

TEST(PackageFolder, ByExtensionForFoldersOnly) {
    TempDir root("package");
    makeFolder(root / "A.App");
    makeFolder(root / "notes.txt");
    makeFile(root / "file.app");
    makeSymlink(root / "A.App", root / "link.app");
    // The extension matches in any letter case, but only a real folder counts: a file or a
    // symbolic link named .app is no package. A missing path gives no answer instead of false.
    EXPECT_EQ(platform::isPackage(root / "A.App"), true);
    EXPECT_EQ(platform::isPackage(root / "notes.txt"), false);
    EXPECT_EQ(platform::isPackage(root / "file.app"), false);
    EXPECT_EQ(platform::isPackage(root / "link.app"), false);
    EXPECT_EQ(platform::isPackage(root / "gone.app"), std::nullopt);
}

}  // namespace
}  // namespace tesset
