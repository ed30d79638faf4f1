// Records of moves and removals while a place can't be looked at: a Trash on a drive that isn't
// attached, or in a folder that may not be entered, is never taken for an empty one. What a killed
// run, a failed check or an emptying left stays recorded until it can be settled.
#include "core/foundation/file_hasher.h"
#include "core/foundation/file_system.h"
#include "core/foundation/json_io.h"
#include "core/records/provisional_receipt.h"
#include "core/records/removal_journal.h"
#include "core/emptying/trash_emptier.h"
#include "core/records/trash_inspector.h"
#include "platform/look.h"
#include "tests/moving/kill_fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <linux/fs.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace tesset;
using namespace tesset::testing;

namespace {

// Runs `body` in a child for which `folder` holds nothing: a small empty file system mounted over
// it in a mount namespace of the child's own. What the child finds wrong comes back as the answer;
// none when all went well.
std::optional<std::string> inChildOver(const fs::path& folder, const char* options,
                                       const std::function<std::optional<std::string>()>& body) {
    int report[2];
    if (::pipe(report) != 0) return "no pipe";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(report[0]);
        std::optional<std::string> wrong;
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tesset-test", folder.c_str(), "tmpfs", 0, options) != 0) {
            wrong = std::string("skip: can't mount a file system here: ") + std::strerror(errno);
        } else {
            try {
                wrong = body();
            } catch (const std::exception& error) {
                wrong = error.what();
            }
        }
        if (wrong) (void)!::write(report[1], wrong->data(), wrong->size());
        ::_exit(wrong ? 1 : 0);
    }
    ::close(report[1]);
    std::string said;
    char buffer[512];
    for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<std::size_t>(n));
    ::close(report[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::nullopt;
    return said.empty() ? "the child ended with status " + std::to_string(status) : said;
}

// Runs `body` while `volume` can't be reached, as when its drive isn't attached (as root) or the
// folder may not be entered (mode 000, as anyone else). Answers why it couldn't, when it couldn't.
std::optional<std::string> whileUnreachable(const fs::path& volume, const std::function<void()>& body) {
    if (::geteuid() == 0) {
        auto wrong = inChildOver(volume, "size=1m", [&]() -> std::optional<std::string> {
            body();
            return std::nullopt;
        });
        return wrong;
    }
    ::chmod(volume.c_str(), 0);
    body();
    ::chmod(volume.c_str(), 0700);
    return std::nullopt;
}

fs::path journalIn(const fs::path& support) {
    for (const auto& name : FileSystem::childNames(support / "receipts"))
        if (name.ends_with(".journal")) return support / "receipts" / name;
    return {};
}

int receiptFiles(const fs::path& support) {
    int count = 0;
    for (const auto& name : FileSystem::childNames(support / "receipts")) count += name.ends_with(".json");
    return count;
}

std::multiset<std::string> movedInRecords(const ActionLog& log) {
    std::multiset<std::string> moved;
    for (const auto& receipt : log.receipts())
        for (const auto& outcome : receipt.moved()) moved.insert(fs::path(outcome.originalPath).filename());
    return moved;
}

// The first intent a journal records: where its item was to go, and the token of its temporaries.
std::pair<fs::path, std::string> firstIntent(const fs::path& journal) {
    std::istringstream lines(readText(journal));
    for (std::string line; std::getline(lines, line);) {
        const auto parsed = JsonIO::decode(line);
        if (parsed && parsed->contains("intent"))
            return {parsed->at("intent").at("outcome").at("trashedPath").get<std::string>(),
                    parsed->at("intent").at("token").get<std::string>()};
    }
    return {};
}

// Makes a file refuse to be removed (or lets it go again): immutable as root, its folder read-only
// otherwise. False when this file system can't.
bool refuse(const fs::path& file, bool on) {
    if (::geteuid() != 0) return ::chmod(file.parent_path().c_str(), on ? 0500 : 0700) == 0;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    int flags = 0;
    bool done = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    if (fd >= 0) ::close(fd);
    return done;
}

// An emptier of the fixture's records for a Trash folder of its own.
TrashEmptier emptierOf(const MoveFixture& f, const fs::path& trash) {
    TrashEmptier emptier;
    emptier.log = f.log;
    emptier.trashFolder = [trash](const fs::path&) { return std::optional<fs::path>(trash); };
    emptier.hasher = [](const fs::path& url) { return FileHasher::sha256(url); };
    emptier.remove = TrashEmptier::removeForGood;
    emptier.openErrorOf = TrashEmptier::openError;
    emptier.fullDiskAccess = [] { return std::optional<bool>(); };
    return emptier;
}

// An emptying of the fixture's one moved folder (in `trash`) stopped part-way: set aside, half
// removed, its record left for the finisher. Returns the waiting item it was.
WaitingItem stoppedRemoval(const MoveFixture& f, const fs::path& trash) {
    makeFile(f.home / "work" / "cache" / "a" / "data.bin", 100);
    makeFile(f.home / "work" / "cache" / "b" / "data.bin", 100);
    f.engine(std::make_shared<FolderTrash>(trash))
        .run({MoveFixture::item(f.home / "work" / "cache", 200)}, RunKind::manual, std::nullopt, false);
    ProvisionalReceipt::awaitDurable();
    const auto items = TrashInspector::waitingItems(f.log.receipts());
    EXPECT_EQ(items.size(), 1u);
    TrashEmptier emptier = emptierOf(f, trash);
    // Stops as a file inside that refuses to go makes it stop: set aside, half removed.
    emptier.remove = [](platform::OpenedItem& item, const std::string& removing) {
        item.rename(item.folder(), removing, item.shownAs().parent_path() / removing);
        fs::remove_all(item.shownAs() / "a");
        throw platform::FileOperationError("Couldn't remove it.", EIO);
    };
    const auto result = emptier.empty(items).at(0);
    EXPECT_EQ(result.reason, "Part of it is already gone; Mivane removes the rest at its next check. Couldn't remove it.");
    return items.at(0);
}

// A run of the fixture's one item across file systems, killed before its copy landed: the run's
// journal, where the item was to go, and the temporaries of that move.
struct KilledMove {
    fs::path journal;
    fs::path destination;
    platform::FileOperations::Temporaries temps;
};
KilledMove killedBeforeLanding(KillFixture& k) {
    KillFixture::killed(
        [&] {
            auto killing = std::make_shared<KillingTrash>(k.trash(), 1, KillingTrash::When::beforeLanding);
            k.engine(killing).run(k.items, RunKind::scheduled, std::nullopt, false);
        },
        std::nullopt);
    const fs::path journal = journalIn(k.f.support);
    if (journal.empty()) return {};
    const auto [destination, token] = firstIntent(journal);
    return {journal, destination, platform::FileOperations::temporaries(*k.items[0].url, destination, token)};
}

// After a finisher that couldn't look: the remnant and its record stay, and no emptied line is
// written; the next finisher that can look removes the rest and logs it emptied.
void expectKeptThenFinished(const MoveFixture& f, const fs::path& trash, const WaitingItem& item) {
    ASSERT_EQ(FileSystem::childNames(trash).size(), 1u);
    EXPECT_EQ(f.log.entries().back().kind, LogEntry::Kind::failed);

    RemovalJournal::inSupportDirectory(f.support).finishEnded();
    EXPECT_EQ(FileSystem::childNames(trash), std::vector<std::string>{});
    EXPECT_EQ(f.log.entries().back().kind, LogEntry::Kind::emptied);
    EXPECT_EQ(f.log.entries().back().trashedPath, item.outcome.trashedPath);
}

int failRemovingLooks(int, const char* name) {
    return std::string_view(name).find(platform::FileOperations::removingPrefix) != std::string_view::npos ? EIO : 0;
}

}  // namespace

