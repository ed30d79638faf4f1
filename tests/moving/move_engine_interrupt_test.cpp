#include "core/foundation/fingerprint.h"
#include "core/records/provisional_receipt.h"
#include "core/records/trash_inspector.h"
#include "platform/file_operations.h"
#include "tests/moving/kill_fixture.h"
#include "tests/moving/move_engine_fixture.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fcntl.h>
#include <map>
#include <random>
#include <set>

using namespace tesset;
using namespace tesset::testing;
using Path = std::filesystem::path;

// A run killed half-way leaves every item it already moved findable as a waiting item.
TEST(MoveEngineInterrupt, KilledRunLeavesEveryMovedItemWaiting) {
    MoveFixture f;
    std::vector<CleanupItem> items;
    for (int i = 0; i < 200; ++i) items.push_back(MoveFixture::item(f.cacheFolder("cache" + std::to_string(i)), 100));
    const int killAt = 123;  // the move that never starts

    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(ready[0]);
        auto real = std::make_shared<FolderTrash>(f.trashFolder);
        int calls = 0;
        auto trash = std::make_shared<ScriptedTrash>([&](const Path& url) {
            if (++calls == killAt) {
                char byte = 1;
                (void)!::write(ready[1], &byte, 1);
                ::pause();  // the parent kills us here
            }
            return real->moveToTrash(url);
        });
        f.engine(trash).run(items, RunKind::scheduled, std::nullopt, true);
        ::_exit(3);
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));

    std::set<std::string> waiting;
    for (const auto& item : TrashInspector::waitingItems(f.log.receipts())) {
        EXPECT_EQ(item.state, TrashedItemState::waiting);
        EXPECT_TRUE(waiting.insert(item.outcome.originalPath).second) << "listed twice: " << item.outcome.originalPath;
    }
    std::set<std::string> moved;
    for (const auto& item : items)
        if (!std::filesystem::exists(*item.url)) moved.insert(item.url->string());
    EXPECT_EQ(moved.size(), static_cast<size_t>(killAt - 1));
    EXPECT_EQ(waiting, moved);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(f.trashFolder), {}), killAt - 1);
}

namespace {

namespace fs = std::filesystem;

std::chrono::microseconds timed(const std::function<void()>& body) {
    const auto start = std::chrono::steady_clock::now();
    body();
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
}

}  // namespace

// A run killed at random moments, with the Trash on the same file system and on another one:
// every item is at its place or named by the records, and putting back gives the home back.
TEST(MoveEngineInterrupt, RandomKillsLoseNothing) {
    ShmFolder shm;
    for (const bool across : {false, true}) {
        SCOPED_TRACE(across ? "across file systems" : "same file system");
        TempDir local("killtrash");
        if (across && (shm.path.empty() || sameDevice(shm.path, local.path()))) continue;
        const fs::path trash = across ? shm.path / "trash" : local / "trash";
        constexpr int itemCount = 8;

        // How long an uninterrupted run takes here, so the kills fall inside it.
        std::chrono::microseconds span{};
        {
            KillFixture k(trash, itemCount);
            span = timed([&] {
                KillFixture::killed([&] { k.engine(k.trash()).run(k.items, RunKind::scheduled, std::nullopt, false); },
                                    std::nullopt);
            });
            k.recoverAndCompare();
        }
        std::mt19937 random(across ? 22 : 23);
        for (int round = 0; round < 6; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            KillFixture k(trash, itemCount);
            const auto delay = std::chrono::microseconds(
                std::uniform_int_distribution<int64_t>(0, span.count())(random));
            KillFixture::killed([&] { k.engine(k.trash()).run(k.items, RunKind::scheduled, std::nullopt, false); },
                                delay);
            k.recoverAndCompare();
        }
    }
}

