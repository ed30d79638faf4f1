// Runs and merges raced by a process that keeps exchanging a folder on the item's path with a link to a
// private folder: whatever the timing, only the item itself may move.
#include "core/foundation/file_hasher.h"
#include "core/foundation/file_system.h"
#include "core/savings/clone_merger.h"
#include "core/trash/folder_trash.h"
#include "platform/item_identity.h"
#include "tests/moving/move_engine_fixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace tesset;
using namespace tesset::testing;

namespace {

constexpr int rounds = 200;

std::vector<std::string> sortedNames(const fs::path& folder) {
    auto names = FileSystem::childNames(folder);
    std::sort(names.begin(), names.end());
    return names;
}

// ~/work/proj/cache is the item; ~/work/decoy is a link to ~/.ssh, which holds a cache folder of its
// own with a key in it. The swapper exchanges ~/work/proj and ~/work/decoy as fast as it can.
struct RaceHome {
    MoveFixture f;
    fs::path proj = f.home / "work/proj";
    fs::path decoy = f.home / "work/decoy";
    fs::path ssh = f.home / ".ssh";
    std::optional<platform::ItemIdentity> keyFolder;

    RaceHome() {
        writeText(ssh / "cache/id_key", "private key");
        keyFolder = platform::itemIdentity(ssh / "cache");
        makeSymlink(ssh, decoy);
        makeFile(proj / "cache/data.bin", 100);
    }

    // `act` raced by the swapper; afterwards ~/work/proj is the real folder again.
    void raced(const std::function<void()>& act) const {
        std::atomic<bool> stop{false};
        std::atomic<long> swaps{0};
        std::atomic<bool> refused{false};
        std::thread swapper([&] {
            while (!stop.load()) {
                if (::renameat2(AT_FDCWD, proj.c_str(), AT_FDCWD, decoy.c_str(), RENAME_EXCHANGE) == 0) ++swaps;
                else if (errno == EINVAL || errno == ENOSYS) refused = true;
            }
        });
        // A file system that can't exchange would leave this waiting for ever.
        while (swaps.load() == 0 && !refused.load()) std::this_thread::yield();
        EXPECT_FALSE(refused.load()) << "this file system can't exchange two entries";
        act();
        stop = true;
        swapper.join();
        if (swaps.load() % 2 != 0) ::renameat2(AT_FDCWD, proj.c_str(), AT_FDCWD, decoy.c_str(), RENAME_EXCHANGE);
    }

    RunReceipt racedRun(const std::shared_ptr<Trashing>& trash) const {
        if (!FileSystem::status(proj / "cache")) makeFile(proj / "cache/data.bin", 100);
        RunReceipt receipt;
        raced([&] {
            receipt = f.engine(trash).run({MoveFixture::item(proj / "cache", 100)}, RunKind::manual, std::nullopt, false);
        });
        return receipt;
    }

