// Nothing moves before its record is whole: a full disk or a receipts folder that can't be written
// keeps every item where it is, said in a sentence; a journal line cut short never takes the next
// one with it; a temporary a failed move left stays recorded until it is gone.
#include "core/foundation/byte_format.h"
#include "core/foundation/error.h"
#include "core/trash/holding_trash.h"
#include "core/records/provisional_receipt.h"
#include "core/records/trash_inspector.h"
#include "core/schedule/scheduled_runner.h"
#include "platform/file_descriptor.h"
#include "platform/file_operations.h"
#include "platform/item_identity.h"
#include "tests/moving/move_engine_fixture.h"
#include "tests/schedule/runner_fixture.h"

#include <gtest/gtest.h>

#include <seccomp.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sched.h>

namespace tesset {
namespace {

namespace fs = std::filesystem;
using namespace tesset::testing;

const std::string kFullDisk =
    "Mivane couldn't write down where it would go (No space left on device), so it stays where it is.";
const std::string kUnwritable =
    "Mivane couldn't write down where it would go (Permission denied), so it stays where it is.";

// Makes every write to a file in this process fail as on a full disk: writes past the standard
// streams, room set aside, new files and folders. Files already there still open (a full disk
// lets a run lock made earlier be taken). The standard streams still work.
bool failEveryWriteAsFull() {
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
    if (!filter) return false;
    const uint32_t full = SCMP_ACT_ERRNO(ENOSPC);
    bool made = true;
    for (int call : {SCMP_SYS(write), SCMP_SYS(pwrite64), SCMP_SYS(writev), SCMP_SYS(pwritev), SCMP_SYS(pwritev2)})
        made = made && seccomp_rule_add(filter, full, call, 1, SCMP_A0(SCMP_CMP_GT, 2)) == 0;
    made = made && seccomp_rule_add(filter, full, SCMP_SYS(fallocate), 0) == 0;
    const scmp_datum_t created = O_CREAT | O_EXCL;
    made = made && seccomp_rule_add(filter, full, SCMP_SYS(openat), 1, SCMP_A2(SCMP_CMP_MASKED_EQ, created, created)) == 0;
    made = made && seccomp_rule_add(filter, full, SCMP_SYS(mkdirat), 0) == 0;
    // Not every machine has these calls.
    (void)seccomp_rule_add(filter, full, SCMP_SYS(open), 1, SCMP_A1(SCMP_CMP_MASKED_EQ, created, created));
    (void)seccomp_rule_add(filter, full, SCMP_SYS(creat), 0);
    (void)seccomp_rule_add(filter, full, SCMP_SYS(mkdir), 0);
    made = made && seccomp_load(filter) == 0;
    seccomp_release(filter);
    return made;
}

// Mounts a small file system on `folder` in a mount namespace of this process alone (so nothing
// stays mounted when it ends) and fills it. False when this process may not mount.
bool mountFullDisk(const fs::path& folder) {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tesset-full", folder.c_str(), "tmpfs", 0, "size=64k") != 0)
        return false;
    const int fd = ::open((folder / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const std::string block(4096, 'x');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    ::close(fd);
    return true;
}

// In a child: 0 when the run kept the item whole at its place with `reason`, said the receipt
// couldn't be saved, and moved nothing; else what differed, on the standard error.
int heldBack(const RunReceipt& receipt, const fs::path& item, const std::string& reason) {
    auto differs = [](const std::string& what) {
        std::fprintf(stderr, "%s\n", what.c_str());
        return 1;
    };
    if (receipt.outcomes.size() != 1) return differs("outcomes: " + std::to_string(receipt.outcomes.size()));
    const MoveOutcome& outcome = receipt.outcomes.front();
    if (outcome.status != MoveOutcome::Status::failed) return differs("status: " + toString(outcome.status));
    if (outcome.reason != reason) return differs("reason: " + outcome.reason.value_or("none"));
    if (!receipt.unsaved || !receipt.unsaved->starts_with("The run's receipt couldn't be saved: "))
        return differs("unsaved: " + receipt.unsaved.value_or("none"));
    if (!fs::exists(item / "data.bin")) return differs("the item left its place");
    return 0;
}

// Whole at its place, nowhere else, and no record says it moved.
void expectWholeAtItsPlace(const MoveFixture& f, const fs::path& item) {
    EXPECT_EQ(fs::file_size(item / "data.bin"), 100u);
    EXPECT_TRUE(!fs::exists(f.trashFolder) || fs::is_empty(f.trashFolder));
    EXPECT_TRUE(!fs::exists(f.support / "Holding") || fs::is_empty(f.support / "Holding"));
    for (const auto& receipt : f.log.receipts()) EXPECT_TRUE(receipt.moved().empty()) << receipt.id;
    EXPECT_TRUE(TrashInspector::waitingItems(f.log.receipts()).empty());
}

TEST(RecordFirst, NoItemMovesWhenItsRecordCantBeWritten) {
    struct Case {
        const char* name;
        bool holding;
        // Runs the body in a child under the failure; 77 when the failure can't be made here.
        std::function<int(MoveFixture&, const std::function<int()>&)> under;
        const std::string& reason;
    };
    const Case cases[] = {
        {"every write fails as on a full disk", false,
         [](MoveFixture&, const std::function<int()>& body) {
             return runInChild([&] { return failEveryWriteAsFull() ? body() : 77; });
         },
         kFullDisk},
        {"every write fails, holding on", true,
         [](MoveFixture&, const std::function<int()>& body) {
             return runInChild([&] { return failEveryWriteAsFull() ? body() : 77; });
         },
         kFullDisk},
        {"the support folder's disk is full", false,
         [](MoveFixture& f, const std::function<int()>& body) {
             return runInChild([&] { return mountFullDisk(f.support) ? body() : 77; });
         },
         kFullDisk},
        {"the receipts folder can't be written", false,
         [](MoveFixture& f, const std::function<int()>& body) {
             makeFolder(f.support / "receipts");
             // The run's own files are another user's as root; the receipts folder refuses even its owner.
             if (canSwitchUser())
                 for (const auto& entry : fs::recursive_directory_iterator(f.dir.path()))
                     (void)!::lchown(entry.path().c_str(), 65534, 65534);
             if (canSwitchUser()) (void)!::chown(f.dir.path().c_str(), 65534, 65534);
             fs::permissions(f.support / "receipts", fs::perms::owner_read | fs::perms::owner_exec);
             const int status = runAsNobody(body);
             fs::permissions(f.support / "receipts", fs::perms::owner_all);
             return status;
         },
         kUnwritable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MoveFixture f;
        makeFolder(f.trashFolder);
        makeFolder(f.support / "Holding");
        const fs::path item = f.cacheFolder("alpha");
        const int status = c.under(f, [&] {
            std::shared_ptr<Trashing> trash = f.folderTrash();
            if (c.holding) trash = std::make_shared<HoldingTrash>(f.support / "Holding", trash);
            const auto receipt =
                f.engine(trash).run({MoveFixture::item(item, 100)}, RunKind::scheduled, std::nullopt, true);
            return heldBack(receipt, item, c.reason);
        });
        if (status == 77) {
            std::printf("[  SKIPPED ] %s: this process may not mount a file system here\n", c.name);
            continue;
        }
        EXPECT_EQ(status, 0);
        expectWholeAtItsPlace(f, item);
    }
}

// The scheduled run says so in its one line: nothing moved, why, and that no receipt was saved.
TEST(RecordFirst, AScheduledRunOnAFullDiskSaysWhyNothingMoved) {
    RunnerFixture f;
    f.items = {f.cache("alpha", 3000)};
    f.store.updateState([](ScheduleState& s) { s.automaticMovesApproved = true; });
    writeText(f.support / "run.lock", "");  // made by an earlier run, before the disk filled
    auto runner = f.runner();
    const int status = runInChild([&] {
        if (!failEveryWriteAsFull()) return 77;
        const auto outcome = runner.tick(*IsoDate::parse("2026-12-16T03:00:00Z"));
        const std::string message = outcome.message(runner.calendar);
        const std::string expected = "Moved 0 item(s), " + ByteFormat::string(0) + ", to the Trash. alpha: " + kFullDisk +
                                     " The run's receipt couldn't be saved: ";
        if (message.starts_with(expected)) return 0;
        std::fprintf(stderr, "%s\n", message.c_str());
        return 1;
    });
    ASSERT_NE(status, 77);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(fs::exists(f.home / "work/alpha/data.bin"));
    EXPECT_TRUE(fs::is_empty(f.trashFolder));
}

// Room that comes back mid-run: the line cut short by the full disk is taken off, and the next
// line stands on its own.
TEST(RecordFirst, ALineCutByAFullDiskNeverTakesTheNextWithIt) {
    MoveFixture f;
    makeFolder(f.trashFolder);
    const fs::path landed = f.trashFolder / "landed";
    makeFile(landed, 10);
    RunReceipt header;
    header.id = "20261216-030000-cutcut";
    header.kind = RunKind::scheduled;
    auto planned = [&](int n, const fs::path& to) {
        MoveOutcome outcome;
        outcome.runID = header.id;
        outcome.itemID = "test.cache:" + std::to_string(n);
        outcome.title = "item " + std::to_string(n) + std::string(300, 'x');
        outcome.originalPath = (f.home / ("gone" + std::to_string(n))).string();
        outcome.trashedPath = to.string();
        outcome.status = MoveOutcome::Status::moved;
        return outcome;
    };
    const int status = runInChild([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        ProvisionalReceipt journal(f.log, header);
        (void)journal.intend(0, planned(0, f.trashFolder / "never"), std::nullopt, header.startedAt);
        const auto file = f.support / "receipts" / (header.id + ".journal");
        // The next line finds the disk full half-way.
        const rlim_t room = fs::file_size(file) + 200;
        const struct rlimit limit = {room, RLIM_INFINITY};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
        try {
            (void)journal.intend(1, planned(1, f.trashFolder / "never"), std::nullopt, header.startedAt);
            return 3;
        } catch (const Error&) {
            // The refusal is expected; what it left on disk is checked below.
        }
        if (fs::file_size(file) >= room) return 4;  // the cut part stayed
        const struct rlimit none = {RLIM_INFINITY, RLIM_INFINITY};
        if (::setrlimit(RLIMIT_FSIZE, &none) != 0) return 2;
        (void)journal.intend(2, planned(2, landed), platform::itemIdentity(landed), header.startedAt);
        ::_exit(0);  // killed, as far as the journal can tell
    });
    ASSERT_EQ(status, 0);
    const auto unfinished = ProvisionalReceipt::unfinished(f.support / "receipts", {});
    ASSERT_EQ(unfinished.size(), 1u);
    ASSERT_EQ(unfinished[0].outcomes.size(), 1u);
    EXPECT_EQ(unfinished[0].outcomes[0].trashedPath, landed.string());
    EXPECT_EQ(unfinished[0].moved().size(), 1u);
}

// A failed move that left its copy temporary behind: the journal outlives the run's receipt until
// recovery has removed the temporary.
TEST(RecordFirst, ATemporaryLeftBehindStaysRecordedUntilRemoved) {
    MoveFixture f;
    makeFolder(f.trashFolder);
    const fs::path item = f.cacheFolder("alpha");
    RunReceipt receipt;
    receipt.id = "20261216-030000-leftov";
    receipt.kind = RunKind::scheduled;
    MoveOutcome outcome;
    outcome.runID = receipt.id;
    outcome.itemID = "test.cache:" + item.string();
    outcome.title = "alpha";
    outcome.originalPath = item.string();
    outcome.trashedPath = (f.trashFolder / "alpha").string();
    outcome.status = MoveOutcome::Status::moved;
    const fs::path journalFile = f.support / "receipts" / (receipt.id + ".journal");
    fs::path temporary;
    {
        ProvisionalReceipt journal(f.log, receipt);
        const auto steps = journal.intend(0, outcome, platform::itemIdentity(item), receipt.startedAt);
        // The copy failed half-way and its cleanup failed too.
        temporary = platform::FileOperations::temporaries(item, f.trashFolder / "alpha", steps.token).copy;
        makeFile(temporary / "part", 10);
        MoveOutcome failed = outcome;
        failed.status = MoveOutcome::Status::failed;
        failed.trashedPath.reset();
        failed.reason = "Couldn't move: Read-only file system.";
        journal.record(0, failed, receipt.startedAt);
        receipt.outcomes = {failed};
        EXPECT_EQ(journal.finish(receipt), std::nullopt);
        ProvisionalReceipt::awaitDurable();
    }
    EXPECT_TRUE(fs::exists(journalFile));
    EXPECT_TRUE(fs::exists(f.support / "receipts" / (receipt.id + ".json")));
    EXPECT_EQ(f.log.receipts().size(), 1u);  // the journal beside its receipt isn't a second run

    ProvisionalReceipt::recoverEnded(f.log);
    EXPECT_FALSE(fs::exists(temporary));
    EXPECT_FALSE(fs::exists(journalFile));
    EXPECT_EQ(fs::file_size(item / "data.bin"), 100u);
    EXPECT_TRUE(fs::is_empty(f.trashFolder));
}

// An entry reached through its open folder is named in sentences by the user's path.
TEST(RecordFirst, SentencesNameTheUsersPathNotTheOpenFolders) {
    TempDir dir("shown");
    makeFolder(dir / "project");
    const int folder = ::open((dir / "project").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    const std::string through = platform::pathInside(folder, "site");
    EXPECT_EQ(platform::shownPath(through), (dir / "project/site").string());
    EXPECT_EQ(platform::shownPath("/home/a/b"), "/home/a/b");
    try {
        platform::FileOperations::swap(dir / "missing", through);
        ADD_FAILURE() << "swapped with nothing";
    } catch (const platform::FileOperationError& error) {
        EXPECT_EQ(std::string(error.what()), "Couldn't swap \"" + (dir / "missing").string() + "\" and \"" +
                                                 (dir / "project/site").string() + "\": No such file or directory.");
    }
    ::close(folder);
}

}  // namespace
}  // namespace tesset
