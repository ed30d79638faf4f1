/*
 * Checks the ways an item can be put in a trash: a plain folder, the system trash of the home or
 * of another volume, the Finder by script, and a router that picks between two of them. The folder
 * tests move real files and read them back. The Finder tests feed canned process results to a fake
 * runner and compare the scripts sent, and the router gets two recording trashes. Failures are
 * mostly compared by their message, where an empty text from errorOf means nothing was thrown.
 */
#include "core/foundation/protection_policy.h"
#include "core/trash/finder_trash.h"
#include "core/trash/folder_trash.h"
#include "core/trash/move_error.h"
#include "core/trash/routed_trash.h"
#include "core/trash/system_trash.h"
#include "core/trash/usual_trash.h"
#include "tests/support/error_of.h"
#include "tests/support/fake_runner.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <regex>
#include <sys/stat.h>
#include <unistd.h>

using namespace tesset;
using namespace tesset::testing;
namespace fs = std::filesystem;

namespace {

// Records which items reached it and answers with a fixed place.
struct RecordingTrash : Trashing {
    std::string name;
    std::vector<fs::path> items;
    explicit RecordingTrash(std::string name) : name(std::move(name)) {}
    // Moves nothing. The answer is made from the trash's name and not the item's, so "/finder" or
    // "/usual" tells which one was asked.
    fs::path moveToTrash(const fs::path& item) override {
        items.push_back(item);
        return "/" + name;
    }
};

}  // namespace

TEST(FolderTrash, MovesIntoAFolderItMakesUnderAFreshPrefix) {
    TempDir dir;
    const auto folder = dir / "deep" / "trash";
    FolderTrash trash(folder);
    writeText(dir / "a" / "same.txt", "one");
    writeText(dir / "b" / "same.txt", "two");
    const auto first = trash.moveToTrash(dir / "a" / "same.txt");
    const auto second = trash.moveToTrash(dir / "b" / "same.txt");

    // Eight upper-case hex digits and a dash go before the full name, so two files called same.txt
    // can lie side by side with their names still readable.
    const std::regex form("[0-9A-F]{8}-same\\.txt");
    EXPECT_TRUE(std::regex_match(first.filename().string(), form)) << first;
    EXPECT_TRUE(std::regex_match(second.filename().string(), form)) << second;
    EXPECT_NE(first, second);
    EXPECT_EQ(first.parent_path(), folder);
    EXPECT_EQ(readText(first), "one");
    EXPECT_EQ(readText(second), "two");
    EXPECT_FALSE(fs::exists(dir / "a" / "same.txt"));
    // There is no fallback here: an item that doesn't exist has to end in an error.
    EXPECT_FALSE(errorOf([&] { trash.moveToTrash(dir / "missing"); }).empty());
}

TEST(UsualTrash, IsTheFolderNamedByTheEnvironmentElseTheSystemTrash) {
    // The variables are passed in as a map, so the test needn't change the environment of its own
    // process.
    auto folder = std::dynamic_pointer_cast<FolderTrash>(usualTrash({{"TESSET_TEST_TRASH_FOLDER", "/some/where"}}));
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->folder, "/some/where");
    EXPECT_TRUE(std::dynamic_pointer_cast<SystemTrash>(usualTrash({{"HOME", "/x"}})));
}

TEST(SystemTrash, MovesIntoTheHomeTrashWithoutReplacing) {
    TempDir dir;
    const auto home = dir / "home";
    makeFolder(home);
    SystemTrash trash(home);
    writeText(dir / "a" / "notes.txt", "one");
    writeText(dir / "b" / "notes.txt", "two");
    makeFile(dir / "c" / "notes.txt" / "inside");

    EXPECT_EQ(trash.moveToTrash(dir / "a" / "notes.txt"), home / ".Trash" / "notes.txt");
    // The number goes before the extension, so the file keeps its type. Nothing may be
    // overwritten; both texts are read back below.
    EXPECT_EQ(trash.moveToTrash(dir / "b" / "notes.txt"), home / ".Trash" / "notes 2.txt");
    // A folder's name has no extension to keep.
    EXPECT_EQ(trash.moveToTrash(dir / "c" / "notes.txt/"), home / ".Trash" / "notes.txt 2");
    EXPECT_EQ(readText(home / ".Trash" / "notes.txt"), "one");
    EXPECT_EQ(readText(home / ".Trash" / "notes 2.txt"), "two");
    EXPECT_TRUE(fs::exists(home / ".Trash" / "notes.txt 2" / "inside"));
    struct stat st {};
    ASSERT_EQ(::stat((home / ".Trash").c_str(), &st), 0);
    // The move itself made .Trash, since the test made just the home folder; it must be closed to
    // other users.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_FALSE(errorOf([&] { trash.moveToTrash(dir / "missing"); }).empty());
}

