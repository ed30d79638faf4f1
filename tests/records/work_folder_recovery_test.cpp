/*
 * Checks what recovery does with the work folders of a run that ended without cleaning up. The
 * test writes journals through ProvisionalReceipt, changes the disk behind their back, calls
 * recoverEnded once and looks at what is left. The folders must exist before they are journaled,
 * since their identity is read from disk at that moment.
 */
#include "core/records/action_log.h"
#include "core/records/provisional_receipt.h"
#include "platform/item_identity.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using namespace tesset;
using namespace tesset::testing;

namespace {

const Date t0 = IsoDate::fromUnix(1700000000);

// Describes an item after an exchange: the clone stands at the original path, and the user's
// former file lies aside in the work folder, recorded as the trashed path.
MoveOutcome exchangedOutcome(const std::filesystem::path& original, const std::filesystem::path& aside) {
    MoveOutcome o;
    o.runID = "r1";
    o.itemID = "files.clone:" + original.string();
    o.title = original.filename();
    o.originalPath = original.string();
    o.trashedPath = aside.string();
    o.status = MoveOutcome::Status::moved;
    return o;
}

}  // namespace

namespace {

// A journal whose writer recorded work folders and then ended, as a killed run's does.
void endedRunWithWorkFolders(const ActionLog& log, const std::vector<std::pair<std::filesystem::path, bool>>& folders,
                             const std::optional<MoveOutcome>& exchanged = std::nullopt) {
    RunReceipt header;
    // The folder count keeps this test's two journals apart: their IDs end in -6 and -1.
    header.id = "run-" + std::to_string(::getpid()) + "-" + std::to_string(folders.size());
    header.startedAt = t0;
    ProvisionalReceipt journal(log, header);
    std::size_t index = 0;
    for (const auto& [folder, made] : folders) {
        // Two entries share one index: first the path alone, then, for a folder marked as made,
        // the same path with its identity. Stopping after the first leaves the record of a run
        // that ended in between.
        journal.workFolder(index, folder, std::nullopt, t0);
        if (made) journal.workFolder(index, folder, platform::itemIdentity(folder), t0);
        ++index;
    }
    // Takes the next index after the folders. The file set aside must already exist, because its
    // identity is read here.
    if (exchanged) journal.intend(index, *exchanged, platform::itemIdentity(*exchanged->trashedPath), t0);
}

}  // namespace

// Recovery removes an ended run's work folders, as far as they are provably the ones it made and
// hold nothing of the user's: links inside are removed, never followed.
TEST(ProvisionalReceipt, RecoveryRemovesEndedWorkFoldersOnly) {
    TempDir dir("work");
    const ActionLog log(dir / "support");
    const std::filesystem::path work = dir / "work";
    writeText(dir / "outside" / "keep.txt", "outside");
    auto folder = [&](const std::string& name) {
        writeText(work / name / "copy" / "a.txt", "copied");
        makeSymlink(dir / "outside", work / name / "copy" / "link");
        return work / name;
    };
    const auto filled = folder(".tesset-compress-aaaaaaaa");
    // Recorded by path alone, like pathOnly below, but empty: this one may go, while the filled
    // one must stay.
    const auto emptyOne = work / ".tesset-merge-bbbbbbbb";
    makeFolder(emptyOne);
    const auto pathOnly = folder(".tesset-compress-cccccccc");  // never recorded as made by the run
    const auto replaced = folder(".tesset-compress-dddddddd");
    const auto holding = work / ".tesset-merge-eeeeeeee";
    writeText(holding / "copy.txt", "the user's former data");
    // Recorded with its identity, yet the name lacks the .tesset- prefix, so it must stay.
    const auto notOurs = folder("project");
    // Leads to a real work folder, but by way of "..", and such a path must be refused.
    const auto dotted = folder(".tesset-compress-ffffffff") / ".." / ".tesset-compress-ffffffff";
    endedRunWithWorkFolders(
        log, {{filled, true}, {emptyOne, false}, {pathOnly, false}, {replaced, true}, {notOurs, true}, {dotted, true}});
    // Renamed, not deleted, so the old folder keeps its inode and the new one under the same name
    // can't match the recorded identity.
    std::filesystem::rename(replaced, dir / "moved-away");
    folder(".tesset-compress-dddddddd");
    const MoveOutcome exchanged = exchangedOutcome(dir / "copy.txt", holding / "copy.txt");
    writeText(dir / "copy.txt", "the clone");
    endedRunWithWorkFolders(log, {{holding, true}}, exchanged);

    ProvisionalReceipt::recoverEnded(log);
    EXPECT_FALSE(std::filesystem::exists(filled));
    EXPECT_FALSE(std::filesystem::exists(emptyOne));
    EXPECT_TRUE(std::filesystem::exists(pathOnly / "copy" / "a.txt"));
    EXPECT_TRUE(std::filesystem::exists(replaced / "copy" / "a.txt"));
    EXPECT_TRUE(std::filesystem::exists(notOurs / "copy" / "a.txt"));
    EXPECT_TRUE(std::filesystem::exists(dotted / "copy" / "a.txt"));
    // This is the only copy of the user's former data, since the original path now holds the
    // clone.
    EXPECT_EQ(readText(holding / "copy.txt"), "the user's former data");
    EXPECT_EQ(readText(dir / "outside" / "keep.txt"), "outside");
}
