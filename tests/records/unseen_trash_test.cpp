// A Trash that couldn't be looked at (no access, a drive away, a stat that failed) is never taken
// for an empty one: its items wait, their runs keep their records, and history says it couldn't look.
#include "core/emptying/run_history.h"
#include "core/frontend/tesset_records.h"
#include "core/records/trash_inspector.h"
#include "platform/look.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

namespace tesset {
namespace {

namespace fs = std::filesystem;
using namespace testing;

int failingError = 0;
int failCacheLooks(int, const char* name) { return std::string_view(name).ends_with("cache.db") ? failingError : 0; }

struct TrashFixture {
    TempDir dir{"unseen-trash"};
    fs::path trash = dir / "Trash";
    RunReceipt receipt;

    TrashFixture() {
        makeFile(trash / "cache.db", 10);
        makeFolder(dir / "home");
        struct stat st {};
        ::lstat((trash / "cache.db").c_str(), &st);
        MoveOutcome outcome;
        outcome.runID = receipt.id = "run-1";
        outcome.itemID = "rule.x:cache";
        outcome.title = "Cache";
        outcome.originalPath = (dir / "home" / "cache.db").string();
        outcome.trashedPath = (trash / "cache.db").string();
        outcome.status = MoveOutcome::Status::moved;
        outcome.bytes = 10;
        outcome.trashedDevice = static_cast<int32_t>(st.st_dev);
        outcome.trashedInode = st.st_ino;
        receipt.startedAt = IsoDate::fromUnix(1'700'000'000);
        receipt.finishedAt = receipt.startedAt + std::chrono::seconds(5);
        receipt.outcomes = {outcome};
    }
    const MoveOutcome& outcome() const { return receipt.outcomes.front(); }

    // What every reader of the records makes of the item now, as one line per finding that is wrong.
    std::string wrongWhileUnseen(int error) const {
        std::string wrong;
        auto expect = [&](bool holds, const std::string& what) {
            if (!holds) wrong += what + "\n";
        };
        expect(TrashInspector::state(outcome(), receipt.startedAt, receipt.finishedAt) == TrashedItemState::unseen,
               "state is " + toString(TrashInspector::state(outcome(), receipt.startedAt, receipt.finishedAt)));
        const auto waiting = TrashInspector::waitingItems({receipt});
        expect(waiting.size() == 1 && waiting[0].state == TrashedItemState::unseen && waiting[0].lookError == error,
               "not listed as waiting where it couldn't be seen");
        const ItemFate fate = RunHistory::fate(outcome(), receipt, {});
        expect(fate.kind == ItemFate::Kind::unseen, "history: " + fate.label());
        expect(fate.label().find(std::strerror(error)) != std::string::npos, "no reason in: " + fate.label());
        expect(fate.label().find("emptied in Finder") == std::string::npos, "history: " + fate.label());
        expect(RunHistory::stillToPutBack(receipt, {}).contains(outcome().id()), "not offered to put back");
        expect(RunHistory::totals(RunHistory::entries({receipt}, {})).missing == 0, "counted as missing");
        expect(TessetRecords::requiredRunIDs({receipt}, {}).contains(receipt.id), "its record may be cleared");
        return wrong;
    }
};

struct Unseen {
    const char* name;
    int error;
    std::function<void(TrashFixture&)> hide;  // makes the Trash unseen
    std::function<void(TrashFixture&)> show;  // and seen again
};

class UnseenTrash : public ::testing::TestWithParam<Unseen> {};

TEST_P(UnseenTrash, ItsItemsWaitAndTheirRunsKeepTheirRecords) {
    TrashFixture f;
    GetParam().hide(f);
    EXPECT_EQ(f.wrongWhileUnseen(GetParam().error), "");
    GetParam().show(f);
    EXPECT_EQ(TrashInspector::state(f.outcome(), f.receipt.startedAt, f.receipt.finishedAt), TrashedItemState::waiting);
    // Once seen empty, it is gone.
    removeTree(f.trash / "cache.db");
    EXPECT_EQ(RunHistory::fate(f.outcome(), f.receipt, {}).kind, ItemFate::Kind::gone);
}

void failLooks(int error) {
    failingError = error;
    platform::setLookFault(failCacheLooks);
}

INSTANTIATE_TEST_SUITE_P(
    Causes, UnseenTrash,
    ::testing::Values(
        Unseen{"StatFails", EIO, [](TrashFixture&) { failLooks(EIO); }, [](TrashFixture&) { platform::setLookFault(nullptr); }},
        Unseen{"NoMemory", ENOMEM, [](TrashFixture&) { failLooks(ENOMEM); }, [](TrashFixture&) { platform::setLookFault(nullptr); }},
        // The Trash's drive unplugged: its folder is missing, and what stands above it lies on
        // another device than the one the item was moved to.
        Unseen{"DriveAway", ENOENT,
               [](TrashFixture& f) {
                   fs::rename(f.trash, f.dir / "unplugged");
                   f.receipt.outcomes[0].trashedDevice = *f.receipt.outcomes[0].trashedDevice + 1;
               },
               [](TrashFixture& f) {
                   fs::rename(f.dir / "unplugged", f.trash);
                   f.receipt.outcomes[0].trashedDevice = *f.receipt.outcomes[0].trashedDevice - 1;
               }}),
    [](const ::testing::TestParamInfo<Unseen>& info) { return std::string(info.param.name); });

// A Trash folder of mode 000, as macOS keeps ~/.Trash from a program without Full Disk Access:
// looked at by someone the bits refuse (a child dropped to another user, as root).
TEST(UnseenTrash, ATrashThatMayNotBeEnteredKeepsItsItems) {
    TrashFixture f;
    ASSERT_EQ(::chmod(f.trash.c_str(), 0), 0);
    const int status = runAsNobody([&] {
        const std::string wrong = f.wrongWhileUnseen(EACCES);
        std::fputs(wrong.c_str(), stderr);
        return wrong.empty() ? 0 : 1;
    });
    ::chmod(f.trash.c_str(), 0700);
    EXPECT_EQ(status, 0) << "see what the child wrote above";
}

}  // namespace
}  // namespace tesset