TEST(SystemTrash, UsesTheTrashOfTheItemsOwnVolume) {
    TempDir home;
    std::string shm = "/dev/shm/tesset-test-XXXXXX";
    // mkdtemp writes the chosen name over the X's in the string, so `shm` holds the real path from
    // here on.
    ASSERT_TRUE(::mkdtemp(shm.data()));
    struct stat a {}, b {};
    ::stat(home.path().c_str(), &a);
    ::stat(shm.c_str(), &b);
    const fs::path trashes = "/dev/shm/.Trashes";
    // Noted before the move, so the cleaning at the end takes away just the folders this test
    // brought about and leaves a trash that was there already.
    const bool hadTrashes = fs::exists(trashes);
    const fs::path mine = trashes / std::to_string(::getuid());
    const bool hadMine = fs::exists(mine);
    // /dev/shm is usually a tmpfs of its own. If it shares the home's device there is no second
    // volume to try, and the item would belong in the home trash.
    if (a.st_dev != b.st_dev) {
        writeText(fs::path(shm) / "item", "x");
        const auto moved = SystemTrash(home.path()).moveToTrash(fs::path(shm) / "item");
        EXPECT_EQ(moved.parent_path(), mine);
        EXPECT_EQ(readText(moved), "x");
        fs::remove(moved);
    }
    // fs::remove takes only empty folders, so the moved item goes first, then the user's folder,
    // then .Trashes around it.
    if (!hadMine) fs::remove(mine);
    if (!hadTrashes) fs::remove(trashes);
    fs::remove_all(shm);
    // Comes last because GTEST_SKIP leaves the function at once, and the cleaning above has to run
    // either way.
    if (a.st_dev == b.st_dev) GTEST_SKIP() << "/dev/shm is on the same file system here";
}

TEST(SystemTrash, ACallWithoutALocationFails) {
    SystemTrash silent([](const fs::path&) { return std::optional<fs::path>(); });
    EXPECT_EQ(errorOf([&] { silent.moveToTrash("/a"); }), "The Trash didn't report where the item went.");
    // errorOf gives just the text; catching the exception again lets its kind be checked too.
    try {
        silent.moveToTrash("/a");
    } catch (const MoveError& error) {
        EXPECT_EQ(error.kind(), MoveError::Kind::trashGaveNoLocation);
    }
}

TEST(FinderTrash, ScriptsQuoteQuotesAndBackslashes) {
    const fs::path item = "/Users/ann/say \"hi\"\\now";
    // Inside an AppleScript string a quote or backslash needs a backslash before it. Without that,
    // a quote in a file name would end the string and the rest of the name would be read as
    // script.
    EXPECT_EQ(FinderTrash::trashScript(item),
              "tell application id \"com.apple.finder\"\n"
              "    set trashed to delete (POSIX file \"/Users/ann/say \\\"hi\\\"\\\\now\" as alias)\n"
              "    return POSIX path of (trashed as alias)\n"
              "end tell");
    // The target is split into its folder, which the move needs, and its name. An item may have
    // been renamed in the trash ("x 2" for "x"), so the script sets the old name again when it
    // differs.
    EXPECT_EQ(FinderTrash::moveBackScript("/Users/ann/.Trash/x 2", "/Users/a\\b/\"x\""),
              "tell application id \"com.apple.finder\"\n"
              "    set moved to move (POSIX file \"/Users/ann/.Trash/x 2\" as alias) to (POSIX file \"/Users/a\\\\b\" as alias)\n"
              "    if name of moved is not \"\\\"x\\\"\" then set name of moved to \"\\\"x\\\"\"\n"
              "    return POSIX path of (moved as alias)\n"
              "end tell");
}

