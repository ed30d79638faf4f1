/*
 * Checks how TrashInspector judges an item that a run moved to the Trash: still waiting there,
 * rebuilt at its old place, gone, or replaced by something else. The tests put real files in a
 * temporary folder, record their device and inode with movedTo, then change the disk or the record
 * and compare the verdict. An outcome has to be recorded before its file is replaced, or it would
 * describe the newcomer.
 */
#include "core/records/trash_inspector.h"
#include "platform/file_dates.h"
#include "tests/support/temp_dir.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace tesset {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using State = TrashedItemState;

// A one-minute window in November 2023, far from the dates at which the tests really add their
// files, so an item judged with it can match by device and inode but not by date.
const Date kStart = IsoDate::fromUnix(1'700'000'000);
const Date kFinish = kStart + std::chrono::seconds(60);

// A moved outcome for the thing now at `trashed`, with its device and inode as a run records them.
MoveOutcome movedTo(const fs::path& trashed, const fs::path& original, std::string itemID = "rule.x:item") {
    // Zeroed because the result of lstat isn't checked: for gone.txt, which never exists, the
    // record keeps zeros.
    struct stat st {};
    ::lstat(trashed.c_str(), &st);
    MoveOutcome outcome;
    outcome.runID = "run-1";
    outcome.itemID = std::move(itemID);
    outcome.title = "Item";
    outcome.originalPath = original.string();
    outcome.trashedPath = trashed.string();
    outcome.status = MoveOutcome::Status::moved;
    // An inode number is unique only within one device, so the record needs both.
    outcome.trashedDevice = static_cast<int32_t>(st.st_dev);
    outcome.trashedInode = st.st_ino;
    return outcome;
}

RunReceipt receiptOf(std::vector<MoveOutcome> outcomes) {
    RunReceipt receipt;
    receipt.id = "run-1";
    receipt.startedAt = kStart;
    receipt.finishedAt = kFinish;
    receipt.outcomes = std::move(outcomes);
    return receipt;
}

// Puts a new file at `path` while the old one still exists, so the new one surely has another inode.
void replaceWithNewFile(const fs::path& path) {
    makeFile(path.string() + ".new", 3);
    fs::rename(path.string() + ".new", path);
}

TEST(TrashInspector, StatesAndWaitingItems) {
    TempDir dir("inspector");
    const fs::path trash = dir / "Trash";
    const fs::path home = dir / "home";
    makeFolder(home);

    makeFolder(trash / "node_modules");
    for (const char* name : {"cache.db", "replaced.txt", "merged.bin", "agent.plist", "other.txt", "linked.txt"})
        makeFile(trash / name, 10);

    const MoveOutcome waiting = movedTo(trash / "cache.db", home / "cache.db");
    MoveOutcome rebuilt = movedTo(trash / "node_modules", home / "app/node_modules", "node.modules:app");
    makeFolder(home / "app/node_modules");
    MoveOutcome linkRebuilt = movedTo(trash / "linked.txt", home / "linked.txt");
    // The link's target doesn't exist, so a check that followed links would find the original
    // place free. The link itself takes the place, and the item counts as rebuilt.
    makeSymlink(home / "nowhere", home / "linked.txt");
    MoveOutcome gone = movedTo(trash / "gone.txt", home / "gone.txt");
    MoveOutcome replaced = movedTo(trash / "replaced.txt", home / "replaced.txt");
    replaceWithNewFile(trash / "replaced.txt");
    // A new file stands at the original path here too, but under a files.clone item ID it doesn't
    // count as rebuilt: the expected state stays waiting.
    MoveOutcome merged = movedTo(trash / "merged.bin", home / "merged.bin", "files.clone:" + (home / "merged.bin").string());
    makeFile(home / "merged.bin", 10);
    MoveOutcome security = movedTo(trash / "agent.plist", home / "agent.plist", "security.system:agent");
    // other.txt does lie in the Trash folder. The three outcomes made from this one still count as
    // gone, because their status isn't moved.
    MoveOutcome skipped = movedTo(trash / "other.txt", home / "other.txt");
    skipped.status = MoveOutcome::Status::skipped;
    MoveOutcome planned = skipped;
    planned.status = MoveOutcome::Status::planned;
    MoveOutcome failed = skipped;
    failed.status = MoveOutcome::Status::failed;
    MoveOutcome noPath = waiting;
    noPath.trashedPath.reset();

    struct Case {
        const char* name;
        // A reference, so the outcomes in the test body must outlive the table and stay unchanged
        // until the loop has run.
        const MoveOutcome& outcome;
        State expected;
    };
    const std::vector<Case> cases{
        {"waiting", waiting, State::waiting},       {"rebuilt", rebuilt, State::rebuilt},
        {"dangling link rebuilt", linkRebuilt, State::rebuilt},
        {"gone", gone, State::gone},                {"replaced", replaced, State::replaced},
        {"clone merge", merged, State::waiting},    {"security", security, State::waiting},
        {"skipped", skipped, State::gone},          {"planned", planned, State::gone},
        {"failed", failed, State::gone},            {"no trashed path", noPath, State::gone},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TrashInspector::state(c.outcome, kStart, kFinish), c.expected) << c.name;

    // The list keeps the order of receipts and outcomes and holds only waiting and rebuilt items.
    // The security item is left out although its own state is waiting. The outcome named waiting
    // is in both receipts and is listed twice, so nothing is merged across runs.
    const auto items = TrashInspector::waitingItems(
        {receiptOf({waiting, rebuilt, gone, replaced, merged, security, skipped, planned, failed, noPath}),
         receiptOf({linkRebuilt, waiting})});
    const std::vector<WaitingItem> expected{
        {waiting, State::waiting, kStart, kFinish},     {rebuilt, State::rebuilt, kStart, kFinish},
        {merged, State::waiting, kStart, kFinish},      {linkRebuilt, State::rebuilt, kStart, kFinish},
        {waiting, State::waiting, kStart, kFinish},
    };
    EXPECT_EQ(items, expected);
    EXPECT_EQ(items.front().id(), "run-1:rule.x:item");
}

// The inode decides when it was recorded; without it, the date the file was added to its folder is
// held against the run's start and finish, with 5 seconds of slack at both ends.
TEST(TrashInspector, SameItemByInodeOrByAddedDate) {
    TempDir dir("same-item");
    const fs::path file = dir / "moved.txt";
    makeFile(file, 5);
    const MoveOutcome recorded = movedTo(file, dir / "original.txt");
    const Date added = *platform::fileDates(file)->added;
    const auto s = [](int n) { return std::chrono::seconds(n); };

    MoveOutcome otherInode = recorded;
    *otherInode.trashedInode += 1;
    // With no inode in the record, the cases that use this outcome fall back to the dates.
    MoveOutcome deviceOnly = recorded;
    deviceOnly.trashedInode.reset();
    MoveOutcome noPath = recorded;
    noPath.trashedPath.reset();
    MoveOutcome missing = recorded;
    missing.trashedPath = (dir / "missing").string();

    struct Case {
        const char* name;
        const MoveOutcome& outcome;
        std::optional<Date> start;
        std::optional<Date> finish;
        std::optional<bool> expected;
    };
    // With start at added + 5 s the file came exactly 5 seconds early and still fits; at added + 6
    // s it doesn't. No dates, or a finish 60 seconds before the start, give no answer instead of
    // false.
    const std::vector<Case> cases{
        {"inode matches, dates far off", recorded, kStart, kFinish, true},
        {"inode differs, dates fit", otherInode, added, added, false},
        {"added 5 s before start", deviceOnly, added + s(5), added + s(60), true},
        {"added 6 s before start", deviceOnly, added + s(6), added + s(60), false},
        {"added 5 s after finish", deviceOnly, added - s(60), added - s(5), true},
        {"added 6 s after finish", deviceOnly, added - s(60), added - s(6), false},
        {"no dates", deviceOnly, std::nullopt, std::nullopt, std::nullopt},
        {"finish long before start", deviceOnly, added + s(30), added - s(30), std::nullopt},
        {"no trashed path", noPath, kStart, kFinish, false},
        {"nothing there", missing, kStart, kFinish, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TrashInspector::isSameItem(c.outcome, c.start, c.finish), c.expected) << c.name;

    // An unknown answer keeps the item.
    EXPECT_EQ(TrashInspector::state(deviceOnly, std::nullopt, std::nullopt), State::waiting);
}

TEST(TrashInspector, StateRawStrings) {
    // The text form must survive a round trip, and parsing is case-sensitive.
    for (auto state : {State::waiting, State::rebuilt, State::gone, State::replaced})
        EXPECT_EQ(parseTrashedItemState(toString(state)), state);
    EXPECT_EQ(parseTrashedItemState("Waiting"), std::nullopt);
}

}  // namespace
}  // namespace tesset
