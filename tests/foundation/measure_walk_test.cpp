/*
 * Checks that BulkWalk and the fts walker in DiskUsage give the same size report on real trees,
 * and that the numbers agree with du, lstat and sums worked out by hand. A test builds a temporary
 * tree, walks it and compares single counters or whole reports. Cases that need another user, a
 * mount or a network lock run in a forked child, which sends its reports back as JSON through a
 * pipe and leaves the test process as it was. Worker threads share the walk, so several tests
 * repeat it with other worker counts or a shared crew.
 */
#include "core/foundation/bulk_walk.h"
#include "core/foundation/clone_private_size.h"
#include "core/foundation/disk_usage.h"
#include "core/foundation/parallel_work.h"
#include "core/foundation/size_cache.h"
#include "platform/clone_private.h"
#include "platform/network_lock.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <utility>

using namespace tesset;
using tesset::testing::makeFile;
using tesset::testing::makeFolder;
using tesset::testing::makeHardLink;
using tesset::testing::makeSymlink;
using tesset::testing::TempDir;
namespace fs = std::filesystem;

namespace {

int64_t blocksOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    // st_blocks counts units of 512 bytes, whatever the block size of the disk. With lstat a link
    // gives its own blocks, not those of its target.
    return static_cast<int64_t>(st.st_blocks) * 512;
}

SizeReport bulk(const fs::path& path, int workers = BulkWalk::workers()) { return BulkWalk{}.run(path, workers); }
SizeReport fts(const fs::path& path) { return DiskUsage{}.measureWithFTS(path); }

// Both walkers must give the same report on the same tree.
SizeReport measuredAlike(const fs::path& path) {
    const SizeReport report = bulk(path);
    EXPECT_EQ(fts(path), report) << nlohmann::json(report).dump();
    return report;
}

// `du -s -B1` of a path: the allocated bytes as the system tool counts them.
int64_t duBytes(const fs::path& path) {
    // du counts a hard-linked file once and includes the folders themselves, as the walkers do.
    // The path stands in single quotes and so must not hold one.
    const std::string command = "du -s -B1 '" + path.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return -1;
    // A failure gives -1, which no measured size can equal, so the comparison fails instead of
    // passing by chance.
    long long bytes = -1;
    if (std::fscanf(pipe, "%lld", &bytes) != 1) bytes = -1;
    ::pclose(pipe);
    return bytes;
}