TEST(FinderTrash, ReadsTheAnswerAndTheProblems) {
    const std::string automation =
        "Mivane isn't allowed to use Finder. Allow it in System Settings \xE2\x80\xBA Privacy & Security \xE2\x80\xBA "
        "Automation, then try again.";
    const std::string noPlace = "Finder couldn't move it: it didn't say where it put it.";
    struct Case {
        ProcessResult result;
        std::string path;  // expected answer, or empty when it fails
        std::string error;
    };
    // An answer loses the white space around it and its trailing slashes, but "/" stays "/". One
    // that doesn't start with a slash is no usable path, so it fails although the process ended
    // well. For failures, a known code picks the message; otherwise the trimmed error output is
    // quoted, or "no reason given" when there is none.
    const std::vector<Case> cases{
        {FakeRunner::ok("  /Users/ann/.Trash/x y//\n"), "/Users/ann/.Trash/x y", ""},
        {FakeRunner::ok("/\n"), "/", ""},
        {FakeRunner::ok(""), "", noPlace},
        {FakeRunner::ok("Macintosh HD:Users:ann\n"), "", noPlace},
        {FakeRunner::failed(1, "execution error: User canceled. (-128)\n"), "", "You cancelled, so it stayed."},
        {FakeRunner::failed(1, "Not authorised to send Apple events to Finder. (-1743)"), "", automation},
        {FakeRunner::failed(1, "A privilege violation occurred. (-10004)"), "", automation},
        {FakeRunner::failed(1, "\n  The item is locked. (-10000)\n"), "", "Finder couldn't move it: The item is locked. (-10000)"},
        {FakeRunner::failed(1, ""), "", "Finder couldn't move it: no reason given."},
        {FakeRunner::timedOut(), "", "Finder couldn't move it: no reason given."},
        {FakeRunner::launchFailure("No such file or directory"), "", "Finder couldn't move it: No such file or directory"},
    };
    for (const auto& c : cases) {
        // A new runner for each case keeps the calls apart, so a count of 1 shows that a failure
        // isn't tried again.
        auto runner = std::make_shared<FakeRunner>();
        runner->answerAny("/usr/bin/osascript", c.result);
        FinderTrash finder(runner);
        fs::path answer;
        std::string error = errorOf([&] { answer = finder.moveToTrash("/Users/ann/x y"); });
        EXPECT_EQ(answer.string(), c.path) << c.result.stdoutBytes << c.result.stderrBytes;
        EXPECT_EQ(error, c.error) << c.result.stdoutBytes << c.result.stderrBytes;
        const auto calls = runner->calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].arguments, (std::vector<std::string>{"-e", FinderTrash::trashScript("/Users/ann/x y")}));
        EXPECT_EQ(calls[0].timeout, 600);
        EXPECT_FALSE(calls[0].currentDirectory);
        EXPECT_TRUE(calls[0].environment.empty());
    }
    // With both codes in the text, cancelling wins over the missing permission.
    EXPECT_EQ(FinderTrash::problem("x (-128) and (-1743)"), FinderTrash::Problem::cancelled());

    auto runner = std::make_shared<FakeRunner>();
    // The answer is tied to this exact script, so getting the path back also shows that moveBack
    // sent it.
    runner->answer("/usr/bin/osascript", {"-e", FinderTrash::moveBackScript("/t/x", "/home/x")},
                   FakeRunner::ok("/home/x\n"));
    EXPECT_EQ(FinderTrash(runner).moveBack("/t/x", "/home/x"), "/home/x");
}

TEST(RoutedTrash, SendsChosenKeysToTheFinderAndTheRestToTheUsualTrash) {
    TempDir dir;
    makeFolder(dir / "Chosen");
    auto usual = std::make_shared<RecordingTrash>("usual");
    auto finder = std::make_shared<RecordingTrash>("finder");
    RoutedTrash router(usual, finder, {ProtectionPolicy::key(dir / "Chosen")});
    // Keys ignore case and a trailing slash, so "CHOSEN/" meets the key made from "Chosen".
    EXPECT_EQ(router.moveToTrash(dir / "CHOSEN/"), "/finder");
    EXPECT_EQ(router.moveToTrash(dir / "Chosen"), "/finder");
    EXPECT_EQ(router.moveToTrash(dir / "Other"), "/usual");
    EXPECT_EQ(finder->items.size(), 2u);
    // Holds the one item whose key wasn't chosen, with its path passed on unchanged.
    EXPECT_EQ(usual->items, std::vector<fs::path>{dir / "Other"});
}
