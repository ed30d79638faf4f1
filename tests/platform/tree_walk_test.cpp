// The one walk and its visitors (removal, copy, move across devices, digest, loosening): a fault at
// any open or listing ends in a failure that names it, never in a tree walked as empty, and a mount
// made at any open is never entered.
#include "platform/content_digest.h"
#include "platform/file_descriptor.h"
#include "platform/file_flags.h"
#include "platform/file_operations.h"
#include "platform/tree_walk.h"
#include "tests/support/private_mounts.h"
#include "tests/support/temp_dir.h"
#include "tests/support/walk_mounts.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace tesset;
using namespace tesset::testing;

namespace {

// A tree of files, folders and a link leading out of it, beside the folder the link leads to.
struct WalkedTree {
    // Declared first because the paths below are built from it, and members are initialized in the
    // order they are declared.
    TempDir dir{"walk"};
    fs::path top = dir / "top";
    fs::path elsewhere = dir / "elsewhere";
    fs::path copy = dir / "copy";
    // Set only where /dev/shm is writable and a different device from the temp folder. Without it
    // a move across devices can't be tried.
    std::optional<fs::path> otherDisk;

    WalkedTree() {
        struct stat shm {}, here {};
        if (::stat("/dev/shm", &shm) == 0 && ::stat(dir.path().c_str(), &here) == 0 && shm.st_dev != here.st_dev &&
            ::access("/dev/shm", W_OK) == 0)
            otherDisk = fs::path("/dev/shm") / ("tesset-walk-" + std::to_string(::getpid()));
        // The process id in the name above keeps test processes that run at the same time out of
        // each other's copy.
        make();
    }
    ~WalkedTree() {
        // This copy lies on the other device, outside dir, so it needs a removal of its own.
        if (otherDisk) removeTree(*otherDisk);
    }