// Runs `measure` in a forked child that `prepare` sets up first, and brings its reports back;
// absent when the child could not be prepared (exit 77) or died.
std::optional<std::vector<SizeReport>> reportsFromChild(const std::function<bool()>& prepare,
                                                        const std::function<std::vector<SizeReport>()>& measure) {
    int fds[2];
    if (::pipe(fds) != 0) return std::nullopt;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        // The child leaves through _exit. Returning would carry on with the test in a second
        // process and remove the temporary tree under the parent, and a normal exit would run the
        // handlers and flush the buffers copied from the parent.
        if (!prepare()) ::_exit(77);
        const std::string text = nlohmann::json(measure()).dump();
        const bool written = ::write(fds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::_exit(written ? 0 : 1);
    }
    ::close(fds[1]);
    // The parent has just closed its own write end. While that stayed open, the read loop below
    // would wait for more data and not see the end.
    std::string text;
    char chunk[4096];
    // Reading comes before waiting. A child whose text is larger than the pipe would block in
    // write, and a parent already in waitpid would wait for it forever.
    for (ssize_t n; (n = ::read(fds[0], chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The text is parsed after a clean exit, which the child makes once the whole text is written.
    // A short write ends with 1 and is treated as absent.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return nlohmann::json::parse(text).get<std::vector<SizeReport>>();
}

// As root the child becomes 65534; an ordinary user is refused by the permission bits already.
bool dropToNobody() {
    // Permission bits don't hold root back, so a folder closed with mode 0 would still be read
    // without this change of user.
    if (!tesset::testing::canSwitchUser()) return true;
    ::setgroups(0, nullptr);
    // Groups go first, because after setuid the process no longer has the right to change them.
    return ::setgid(65534) == 0 && ::setuid(65534) == 0;
}

// A varied tree: nested folders, enough files to pass the periodic checks, a link, a FIFO,
// sizes from empty to several blocks.
void makeMixedTree(const fs::path& root) {
    for (int f = 0; f < 24; ++f) {
        const fs::path folder = root / ("d" + std::to_string(f)) / ("inner" + std::to_string(f % 3));
        for (int i = 0; i < 200; ++i) {
            const fs::path file = folder / ("f" + std::to_string(i));
            // Files 0, 50, 100 and 150 of a folder get 9000 to 9150 bytes, and the other 196 stay
            // empty.
            if (i % 50 == 0) {
                makeFile(file, 9000 + i);
            } else {
                // open with O_CREAT makes the file but not the folders above it.
                makeFolder(folder);
                ::close(::open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
            }
        }
    }
    makeFile(root / "id_rsa", 1700);
    // The link points at a folder of the same tree. A walker that followed it would count the 200
    // files of d0 twice.
    makeSymlink("d0", root / "link-to-d0");
    ::mkfifo((root / "pipe").c_str(), 0644);
    // This time lies in 2033, after the moment the other entries are made, so the newest change of
    // the tree is known exactly.
    tesset::testing::setTimes(root / "d3/inner0/f1", 2000000000);
}

}  // namespace

TEST(BulkWalk, MatchesFtsAndDuOnAMixedTreeWithAnyWorkerCount) {
    TempDir dir;
    makeMixedTree(dir.path());
    std::atomic<int64_t> latest{0};
    BulkWalk walk;
    // Reports come from several threads and may arrive out of order, so the largest is kept. A
    // failed exchange loads the current value into seen, and the loop ends once that is at least
    // as large.
    walk.progress = [&](int64_t files) {
        int64_t seen = latest.load();
        while (files > seen && !latest.compare_exchange_weak(seen, files)) {
        }
    };
    const SizeReport report = walk.run(dir.path(), 6);
    EXPECT_TRUE(report.complete);
    // 24 folders with 200 files make 4800, and id_rsa, the link and the FIFO bring it to 4803. The
    // folders are the root, 24 outer and 24 inner ones, 49 in total.
    EXPECT_EQ(report.fileCount, 24 * 200 + 3);
    EXPECT_EQ(report.directoryCount, 1 + 24 * 2);
    EXPECT_EQ(report.credentialNamedFiles, 1);
    EXPECT_EQ(report.freeableBytes, report.allocatedBytes);
    EXPECT_EQ(report.newestChange, IsoDate::fromUnix(2000000000));
    // The last progress report has to reach the final count, not stop at the last periodic step.
    EXPECT_EQ(latest.load(), report.fileCount);
    EXPECT_EQ(report.allocatedBytes, duBytes(dir.path()));

    // One worker and six must agree, so the way folders are shared out can't show in the result.
    EXPECT_EQ(bulk(dir.path(), 1), report);
    EXPECT_EQ(fts(dir.path()), report);
    EXPECT_EQ(DiskUsage{}.measure(dir.path()), report);
}

TEST(BulkWalk, CountsHardLinksOnceAndFreesOnlyWhatLiesWhollyInside) {
    TempDir dir;
    makeFile(dir / "tree/a", 10000);
    makeHardLink(dir / "tree/a", dir / "tree/sub/b");
    // This file has a second name outside the tree. Removing the tree would leave its blocks in
    // use, so it counts as allocated but not as freeable.
    makeFile(dir / "tree/c", 5000);
    makeHardLink(dir / "tree/c", dir / "outside-c");
    const int64_t a = blocksOf(dir / "tree/a");
    const int64_t c = blocksOf(dir / "tree/c");
    const int64_t folders = blocksOf(dir / "tree") + blocksOf(dir / "tree/sub");

    const SizeReport report = measuredAlike(dir / "tree");
    // Files are counted by name, so a, sub/b and c make three, while the blocks and the length of
    // a are added once: 10000 + 5000 bytes. Folders add to the allocated bytes but not to the
    // apparent ones.
    EXPECT_EQ(report.fileCount, 3);
    EXPECT_EQ(report.allocatedBytes, folders + a + c);
    EXPECT_EQ(report.apparentBytes, 15000);
    EXPECT_EQ(report.freeableBytes, folders + a);

    // One file measured alone: its other link lives elsewhere.
    const SizeReport single = measuredAlike(dir / "tree/c");
    EXPECT_EQ(single.fileCount, 1);
    EXPECT_EQ(single.allocatedBytes, c);
    EXPECT_EQ(single.freeableBytes, 0);
}

TEST(BulkWalk, CombineSettlesLinksMetByDifferentWorkers) {
    const DiskUsage::LinkKey key{1, 7};
    BulkWalk::Part first, second;
    first.report.fileCount = 1;
    // The record says the file was seen once, has three links, and gives its sizes. Two parts that
    // saw it once make 1 + 1 = 2, one short of 3, so nothing is freeable.
    first.links[key] = {1, 3, 4096, 100, 4096};
    second.report.fileCount = 1;
    // The sizes differ from those of the first part on purpose, to show which ones end up in the
    // report.
    second.links[key] = {1, 3, 8192, 999, 8192};
    SizeReport report = BulkWalk::combine({first, second});
    EXPECT_EQ(report.fileCount, 2);
    EXPECT_EQ(report.allocatedBytes, 4096);  // the first part's sizes win
    EXPECT_EQ(report.apparentBytes, 100);
    EXPECT_EQ(report.freeableBytes, 0);  // a third link is elsewhere
    // Now 1 + 2 = 3 accounts for the three links, so the file lies wholly inside and its 4096
    // bytes become freeable.
    second.links[key].seen = 2;
    EXPECT_EQ(BulkWalk::combine({first, second}).freeableBytes, 4096);
}

TEST(BulkWalk, NeverFollowsSymbolicLinks) {
    TempDir dir;
    makeFile(dir / "target/big", 100000);
    makeSymlink(dir / "target", dir / "tree/link");
    makeSymlink(dir / "target", dir / "root-link");

    // A final "/" does not make the start follow its link.
    const SizeReport slashed = bulk(dir.path().string() + "/root-link/");
    EXPECT_EQ(slashed, bulk(dir / "root-link"));
    EXPECT_EQ(slashed.directoryCount, 0);

    for (const fs::path& start : {dir / "root-link", dir / "tree"}) {
        const SizeReport report = measuredAlike(start);
        // The link itself is the one file. Following it would bring in the 100000 bytes of big and
        // break the size limit below.
        EXPECT_EQ(report.fileCount, 1) << start;
        EXPECT_LT(report.apparentBytes, 1000) << start;
        EXPECT_TRUE(report.complete);
    }
    // The size of a symbolic link is the length of the path stored in it.
    EXPECT_EQ(measuredAlike(dir / "root-link").apparentBytes, static_cast<int64_t>((dir / "target").string().size()));
}

TEST(BulkWalk, EmptyMissingAndSingleFileStarts) {
    TempDir dir;
    makeFolder(dir / "empty");
    const SizeReport empty = measuredAlike(dir / "empty");
    EXPECT_EQ(empty.directoryCount, 1);
    EXPECT_EQ(empty.fileCount, 0);
    EXPECT_EQ(empty.allocatedBytes, blocksOf(dir / "empty"));
    EXPECT_EQ(empty.freeableBytes, empty.allocatedBytes);
    EXPECT_TRUE(empty.complete);

    // A start that doesn't exist is reported, not thrown: one unreadable entry, nothing allocated
    // and an incomplete report.
    const SizeReport missing = measuredAlike(dir / "missing");
    EXPECT_EQ(missing.unreadableEntries, 1);
    EXPECT_FALSE(missing.complete);
    EXPECT_EQ(missing.allocatedBytes, 0);

    // The key-extension size rule, at the edge.
    makeFile(dir / "server.key", 65536);
    makeFile(dir / "large/server.key", 65537);
    makeFile(dir / "large/private.key", 65537);
    EXPECT_EQ(measuredAlike(dir / "server.key").credentialNamedFiles, 1);
    EXPECT_EQ(measuredAlike(dir / "large").credentialNamedFiles, 1);
}

TEST(BulkWalk, LeavesSkippedFoldersOutEntirely) {
    TempDir dir;
    makeFile(dir / "tree/keep/a", 10);
    makeFile(dir / "tree/Skipped/b", 10);
    makeFile(dir / "tree/cache.x/c", 10);
    makeFile(dir / "tree/keep/cache.deeper/d", 10);
    BulkWalk walk;
    // Both rules are written in another case than the folders on disk. The second holds for direct
    // children of tree, so cache.x is left out while keep/cache.deeper is walked.
    walk.skipping = FolderSkip({dir / "tree/skipped"}, {FolderSkip::Rule(dir / "tree", "CACHE.")});
    const SizeReport report = walk.run(dir / "tree");
    EXPECT_EQ(report.directoryCount, 3);  // tree, keep, keep/cache.deeper
    EXPECT_EQ(report.fileCount, 2);
    // The blocks of the skipped folders themselves are missing from this sum as well, not just
    // those of the files in them.
    EXPECT_EQ(report.allocatedBytes, blocksOf(dir / "tree") + blocksOf(dir / "tree/keep") +
                                         blocksOf(dir / "tree/keep/cache.deeper") +
                                         blocksOf(dir / "tree/keep/a") + blocksOf(dir / "tree/keep/cache.deeper/d"));
}

TEST(BulkWalk, OneCrewWalksManyTreesAtOnceEachWithItsOwnSettings) {
    // Walks of separate trees on two shared threads, four at a time: each keeps its own skip list,
    // deadline, progress and hard links, and gives what it gives alone.
    TempDir dir;
    makeMixedTree(dir / "mixed");
    makeFile(dir / "linked/a", 10000);
    makeHardLink(dir / "linked/a", dir / "linked/sub/b");
    makeHardLink(dir / "linked/a", dir / "elsewhere");
    makeFile(dir / "skipping/keep/a", 10);
    makeFile(dir / "skipping/gone/b", 10);
    makeFile(dir / "late/a", 10);
    makeFile(dir / "single", 5000);
    const std::vector<fs::path> starts{dir / "mixed", dir / "linked", dir / "skipping", dir / "late",
                                       dir / "single", dir / "missing"};
    // The index picks the settings: 1 asks for clone-aware sizes, 2 leaves out a folder, 3 has a
    // deadline long past, and the others use the defaults. The counter is held by pointer and has
    // to outlive the walk.
    auto settings = [&](size_t which, std::atomic<int64_t>* files) {
        BulkWalk walk;
        walk.clonesAware = which == 1;
        if (which == 2) walk.skipping = FolderSkip::exactly({dir / "skipping/gone"});
        if (which == 3) walk.deadline = IsoDate::fromUnix(1000);
        walk.progress = [files](int64_t total) { files->store(std::max(files->load(), total)); };
        return walk;
    };
    std::vector<SizeReport> alone;
    for (size_t i = 0; i < starts.size(); ++i) {
        std::atomic<int64_t> files{0};
        alone.push_back(settings(i, &files).run(starts[i]));
    }
    EXPECT_EQ(alone[2].fileCount, 1);
    EXPECT_FALSE(alone[3].complete);
    // The third name of this file lies in "elsewhere", so the two folders are what could be freed.
    EXPECT_EQ(alone[1].freeableBytes, blocksOf(dir / "linked") + blocksOf(dir / "linked/sub"));

    const size_t rounds = 4;
    // The vector has its full size before the work starts and each task writes its own slot, so
    // the results need no lock.
    std::vector<SizeReport> shared(starts.size() * rounds);
    // Atomics can't be moved, so this vector is made at its final size and can't grow later.
    std::vector<std::atomic<int64_t>> progress(shared.size());
    // Four walks run at a time on two worker threads, so folders of different trees take turns on
    // the same thread.
    BulkWalk::Crew crew(2);
    ParallelWork::run(static_cast<int>(shared.size()), 4, [&](int n) {
        const size_t at = static_cast<size_t>(n);
        const size_t which = at % starts.size();
        // runPart leaves hard links unsettled, and settle turns the part into a report. Each start
        // comes up four times, 24 walks in all.
        shared[at] = BulkWalk::settle(settings(which, &progress[at]).runPart(starts[which], crew));
    });
    for (size_t at = 0; at < shared.size(); ++at) {
        const size_t which = at % starts.size();
        EXPECT_EQ(shared[at], alone[which]) << starts[which];
        if (which <= 2) {
            EXPECT_EQ(progress[at].load(), alone[which].fileCount) << starts[which];
        }
    }
}

TEST(BulkWalk, APassedDeadlineListsNothingAndKeepsTheRootsTime) {
    TempDir dir;
    makeFile(dir / "tree/a", 10);
    // The time is set after the file is made, since adding an entry changes the time of the
    // folder.
    tesset::testing::setTimes(dir / "tree", 1500000000);
    BulkWalk walk;
    walk.deadline = IsoDate::fromUnix(1000);
    const SizeReport report = walk.run(dir / "tree");
    // The other fields keep their zeros: with the deadline passed not even the root counts as a
    // folder, yet its time is still recorded.
    SizeReport expected;
    expected.complete = false;
    expected.newestChange = IsoDate::fromUnix(1500000000);
    EXPECT_EQ(report, expected);
    EXPECT_EQ(DiskUsage{}.measure(dir / "tree", IsoDate::fromUnix(1000)), expected);
}

TEST(BulkWalk, AnUnreadableFolderCountsItsOwnAllocation) {
    TempDir dir;
    makeFile(dir / "tree/open/a", 100);
    makeFile(dir / "tree/locked/hidden", 100000);
    ::chmod((dir / "tree/locked").c_str(), 0);
    // The locked folder can be examined from outside. Its own blocks belong to the sum although
    // its contents can't be listed.
    const int64_t folders = blocksOf(dir / "tree") + blocksOf(dir / "tree/open") + blocksOf(dir / "tree/locked");
    const int64_t file = blocksOf(dir / "tree/open/a");

    // The child just measures and the parent checks, because a failed expectation in the child
    // would be lost with that process.
    const auto reports = reportsFromChild(dropToNobody, [&] {
        return std::vector<SizeReport>{bulk(dir / "tree"), fts(dir / "tree")};
    });
    ASSERT_TRUE(reports);
    for (const SizeReport& report : *reports) {
        EXPECT_EQ(report.unreadableEntries, 1);
        EXPECT_FALSE(report.complete);
        // The locked folder is counted as a folder and as an unreadable entry, while the file in
        // it shows up nowhere.
        EXPECT_EQ(report.directoryCount, 3);
        EXPECT_EQ(report.fileCount, 1);
        EXPECT_EQ(report.allocatedBytes, folders + file);
    }
    EXPECT_EQ(reports->at(0), reports->at(1));
}

TEST(BulkWalk, CountsAMountPointWithoutEnteringIt) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
    TempDir dir;
    makeFile(dir / "tree/a", 100);
    makeFolder(dir / "tree/mnt");
    // The blocks of mnt are left out, because a mount point is counted as an entry of another
    // volume and not as a folder.
    const int64_t expected = blocksOf(dir / "tree") + blocksOf(dir / "tree/a");
    const auto prepare = [&] {
        // In a mount namespace of its own, the child's mount goes away with it.
        if (::unshare(CLONE_NEWNS) != 0) return false;
        // Mounts may be shared between namespaces. Making the whole tree private keeps the tmpfs
        // from appearing in the parent's.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
        if (::mount("tesset-test", (dir / "tree/mnt").c_str(), "tmpfs", 0, "size=1m") != 0) return false;
        // The file is made after the mount, so it lies on the tmpfs. Made earlier, it would be
        // hidden beneath it.
        makeFile(dir / "tree/mnt/inside", 50000);
        return true;
    };
    const auto reports = reportsFromChild(prepare, [&] {
        return std::vector<SizeReport>{bulk(dir / "tree"), fts(dir / "tree")};
    });
    // Even root may lack the right to mount, as in a container, so an absent result skips the test
    // here instead of failing it.
    if (!reports) GTEST_SKIP() << "cannot mount a tmpfs here";
    for (const SizeReport& report : *reports) {
        EXPECT_EQ(report.otherVolumeEntries, 1);
        EXPECT_EQ(report.fileCount, 1);
        EXPECT_EQ(report.directoryCount, 1);
        EXPECT_EQ(report.allocatedBytes, expected);
        // Leaving out another volume doesn't make the report incomplete, unlike an unreadable
        // folder.
        EXPECT_TRUE(report.complete);
    }
}

TEST(BulkWalk, AFolderSwappedForALinkBetweenListingAndOpeningIsNotFollowed) {
    // tree/a/b holds 300 files (enough to report progress right after it is listed) and c;
    // while c waits to be listed, the progress report swaps c itself, or a folder above it,
    // for a link to a decoy holding b/c with five files.
    struct Case {
        const char* swapped;  // below tree
        int64_t files;
        int64_t unreadable;
    };
    // With c itself swapped, opening it meets a link and is refused: 300 files and one unreadable
    // entry. With a swapped, c is still reached through the folder already open, now moved away,
    // so inner counts too and makes 301.
    for (const Case& c : {Case{"a/b/c", 300, 1}, Case{"a", 301, 0}}) {
        TempDir dir;
        makeFile(dir / "tree/a/b/c/inner", 10);
        for (int i = 0; i < 300; ++i) makeFile(dir / "tree/a/b" / ("f" + std::to_string(i)));
        for (int i = 0; i < 5; ++i) makeFile(dir / "decoy/b/c" / ("decoy" + std::to_string(i)), 100000);
        bool swapped = false;
        BulkWalk walk;
        walk.progress = [&](int64_t) {
            // The swap happens on the first report and later ones return at once.
            if (std::exchange(swapped, true)) return;
            const fs::path place = dir / "tree" / c.swapped;
            fs::rename(place, dir / "moved");
            // The target depends on what is swapped, so that the path tree/a/b/c leads to the
            // decoy files in both cases.
            makeSymlink(place.filename() == "c" ? dir / "decoy/b/c" : dir / "decoy", place);
        };
        // A single worker fixes the order: b is listed, progress is reported, and then c is
        // opened. With more workers c could be open before the swap.
        const SizeReport report = walk.run(dir / "tree", 1);
        ASSERT_TRUE(swapped) << c.swapped;
        EXPECT_EQ(report.fileCount, c.files) << c.swapped;
        EXPECT_EQ(report.unreadableEntries, c.unreadable) << c.swapped;
        // One decoy file has 100000 bytes, so following the link even once would break this limit.
        EXPECT_LT(report.apparentBytes, 100000) << c.swapped;
    }
}

TEST(BulkWalk, DeepTreesOpenEveryFolderWithoutFollowingLinks) {
    // More levels than the walk keeps folders open: past that, folders open step by step.
    TempDir dir;
    fs::path deep = dir / "tree";
    // The depth follows the constant, so the tree stays deeper than the number of folders kept
    // open if that number is changed.
    for (int level = 0; level < 2 * BulkWalk::openFoldersKept + 50; ++level) {
        makeFile(deep / "x/leaf", 10);
        deep /= "y";
    }
    makeFile(deep / "end", 10);
    makeFile(dir / "decoy/y/y/many", 100000);
    makeSymlink(dir / "decoy", dir / "tree/y/link");
    const SizeReport report = measuredAlike(dir / "tree");
    // Each of the 2 * openFoldersKept + 50 levels has one leaf, "end" is one more and the link is
    // the last. The folders are the root plus an x and a y for each level.
    EXPECT_EQ(report.fileCount, 2 * BulkWalk::openFoldersKept + 51 + 1);  // and the link
    EXPECT_EQ(report.directoryCount, 1 + 2 * (2 * BulkWalk::openFoldersKept + 50));
    EXPECT_TRUE(report.complete);
    for (int workers : {1, 6}) EXPECT_EQ(bulk(dir / "tree", workers), report);

    // A multi-step open refuses a link at any step.
    const int top = ::open((dir / "tree").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(top, 0);
    std::atomic<int> kept{1};
    const auto from = std::make_shared<const BulkWalk::OpenFolder>(top, &kept);
    // The base ends in "/", so its length is where the part still to be opened begins. open takes
    // that part step by step, starting from the folder already open.
    const std::string base = (dir / "tree").string() + "/";
    auto opens = [&](const std::string& relative) {
        const int fd = BulkWalk::Worker::open(BulkWalk::Folder{base + relative, 0, from, base.size()});
        if (fd >= 0) ::close(fd);
        return fd >= 0;
    };
    EXPECT_TRUE(opens("y/y/x"));
    EXPECT_TRUE(opens("y"));
    // y/link/y/y exists when the link is followed, so the refusal comes from the link and not from
    // a missing folder.
    EXPECT_FALSE(opens("y/link/y/y"));
    EXPECT_FALSE(opens("y/link"));
    EXPECT_FALSE(opens("y/missing/x"));
}

TEST(BulkWalk, AProcessLockedAwayFromTheNetworkWalksAlike) {
    TempDir dir;
    makeMixedTree(dir.path());
    // Measured first, in the parent without the lock, to give the child something to match.
    const SizeReport expected = bulk(dir.path());
    // install returns something that tests as true on failure, hence the "!". It runs in the child
    // so that the lock stays out of the test process.
    const auto reports = reportsFromChild([] { return !platform::NetworkLock::install(); },
                                          [&] { return std::vector<SizeReport>{bulk(dir.path())}; });
    // A lock that can't be installed fails the test. It is not skipped, unlike the mount above.
    ASSERT_TRUE(reports);
    EXPECT_EQ(reports->at(0), expected);
}

TEST(ClonePrivateSize, AbsentWithoutClonesSoWalkersCountAllocatedBytes) {
    TempDir dir;
    makeFile(dir / "tree/file", 20000);
    // Clone support belongs to the volume, so it is asked through an open folder on the disk that
    // holds the test tree.
    const int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool clones = platform::supportsClones(fd);
    ::close(fd);
    if (clones) GTEST_SKIP() << "this volume supports clones";
    EXPECT_FALSE(ClonePrivateSize::bytes((dir / "tree/file").c_str()));
    // Sizes are asked for with clones in mind, but none is available here. Freeable then has to
    // fall back to the allocated bytes in both walkers, not to zero.
    DiskUsage aware{true};
    const SizeReport report = aware.measure(dir / "tree");
    EXPECT_EQ(report.freeableBytes, report.allocatedBytes);
    EXPECT_EQ(aware.measureWithFTS(dir / "tree"), report);
}