// A run killed after its items went into the Trash and before its receipt: while the Trash can't be
// reached, recovery keeps the journal and writes no receipt; once it can, both items are recorded
// and put back.
TEST(UnreachablePlaces, ARunKilledBeforeItsReceiptStaysRecordedWhileTheTrashCantBeReached) {
    ShmFolder shm;
    for (const bool across : {false, true}) {
        SCOPED_TRACE(across ? "across file systems" : "same file system");
        TempDir local("unreachable");
        if (across && (shm.path.empty() || sameDevice(shm.path, local.path()))) continue;
        const fs::path volume = (across ? shm.path : local.path()) / "volume";
        KillFixture k(volume / "trash", 3);
        const int status = KillFixture::killed(
            [&] {
                auto killing = std::make_shared<KillingTrash>(k.trash(), 2, KillingTrash::When::afterLanding);
                k.engine(killing).run(k.items, RunKind::scheduled, std::nullopt, false);
            },
            std::nullopt);
        ASSERT_TRUE(WIFSIGNALED(status));
        const fs::path journal = journalIn(k.f.support);
        ASSERT_FALSE(journal.empty());

        const auto why = whileUnreachable(volume, [&] { ProvisionalReceipt::recoverEnded(k.f.log); });
        if (why && why->starts_with("skip: ")) GTEST_SKIP() << *why;
        ASSERT_FALSE(why) << *why;
        EXPECT_TRUE(fs::exists(journal));
        EXPECT_EQ(receiptFiles(k.f.support), 0);

        ProvisionalReceipt::recoverEnded(k.f.log);
        EXPECT_FALSE(fs::exists(journal));
        EXPECT_EQ(movedInRecords(k.f.log), (std::multiset<std::string>{"cache0", "cache1"}));
        k.recoverAndCompare();
    }
}

