/*
 * Checks whether an item the user picked by hand may be moved, or which sentence explains why it
 * must stay. problem() looks upwards for a repository or package around the item and downwards for
 * a repository inside it, using repositoryAbove and containsRepository, which are also tested
 * alone. The downward walk has three answers: true, false, or none when it ran out of time or
 * couldn't read a folder. Tests that change the root folder or mount something do so in a child
 * process and are skipped where the rights are missing.
 */
#include "core/moving/hand_picked_check.h"
#include "platform/tree_walk.h"
#include "tests/support/private_mounts.h"
#include "tests/support/temp_dir.h"
#include "tests/support/walk_mounts.h"

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <gtest/gtest.h>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace tesset {
namespace {

namespace fs = std::filesystem;
using namespace testing;

// These sentences are compared word for word, so a change of wording in the checks must be made
// here too.
const std::string kInRepository =
    "It's part of a git repository. Mivane moves only the build folders git ignores, from Everything found.";
const std::string kHoldsRepository =
    "It holds a git repository. Mivane moves only the build folders git ignores, from Everything found.";
const std::string kInPackage = "It is inside an app or package.";
const std::string kAppLibrary = "A library an app manages, such as Photos or Music. Remove things from it in that app.";
const std::string kTooBig = "It's too big to check for git repositories in time, so it stays. Choose a folder inside it.";

// Far enough off that an ordinary run doesn't reach it; past() below has already gone by when the
// check starts.
HandPickedCheck::Deadline later() { return std::chrono::system_clock::now() + std::chrono::seconds(30); }
HandPickedCheck::Deadline past() { return std::chrono::system_clock::now() - std::chrono::seconds(1); }

// The ancestor checks climb to "/", and the test tree lies inside this checkout's repository, so
// those checks run in a child whose root is the fixture folder.
TEST(MoveProblem, ChecksInOrderWithTheirSentences) {
    TempDir root("moveproblem");
    const fs::path r = root.path();
    makeFolder(r / "Users/me");
    makeFolder(r / "proj/.git");
    makeFile(r / "proj/src/main.c", 10);
    makeFolder(r / "proj/build");
    // A linked worktree has a .git file instead of a folder. It must count as a repository all the
    // same.
    writeText(r / "wt/.git", "gitdir: /proj/.git/worktrees/wt\n");
    makeFolder(r / "wt/out");
    makeFolder(r / "Apps/Foo.app/Contents/Resources");
    // A repository inside an app doesn't hold back the app itself, so /Apps/Foo.app has no
    // problem. The one inside lib.bundle below does hold back the folder around it, /code2.
    makeFolder(r / "Apps/Foo.app/Contents/vendor/.git");
    // Lies both in a repository and in a package. The repository sentence is expected, which fixes
    // the order of the two checks.
    makeFolder(r / "proj/Tool.app/Contents");
    makeFolder(r / "Pictures/Holiday.PhotosLibrary");
    makeFolder(r / "code/deep/node_modules/pkg/.git");
    makeFolder(r / "code2/lib.bundle/inner/.git");
    makeSymlink("/proj", r / "links/to-proj");
    makeFile(r / "plain/big.bin", 1 << 20);
    testing::makeEmptyFiles(r / "small", 1500);

    struct Case {
        std::string path;
        std::optional<std::string> expected;
    };
    // Some paths don't exist on purpose. /proj/gone is still refused because of the repository
    // above it, and other.PHOTOSLIBRARY for its extension alone, in any case. /links and the link
    // inside it pass, since a link to a repository is not followed.
    const std::vector<Case> cases{
        {"/Users", std::nullopt},
        {"/Users/me", std::nullopt},
        {"/proj/build", kInRepository},
        {"/proj/src/main.c", kInRepository},
        {"/proj/gone", kInRepository},
        {"/proj", kHoldsRepository},
        {"/wt/out", kInRepository},
        {"/wt", kHoldsRepository},
        {"/proj/Tool.app/Contents", kInRepository},
        {"/Apps/Foo.app/Contents/Resources", kInPackage},
        {"/Apps/Foo.app", std::nullopt},
        {"/Pictures/Holiday.PhotosLibrary", kAppLibrary},
        {"/Pictures/other.PHOTOSLIBRARY", kAppLibrary},
        {"/code", kHoldsRepository},
        {"/code2", kHoldsRepository},
        {"/links", std::nullopt},
        {"/links/to-proj", std::nullopt},
        {"/plain/big.bin", std::nullopt},
        {"/nothing/here", std::nullopt},
    };

    const int status = testing::runInChild([&] {
        // After this the fixture is the root, so a climb from any path ends inside it. The chdir
        // keeps the working folder from staying outside the new root. 77 tells the parent to skip.
        if (::chroot(r.c_str()) != 0 || ::chdir("/") != 0) return 77;
        std::ostringstream out;
        for (const auto& c : cases) {
            // An expectation that failed in the child would not reach the parent's test result, so
            // the answers are written out, one per line, with a dash for none.
            out << HandPickedCheck::problem(c.path, later()).value_or("-") << '\n';
        }
        // Under 2,000 entries the clock is never read, so a past deadline still gives a full answer.
        out << HandPickedCheck::problem("/small", past()).value_or("-") << '\n';
        const auto above = HandPickedCheck::repositoryAbove("/proj/src/main.c");
        out << (above ? above->string() : "-") << '\n';
        out << HandPickedCheck::repositoryAbove("/proj").value_or("-").string() << '\n';
        // Inside the child this is the fixture's top folder, so the parent finds the file at r /
        // "results".
        writeText("/results", out.str());
        return 0;
    });
    if (status == 77) GTEST_SKIP() << "needs the right to change the root folder";
    ASSERT_EQ(status, 0);

    // The lines carry no labels, so they must be read in the order in which the child wrote them.
    std::istringstream in(testing::readText(r / "results"));
    std::string line;
    for (const auto& c : cases) {
        std::getline(in, line);
        EXPECT_EQ(line, c.expected.value_or("-")) << c.path;
    }
    std::getline(in, line);
    EXPECT_EQ(line, "-") << "small folder, past deadline";
    std::getline(in, line);
    EXPECT_EQ(line, "/proj");
    std::getline(in, line);
    EXPECT_EQ(line, "-") << "the item itself is never tested";
}

TEST(ContainsRepository, WalksBelowWithoutLinksAndGivesUpAtTheDeadline) {
    TempDir root("contains");
    const fs::path r = root.path();
    makeFolder(r / "clean/a/b");
    makeFolder(r / "deep/a/b/c/.git");
    writeText(r / "worktree/x/.git", "gitdir: elsewhere\n");
    makeFolder(r / "linked/elsewhere");
    makeFolder(r / "target/.git");
    makeSymlink(r / "target", r / "linked/to-target");
    // The link leads nowhere, but an entry named .git is enough. The link named to-target above it
    // leads to a real repository and must not be followed.
    makeSymlink(r / "missing", r / "dangling/.git");
    // Past the 2,000 entries after which the clock is read, so the deadline can take effect here.
    testing::makeEmptyFiles(r / "big", 2100);

    EXPECT_EQ(HandPickedCheck::containsRepository(r / "clean", later()), false);
    EXPECT_EQ(HandPickedCheck::containsRepository(r / "deep", later()), true);
    EXPECT_EQ(HandPickedCheck::containsRepository(r / "worktree", later()), true);
    EXPECT_EQ(HandPickedCheck::containsRepository(r / "linked", later()), false);
    EXPECT_EQ(HandPickedCheck::containsRepository(r / "dangling", later()), true);
    EXPECT_EQ(HandPickedCheck::containsRepository(r / "big", later()), false);
    // Out of time means no answer, never false: the part not yet walked might hold a repository.
    // The small clean folder below is finished before the clock is looked at.
    EXPECT_EQ(HandPickedCheck::containsRepository(r / "big", past()), std::nullopt);
    EXPECT_EQ(HandPickedCheck::containsRepository(r / "clean", past()), false);
}

TEST(ContainsRepository, DoesNotEnterAnotherVolume) {
    TempDir root("contains-mount");
    const fs::path r = root.path();
    makeFolder(r / "vol");
    // A private mount namespace: the mount goes with the child, whatever happens.
    const int status = testing::runInChild([&] {
        // The new namespace alone isn't enough: where mounts are shared, the tmpfs would spread
        // back to the parent. Making every mount private first prevents that.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("none", (r / "vol").c_str(), "tmpfs", 0, nullptr) != 0)
            return 77;
        // Made after the mount, so this .git exists only on the mounted volume.
        makeFolder(r / "vol/.git");
        if (HandPickedCheck::containsRepository(r / "vol", later()) != true) return 1;  // asked about the volume itself
        // From above, the walk must stop at the volume and find nothing. The codes 1 and 2 tell
        // which of the two questions went wrong.
        return HandPickedCheck::containsRepository(r, later()) == false ? 0 : 2;
    });
    if (status == 77) GTEST_SKIP() << "needs the right to mount";
    EXPECT_EQ(status, 0);
}

TEST(ContainsRepository, AFolderItCantReadLeavesTheAnswerOpen) {
    TempDir root("contains-unreadable");
    makeFolder(root / "item/a/b");
    // Makes the listing of folder a fail with EACCES, and 0 lets every other step go on.
    // Permission bits wouldn't do, since root can read past them.
    platform::setWalkHook([](platform::WalkAct act, int, const std::string& name) {
        return act == platform::WalkAct::list && name == "a" ? EACCES : 0;
    });
    bool unreadable = false;
    const auto answer = HandPickedCheck::containsRepository(root / "item", later(), &unreadable);
    // Cleared straight after the call, or the hook would go on failing walks in later tests.
    platform::setWalkHook(nullptr);
    EXPECT_EQ(answer, std::nullopt) << "a folder it couldn't read was taken for empty";
    EXPECT_TRUE(unreadable);
}

// The parameter picks the kind of mount: true for a bind mount, false for a tmpfs.
class ContainsRepositoryMounted : public ::testing::TestWithParam<bool> {};

TEST_P(ContainsRepositoryMounted, AMountMadeAtAnyOpenIsNotPartOfTheItem) {
    if (!canMount()) GTEST_SKIP() << "mounting needs root: the mount cases run in CI, which runs as root";
    TempDir root("contains-mounted");
    WalkMountRound round;
    round.bind = GetParam();
    round.elsewhere = root / "elsewhere";
    round.prepare = [&] { makeFolder(root / "item/a/b"); };
    round.act = [&] {
        // Only true is wrong, as the item has no repository of its own. False and no answer are
        // both accepted, since a mount that appears during the walk may cut it short.
        if (HandPickedCheck::containsRepository(root / "item", later()) == true)
            throw std::runtime_error("the mounted folder's repository was taken for the item's");
        return true;
    };
    round.mustFail = false;
    // An empty string means that no round had anything to report.
    EXPECT_EQ(mountAtEachOpen(round), "");
}

INSTANTIATE_TEST_SUITE_P(Kinds, ContainsRepositoryMounted, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "bind" : "tmpfs"; });

}  // namespace
}  // namespace tesset