// Killed right before a copy across file systems lands and right after an item landed.
TEST(MoveEngineInterrupt, KillsAroundTheLandingLoseNothing) {
    ShmFolder shm;
    for (const bool across : {false, true}) {
        TempDir local("killtrash");
        if (across && (shm.path.empty() || sameDevice(shm.path, local.path()))) continue;
        const fs::path trash = across ? shm.path / "trash" : local / "trash";
        for (auto when : {KillingTrash::When::beforeLanding, KillingTrash::When::afterLanding}) {
            if (!across && when == KillingTrash::When::beforeLanding) continue;  // a rename has no copy
            SCOPED_TRACE(std::string(across ? "across, " : "same, ") +
                         (when == KillingTrash::When::beforeLanding ? "before landing" : "after landing"));
            KillFixture k(trash, 6);
            const int status = KillFixture::killed(
                [&] {
                    auto killing = std::make_shared<KillingTrash>(k.trash(), 4, when);
                    k.engine(killing).run(k.items, RunKind::scheduled, std::nullopt, false);
                },
                std::nullopt);
            ASSERT_TRUE(WIFSIGNALED(status));
            // Read before anything is settled: the item that landed counts as moved, the one whose
            // copy never landed as still at its place.
            std::set<std::string> moved;
            for (const auto& receipt : k.f.log.receipts())
                for (const auto& outcome : receipt.moved()) moved.insert(fs::path(outcome.originalPath).filename());
            const std::set<std::string> expected =
                when == KillingTrash::When::afterLanding
                    ? std::set<std::string>{"cache0", "cache1", "cache2", "cache3"}
                    : std::set<std::string>{"cache0", "cache1", "cache2"};
            EXPECT_EQ(moved, expected);
            k.recoverAndCompare();
        }
    }
}

// A put-back across file systems killed at random moments leaves no copy beside the original
// place once the next put-back has run.
TEST(MoveEngineInterrupt, KilledPutBackAcrossFileSystemsLosesNothing) {
    ShmFolder shm;
    TempDir local("killtrash");
    if (shm.path.empty() || sameDevice(shm.path, local.path())) GTEST_SKIP() << "/dev/shm is on the same file system";
    const fs::path trash = shm.path / "trash";
    std::mt19937 random(24);
    std::chrono::microseconds span{};
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        KillFixture k(trash, 6);
        const auto receipt = k.engine(k.trash()).run(k.items, RunKind::manual, std::nullopt, false);
        ASSERT_EQ(receipt.moved().size(), k.items.size());
        auto putBack = [&] { k.engine(k.trash()).restoreRun(receipt, std::nullopt); };
        if (round == 0) {
            span = timed([&] { KillFixture::killed(putBack, std::nullopt); });
        } else {
            KillFixture::killed(putBack, std::chrono::microseconds(
                                             std::uniform_int_distribution<int64_t>(0, span.count())(random)));
        }
        // The next put-back settles the killed one; items already back answer that something is there.
        const auto next = k.engine(k.trash());
        next.restoreRun(receipt, std::nullopt);
        EXPECT_EQ(snapshotOf(k.f.home), k.before);
        EXPECT_TRUE(fs::is_empty(trash));
        EXPECT_EQ(leftovers(k.f.home), std::vector<std::string>{});
        EXPECT_EQ(leftovers(k.f.support), std::vector<std::string>{});
    }
}

namespace {

// The original paths of the moved outcomes of every run the records show, as often as they show them.
std::multiset<std::string> movedInRecords(const ActionLog& log) {
    std::multiset<std::string> moved;
    for (const auto& receipt : log.receipts())
        for (const auto& outcome : receipt.moved()) moved.insert(outcome.originalPath);
    return moved;
}

std::multiset<std::string> pathsOf(const std::vector<CleanupItem>& items) {
    std::multiset<std::string> paths;
    for (const auto& item : items) paths.insert(item.url->string());
    return paths;
}

}  // namespace

// Killed at random moments from the last item's move to the end of the flush that makes the final
// receipt durable: the records read at once name each item once, and recovery from them alone gives
// the home back.
TEST(MoveEngineInterrupt, KillsAroundTheReceiptsFlushLoseNothing) {
    TempDir local("killtrash");
    constexpr int itemCount = 6;
    std::mt19937 random(25);
    std::chrono::microseconds tail{};
    for (int round = 0; round < 9; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        KillFixture k(local / "trash", itemCount);
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(ready[0]);
            auto signalling = std::make_shared<KillingTrash>(k.trash(), itemCount, KillingTrash::When::afterLanding,
                                                             [&] {
                                                                 char byte = 1;
                                                                 (void)!::write(ready[1], &byte, 1);
                                                             });
            k.engine(signalling).run(k.items, RunKind::scheduled, std::nullopt, false);
            ProvisionalReceipt::awaitDurable();
            ::_exit(0);
        }
        ::close(ready[1]);
        char byte = 0;
        ASSERT_EQ(::read(ready[0], &byte, 1), 1);
        ::close(ready[0]);
        const auto signalled = std::chrono::steady_clock::now();
        // The first round runs to its end, to learn how long the end of a run takes here.
        if (round > 0) {
            const auto delay = std::uniform_int_distribution<int64_t>(0, tail.count())(random);
            struct timespec wait = {0, static_cast<long>(delay) * 1000};
            ::nanosleep(&wait, nullptr);
            ::kill(pid, SIGKILL);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        if (round == 0) {
            ASSERT_TRUE(WIFEXITED(status));
            tail = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - signalled);
        }
        EXPECT_EQ(movedInRecords(k.f.log), pathsOf(k.items));
        k.recoverAndCompare();
    }
}