// Killed while the original of a move across file systems was being removed: the complete copy lies
// in the Trash, what is left of the original under its removing name. While the Trash can't be
// reached the remnant stays where it is; once it can, the remnant goes and the copy is put back.
TEST(UnreachablePlaces, ARemnantIsNeverTakenForTheItemWhileTheCopyCantBeSeen) {
    ShmFolder shm;
    TempDir local("unreachable");
    if (shm.path.empty() || sameDevice(shm.path, local.path())) GTEST_SKIP() << "/dev/shm is on the same file system";
    const fs::path volume = shm.path / "volume";
    KillFixture k(volume / "trash", 1);
    const auto [journal, destination, temps] = killedBeforeLanding(k);
    ASSERT_FALSE(journal.empty());
    // As the kill would have left it a moment later: landed, set aside, partly removed.
    fs::rename(temps.copy, destination);
    fs::rename(*k.items[0].url, temps.removing);
    fs::remove(temps.removing / "objects" / "info");

    const auto why = whileUnreachable(volume, [&] { ProvisionalReceipt::recoverEnded(k.f.log); });
    if (why && why->starts_with("skip: ")) GTEST_SKIP() << *why;
    ASSERT_FALSE(why) << *why;
    EXPECT_FALSE(fs::exists(*k.items[0].url));
    EXPECT_TRUE(fs::exists(temps.removing));
    EXPECT_TRUE(fs::exists(journal));

    ProvisionalReceipt::recoverEnded(k.f.log);
    EXPECT_FALSE(fs::exists(temps.removing));
    EXPECT_FALSE(fs::exists(journal));
    EXPECT_EQ(movedInRecords(k.f.log), std::multiset<std::string>{"cache0"});
    k.recoverAndCompare();
}

// What is left of an item removed part-way, whose copy is nowhere, while another item took its name
// again: the remnant, the only record of the original, stays with its journal; nothing is put in
// the new item's place.
TEST(UnreachablePlaces, ARemnantWhoseNameWasTakenAgainKeepsItsJournal) {
    ShmFolder shm;
    TempDir local("unreachable");
    if (shm.path.empty() || sameDevice(shm.path, local.path())) GTEST_SKIP() << "/dev/shm is on the same file system";
    KillFixture k(shm.path / "trash", 1);
    const auto [journal, destination, temps] = killedBeforeLanding(k);
    ASSERT_FALSE(journal.empty());
    const fs::path original = *k.items[0].url;
    fs::remove_all(temps.copy);
    fs::rename(original, temps.removing);
    fs::remove(temps.removing / "objects" / "info");
    writeText(original / "new", "made again");

    ProvisionalReceipt::recoverEnded(k.f.log);
    EXPECT_TRUE(fs::exists(temps.removing / "index"));
    EXPECT_TRUE(fs::exists(journal));
    EXPECT_EQ(FileSystem::childNames(original), std::vector<std::string>{"new"});
}