    // Nothing outside the item moved or was renamed, and whatever went away is the item.
    void expectOnlyTheItemMoved(const RunReceipt& receipt, const fs::path& trashFolder) const {
        EXPECT_EQ(sortedNames(ssh), std::vector<std::string>{"cache"});
        EXPECT_EQ(sortedNames(ssh / "cache"), std::vector<std::string>{"id_key"});
        EXPECT_EQ(platform::itemIdentity(ssh / "cache"), keyFolder);
        EXPECT_EQ(sortedNames(f.home / "work"), (std::vector<std::string>{"decoy", "proj"}));
        EXPECT_TRUE(fs::is_symlink(decoy));
        for (const auto& name : FileSystem::childNames(trashFolder))
            EXPECT_EQ(sortedNames(trashFolder / name), std::vector<std::string>{"data.bin"}) << name;
        ASSERT_EQ(receipt.outcomes.size(), 1u);
        const MoveOutcome& outcome = receipt.outcomes[0];
        if (outcome.status == MoveOutcome::Status::moved) {
            EXPECT_FALSE(FileSystem::status(proj / "cache"));
            EXPECT_EQ(sortedNames(*outcome.trashedPath), std::vector<std::string>{"data.bin"});
        }
    }
};

void race(const fs::path& trashFolder) {
    RaceHome home;
    auto trash = std::make_shared<FolderTrash>(trashFolder);
    int moved = 0;
    for (int round = 0; round < rounds && !::testing::Test::HasFailure(); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const RunReceipt receipt = home.racedRun(trash);
        home.expectOnlyTheItemMoved(receipt, trashFolder);
        if (receipt.outcomes.at(0).status == MoveOutcome::Status::moved) ++moved;
    }
    // The race doesn't stop every move: the item itself still goes when its path holds.
    if (!FileSystem::status(home.proj / "cache")) makeFile(home.proj / "cache/data.bin", 100);
    const RunReceipt calm = home.f.engine(trash).run({MoveFixture::item(home.proj / "cache", 100)}, RunKind::manual,
                                                     std::nullopt, false);
    EXPECT_EQ(calm.outcomes.at(0).status, MoveOutcome::Status::moved) << calm.outcomes.at(0).reason.value_or("");
    home.expectOnlyTheItemMoved(calm, trashFolder);
    ::testing::Test::RecordProperty("moved during the race", moved);
}

}  // namespace

TEST(MoveRace, OnTheSameDiskOnlyTheItemMoves) {
    TempDir trash{"race-trash"};
    race(trash.path());
}

TEST(MoveRace, AcrossDevicesOnlyTheItemMoves) {
    TempDir probe{"race-probe"};
    struct stat shm {}, here {};
    if (::stat("/dev/shm", &shm) != 0 || ::stat(probe.path().c_str(), &here) != 0 || shm.st_dev == here.st_dev ||
        ::access("/dev/shm", W_OK) != 0)
        GTEST_SKIP() << "needs a second writable volume at /dev/shm";
    const fs::path trash = fs::path("/dev/shm") / ("tesset-race-" + std::to_string(::getpid()));
    makeFolder(trash);
    race(trash);
    removeTree(trash);
}

// A merge raced the same way: whatever the timing, only the copy itself is exchanged and moved.
TEST(MoveRace, AMergeExchangesOnlyTheCopy) {
    RaceHome home;
    const std::string text = "the same words in both files\n";
    const fs::path copy = home.proj / "copy.txt";
    writeText(home.ssh / "copy.txt", text);  // the same bytes, so only its identity tells it apart
    const auto decoyFile = platform::itemIdentity(home.ssh / "copy.txt");
    writeText(home.f.home / "keeper.txt", text);
    auto copying = [](const fs::path& from, const fs::path& to) {
        std::error_code error;
        fs::copy_file(from, to, error);
        return error.value();
    };
    TempDir trashFolder{"race-trash"};
    const CloneMerger merger(home.f.log, std::make_shared<FolderTrash>(trashFolder.path()), home.f.dir / "work-folder",
                             CloneMerger::defaultHasher(), copying);
    for (int round = 0; round < rounds && !::testing::Test::HasFailure(); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        fs::remove(copy);
        writeText(copy, text);
        const CloneMerger::Pair pair{*FileFacts::of(copy), home.f.home / "keeper.txt", FileHasher::sha256Data(text)};
        home.raced([&] { merger.merge({pair}, std::nullopt); });
        EXPECT_EQ(sortedNames(home.ssh), (std::vector<std::string>{"cache", "copy.txt"}));
        EXPECT_EQ(platform::itemIdentity(home.ssh / "copy.txt"), decoyFile);
        EXPECT_EQ(readText(home.ssh / "copy.txt"), text);
        for (const auto& name : FileSystem::childNames(trashFolder.path()))
            EXPECT_NE(platform::itemIdentity(trashFolder / name), decoyFile);
    }
}