// A journal left beside its run's final receipt, as when the process died before the receipt was
// flushed and the journal removed: readers count each item once, whether the journal's writer still
// lives or not, and recovery keeps the receipt or, when a power cut emptied it, makes it again.
TEST(MoveEngineInterrupt, AJournalBesideItsReceiptCountsEachItemOnce) {
    for (const bool emptied : {false, true}) {
        SCOPED_TRACE(emptied ? "receipt emptied" : "receipt whole");
        TempDir local("killtrash");
        constexpr int itemCount = 5;
        KillFixture k(local / "trash", itemCount);
        const fs::path kept = local / "journal-copy";
        // The journal as it stands once the last item moved: every intent, no receipt yet.
        auto copying = std::make_shared<KillingTrash>(k.trash(), itemCount, KillingTrash::When::afterLanding, [&] {
            for (const auto& entry : fs::directory_iterator(k.f.support / "receipts"))
                if (entry.path().extension() == ".journal") fs::copy_file(entry.path(), kept);
        });
        const RunReceipt receipt = k.engine(copying).run(k.items, RunKind::scheduled, std::nullopt, false);
        ProvisionalReceipt::awaitDurable();
        ASSERT_EQ(receipt.moved().size(), static_cast<size_t>(itemCount));
        const fs::path receiptFile = k.f.support / "receipts" / (receipt.id + ".json");
        const fs::path journal = k.f.support / "receipts" / (receipt.id + ".journal");
        ASSERT_FALSE(fs::exists(journal));
        ASSERT_TRUE(fs::exists(kept));
        fs::copy_file(kept, journal);
        const std::string saved = readText(receiptFile);
        if (emptied) fs::resize_file(receiptFile, 0);

        for (const bool writerLives : {true, false}) {
            SCOPED_TRACE(writerLives ? "writer lives" : "writer ended");
            const int fd = ::open(journal.c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            if (writerLives) {
                ASSERT_EQ(::flock(fd, LOCK_EX), 0);
                ProvisionalReceipt::recoverEnded(k.f.log);  // leaves a journal whose writer is at work
                EXPECT_TRUE(fs::exists(journal));
            }
            EXPECT_EQ(movedInRecords(k.f.log), pathsOf(k.items));
            std::set<std::string> waiting;
            for (const auto& item : TrashInspector::waitingItems(k.f.log.receipts()))
                EXPECT_TRUE(waiting.insert(item.outcome.originalPath).second) << "listed twice";
            EXPECT_EQ(waiting.size(), static_cast<size_t>(itemCount));
            if (!emptied) {
                EXPECT_EQ(k.f.log.receipts(), std::vector<RunReceipt>{receipt});
            }
            ::close(fd);
        }

        ProvisionalReceipt::recoverEnded(k.f.log);
        EXPECT_FALSE(fs::exists(journal));
        if (!emptied) {
            EXPECT_EQ(readText(receiptFile), saved);
        }
        EXPECT_EQ(movedInRecords(k.f.log), pathsOf(k.items));
        k.recoverAndCompare();
    }
}

// A run killed right after its last item moved, once with a journal that outgrew its first room on
// disk and once with no room to be had (a file size limit): the records read at once name every
// item once, and recovery from them alone gives the home back.
TEST(MoveEngineInterrupt, KilledWithAGrownOrUnmappedJournalLosesNothing) {
    struct Case {
        const char* name;
        int items;
        rlim_t fileSizeLimit;
    };
    for (const Case c : {Case{"grown", 900, RLIM_INFINITY}, Case{"no room", 60, 128 * 1024}}) {
        SCOPED_TRACE(c.name);
        TempDir local("killtrash");
        KillFixture k(local / "trash", c.items);
        const int status = KillFixture::killed(
            [&] {
                ::signal(SIGXFSZ, SIG_IGN);
                const struct rlimit limit = {c.fileSizeLimit, c.fileSizeLimit};
                if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(2);
                auto killing = std::make_shared<KillingTrash>(k.trash(), c.items, KillingTrash::When::afterLanding);
                k.engine(killing).run(k.items, RunKind::scheduled, std::nullopt, false);
            },
            std::nullopt);
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(movedInRecords(k.f.log), pathsOf(k.items));
        k.recoverAndCompare();
    }
}