// A copy across file systems that landed, then failed its check (the original changed meanwhile),
// and couldn't be taken away again: it goes back under its copy name, stays recorded, and the next
// recovery removes it once it lets go. The original stays whole at its place.
TEST(UnreachablePlaces, ALandedCopyThatCouldntBeTakenAwayIsFinishedByRecovery) {
    ShmFolder shm;
    TempDir local("unreachable");
    if (shm.path.empty() || sameDevice(shm.path, local.path())) GTEST_SKIP() << "/dev/shm is on the same file system";
    const fs::path trash = shm.path / "trash";
    KillFixture k(trash, 1);
    const fs::path original = *k.items[0].url;
    std::shared_ptr<KillingTrash> changing;
    bool refused = false;
    changing = std::make_shared<KillingTrash>(k.trash(), 1, KillingTrash::When::beforeLanding, [&] {
        writeText(original / "index", "changed while it was copied");
        refused = refuse(changing->copy / "objects" / "info", true);
    });
    const auto receipt = k.engine(changing).run(k.items, RunKind::manual, std::nullopt, false);
    ProvisionalReceipt::awaitDurable();
    if (!refused) GTEST_SKIP() << "this file system can't make a file refuse to go";
    ASSERT_EQ(receipt.outcomes.at(0).status, MoveOutcome::Status::failed);
    EXPECT_EQ(FileSystem::childNames(trash), std::vector<std::string>{changing->copy.filename().string()});
    EXPECT_FALSE(journalIn(k.f.support).empty());

    ProvisionalReceipt::recoverEnded(k.f.log);  // still refusing: still recorded
    EXPECT_FALSE(journalIn(k.f.support).empty());
    refuse(changing->copy / "objects" / "info", false);
    ProvisionalReceipt::recoverEnded(k.f.log);
    EXPECT_EQ(FileSystem::childNames(trash), std::vector<std::string>{});
    EXPECT_TRUE(journalIn(k.f.support).empty());
    EXPECT_EQ(readText(original / "index"), "changed while it was copied");
    EXPECT_EQ(movedInRecords(k.f.log), std::multiset<std::string>{});
}

// On a disk full to its last block, the Trash still empties: the record of each removal goes into
// room set aside while there was some.
TEST(UnreachablePlaces, EmptyingWorksOnAFullDisk) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small file system";
    MoveFixture f;
    const auto wrong = inChildOver(f.dir.path(), "size=4m", [&]() -> std::optional<std::string> {
        const fs::path trash = f.home / ".Trash";
        std::vector<CleanupItem> items;
        for (int i = 0; i < 3; ++i) {
            const fs::path folder = f.home / "work" / ("cache" + std::to_string(i));
            makeFile(folder / "data.bin", 200 * 1024);
            items.push_back(MoveFixture::item(folder, 200 * 1024));
        }
        const auto receipt = f.engine(std::make_shared<FolderTrash>(trash)).run(items, RunKind::manual, std::nullopt, false);
        ProvisionalReceipt::awaitDurable();
        if (receipt.moved().size() != items.size()) return std::string("the items didn't move");
        // A tick while there was room, then the disk fills to its last block.
        RemovalJournal::inSupportDirectory(f.support).finishEnded();
        {
            const int fd = ::open((f.dir / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            const std::string block(4096, 'x');
            while (::write(fd, block.data(), block.size()) > 0) {
            }
            while (::write(fd, block.data(), 1) > 0) {
            }
            ::close(fd);
        }
        {
            const int fd = ::open((f.dir / "probe").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            const bool full = ::write(fd, "x", 1) < 0 && errno == ENOSPC;
            ::close(fd);
            if (!full) return std::string("the disk isn't full");
        }

        const TrashEmptier emptier = emptierOf(f, trash);
        for (const auto& result : emptier.empty(TrashInspector::waitingItems(f.log.receipts())))
            if (!result.emptied) return result.reason.value_or("not emptied");
        if (!FileSystem::childNames(trash).empty()) return std::string("something is left in the Trash");
        return std::nullopt;
    });
    if (wrong && wrong->starts_with("skip: ")) GTEST_SKIP() << *wrong;
    EXPECT_FALSE(wrong) << *wrong;
}

// An emptying stopped part-way on a drive that is then detached: its record stays while the folder
// can't be looked at, and once it can, the rest goes and the log says the item was emptied.
TEST(UnreachablePlaces, ARemovalStoppedPartWayStaysRecordedWhileItsFolderCantBeReached) {
    MoveFixture f;
    const fs::path volume = f.dir / "volume", trash = volume / "trash";
    const WaitingItem item = stoppedRemoval(f, trash);

    const auto why = whileUnreachable(volume, [&] { RemovalJournal::inSupportDirectory(f.support).finishEnded(); });
    if (why && why->starts_with("skip: ")) GTEST_SKIP() << *why;
    ASSERT_FALSE(why) << *why;
    expectKeptThenFinished(f, trash, item);
}

// A stat of the remnant that fails (an I/O error) is neither "gone" nor "another object": the record
// stays and no emptied line is written until a look can tell.
TEST(UnreachablePlaces, ARemovalStaysRecordedWhileItsRemnantCantBeLookedAt) {
    MoveFixture f;
    const fs::path trash = f.dir / "trash";
    const WaitingItem item = stoppedRemoval(f, trash);

    platform::setLookFault(failRemovingLooks);
    RemovalJournal::inSupportDirectory(f.support).finishEnded();
    platform::setLookFault(nullptr);
    expectKeptThenFinished(f, trash, item);
}