    // Called before every round, not just once: a removal or a move uses the tree up, and a failed
    // one may leave it half done. The targets are cleared as well, so that nothing left by one
    // round is met by the next.
    void make() const {
        removeTree(top);
        removeTree(copy);
        if (otherDisk) removeTree(*otherDisk);
        writeText(top / "a.txt", "alpha");
        writeText(top / "sub/b.txt", "beta");
        writeText(top / "sub/deep/c.txt", "gamma");
        makeFolder(top / "empty");
        makeSymlink(elsewhere, top / "sub/out");
        writeText(elsewhere / "keep.txt", "kept");
    }
};

// One visitor of the walk, run on the tree: whether it reported its work whole, and the errno it gave.
struct Visitor {
    std::string name;
    std::function<bool(const WalkedTree&, int& error)> run;
    bool reports = true;  // loosening tells nothing
};

// Brings the operations that throw into the visitors' form. Only a FileOperationError becomes
// false with its code; another exception passes through and fails the test. On success error keeps
// the value it had.
bool operationWhole(const std::function<void()>& operation, int& error) {
    try {
        operation();
        return true;
    } catch (const platform::FileOperationError& failure) {
        error = failure.code();
        return false;
    }
}

std::vector<Visitor> visitors() {
    return {
        {"removal", [](const WalkedTree& t, int& error) { return operationWhole([&] { platform::FileOperations::removeTree(t.top); }, error); }},
        {"copy", [](const WalkedTree& t, int& error) { return operationWhole([&] { platform::FileOperations::copy(t.top, t.copy); }, error); }},
        {"move across devices",
         [](const WalkedTree& t, int& error) {
             // Nothing ran, so error stays untouched. The callers must tell this from a real
             // failure: the fault test sees that no step was counted, the mount test leaves this
             // visitor out beforehand.
             if (!t.otherDisk) return false;
             return operationWhole([&] { platform::FileOperations::move(t.top, *t.otherDisk); }, error);
         }},
        {"digest",
         [](const WalkedTree& t, int& error) {
             const platform::FileDescriptor folder(::open(t.dir.path().c_str(), O_RDONLY | O_DIRECTORY));
             const bool read = platform::contentDigest(folder.get(), "top").has_value();
             // Taken right after the digest, before another call can overwrite errno. It means
             // something only when read is false.
             error = errno;
             return read;
         }},
        {"loosening",
         [](const WalkedTree& t, int&) {
             const platform::FileDescriptor folder(::open(t.dir.path().c_str(), O_RDONLY | O_DIRECTORY));
             platform::loosenTreeIn(folder.get(), "top");
             return true;
         },
         false},
    };
}

// Every open and every listing of the walk, one at a time, failing with each errno the machine gives.
TEST(TreeWalk, AFaultAtAnyStepIsReportedNeverWalkedPast) {
    WalkedTree t;
    for (const auto& visitor : visitors()) {
        if (!visitor.reports) continue;
        for (const int injected : {EIO, ENOSPC, EMFILE, ENOMEM, EACCES}) {
            for (const auto step : {platform::WalkAct::open, platform::WalkAct::list}) {
                // The loop has no bound of its own, since the number of steps differs by visitor.
                // If a visitor lists three folders, k = 1, 2 and 3 each fail one listing; at k = 4
                // the count ends at 3 and the loop stops.
                for (int k = 1;; ++k) {
                    t.make();
                    int seen = 0;
                    platform::setWalkHook([&](platform::WalkAct act, int, const std::string&) {
                        // The count goes up only for the kind of step under test. Just the kth one
                        // fails and those after it succeed, so a visitor that went on past the
                        // fault would finish and be caught reporting whole.
                        return act == step && ++seen == k ? injected : 0;
                    });
                    int error = 0;
                    const bool whole = visitor.run(t, error);
                    // The hook holds references to seen and k, so it has to go before they do.
                    platform::setWalkHook(nullptr);
                    // The fault was never reached, so every step of this kind has had its turn and
                    // the result of this clean run isn't judged. A move without another device
                    // leaves here at k = 1 with seen at 0.
                    if (seen < k) break;
                    const std::string at = visitor.name + ", " + std::strerror(injected) + " at " +
                                           (step == platform::WalkAct::open ? "open " : "listing ") + std::to_string(k);
                    EXPECT_FALSE(whole) << at << ": reported whole";
                    EXPECT_EQ(error, injected) << at;
                    // A removal goes deepest first: the top stays until all below it is gone.
                    if (visitor.name == "removal") {
                        EXPECT_TRUE(fs::exists(t.top)) << at;
                    }
                    EXPECT_TRUE(fs::exists(t.elsewhere / "keep.txt")) << at << ": the link was followed";
                }
            }
        }
    }
    EXPECT_FALSE(t.otherDisk && fs::exists(*t.otherDisk)) << "a failed move left its copy";
}

TEST(TreeWalk, AFolderThatCantBeListedIsTheProblemNotAnEmptyFolder) {
    WalkedTree t;
    platform::TreeWalk walk;
    std::vector<std::string> reached, unreadable;
    walk.before = [&](const platform::WalkEntry& entry) {
        reached.push_back(entry.relative);
        return platform::WalkStep::enter;
    };
    // Returning skip takes the fault as dealt with: the walk leaves this folder and goes on with
    // the rest.
    walk.problem = [&](const platform::WalkProblem& problem) {
        unreadable.push_back(problem.relative + ": " + std::strerror(problem.error));
        return platform::WalkStep::skip;
    };
    platform::setWalkHook([](platform::WalkAct act, int, const std::string& name) {
        return act == platform::WalkAct::list && name == "sub" ? EACCES : 0;
    });
    const platform::FileDescriptor folder(::open(t.dir.path().c_str(), O_RDONLY | O_DIRECTORY));
    const auto result = walk.run(folder.get(), "top");
    platform::setWalkHook(nullptr);
    // A problem the handler has answered doesn't count against the result, so a visitor that must
    // not miss anything has to keep track itself.
    EXPECT_TRUE(result.whole()) << "the visitor chose to go on";
    EXPECT_EQ(unreadable, std::vector<std::string>{"sub: " + std::string(std::strerror(EACCES))});
    // The folder is handed to before ahead of its listing, so it is reached although its contents
    // are not.
    EXPECT_TRUE(std::find(reached.begin(), reached.end(), "sub") != reached.end());
    EXPECT_TRUE(std::find(reached.begin(), reached.end(), "sub/b.txt") == reached.end());
    // Without a handler the walk ends there and says where.
    walk.problem = nullptr;
    platform::setWalkHook([](platform::WalkAct act, int, const std::string& name) {
        return act == platform::WalkAct::list && name == "sub" ? EIO : 0;
    });
    // The same walk object runs again, this time with EIO in place of EACCES, so the error checked
    // below can't be one left over from the first run.
    const auto ended = walk.run(folder.get(), "top");
    platform::setWalkHook(nullptr);
    EXPECT_EQ(ended.end, platform::WalkResult::End::trouble);
    EXPECT_EQ(ended.error, EIO);
    EXPECT_EQ(ended.at, "sub");
}

// The parameter chooses what gets mounted: true for a bind mount, false for a tmpfs. A skip in
// SetUp keeps the test body from running at all.
class MountAtEachOpen : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (!canMount()) GTEST_SKIP() << "mounting needs root: the mount cases run in CI, which runs as root";
    }
};

TEST_P(MountAtEachOpen, NothingOfTheMountedFolderIsRemovedCopiedDigestedOrChanged) {
    WalkedTree t;
    for (const auto& visitor : visitors()) {
        // Its visitor would return false without having run, and that would pass for the failure
        // the round asks for.
        if (visitor.name == "move across devices" && !t.otherDisk) continue;
        WalkMountRound round;
        round.bind = GetParam();
        round.elsewhere = t.elsewhere;
        round.prepare = [&] { t.make(); };
        round.act = [&] {
            int error = 0;
            return visitor.run(t, error);
        };
        // A visitor that reports has to fail once a mount gets in its way; loosening has no result
        // to judge, so only what it did to the files counts.
        round.mustFail = visitor.reports;
        EXPECT_EQ(mountAtEachOpen(round), "") << visitor.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, MountAtEachOpen, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "bind" : "tmpfs"; });

}  // namespace
