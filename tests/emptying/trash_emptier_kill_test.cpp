// Emptyings stopped part-way: by a kill at any moment, or by a file inside that refuses to go. What
// is left is never listed or put back as the item, and the next emptying or tick finishes it.
#include "core/foundation/file_hasher.h"
#include "core/foundation/file_system.h"
#include "core/trash/folder_trash.h"
#include "core/moving/move_engine.h"
#include "core/records/removal_journal.h"
#include "core/emptying/trash_emptier.h"
#include "core/records/trash_inspector.h"
#include "core/emptying/trash_lister.h"
#include "tests/moving/move_engine_fixture.h"
#include "tests/support/file_attributes.h"
#include "tests/support/killed_run.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace tesset;
using namespace tesset::testing;

namespace {

constexpr int fileCount = 600;

// A home whose Trash holds one folder of many files that a run moved there.
struct EmptyingHome {
    MoveFixture f;
    fs::path trash = f.home / ".Trash";
    MoveOutcome outcome;
    Date started = IsoDate::now();

    WaitingItem movedFolder() {
        const fs::path folder = f.home / "work/many";
        for (int i = 0; i < fileCount; ++i) writeText(folder / ("sub" + std::to_string(i % 7)) / ("f" + std::to_string(i)), "x");
        const auto receipt =
            f.engine(std::make_shared<FolderTrash>(trash)).run({MoveFixture::item(folder, 10)}, RunKind::manual, std::nullopt, false);
        outcome = receipt.outcomes.at(0);
        EXPECT_EQ(outcome.status, MoveOutcome::Status::moved) << outcome.reason.value_or("");
        return {outcome, TrashedItemState::waiting, receipt.startedAt, receipt.finishedAt};
    }

    TrashEmptier emptier() const {
        TrashEmptier e;
        e.log = f.log;
        const fs::path home = f.home;
        const HoldingArea holding = HoldingArea::inSupportDirectory(f.support);
        e.trashFolder = [home, holding](const fs::path& url) { return TrashEmptier::systemTrashFolder(url, home, holding); };
        e.hasher = [](const fs::path& url) { return FileHasher::sha256(url); };
        e.remove = TrashEmptier::removeForGood;
        e.openErrorOf = TrashEmptier::openError;
        e.fullDiskAccess = [] { return std::optional<bool>(); };
        return e;
    }

    // The files of the item wherever the Trash listing shows it.
    int listedFiles() const {
        int files = 0;
        for (const auto& entry : TrashLister::list(f.home, {}, std::vector<fs::path>{trash}, 100).entries) {
            EXPECT_FALSE(entry.name.starts_with(".tesset-")) << entry.name;
            for (const auto& sub : FileSystem::childNames(entry.path)) files += static_cast<int>(FileSystem::childNames(fs::path(entry.path) / sub).size());
        }
        return files;
    }

    // Never listed in part: whole, or not at all; and put back only whole.
    void expectWholeOrNotListed() const {
        const int listed = listedFiles();
        EXPECT_TRUE(listed == 0 || listed == fileCount) << listed << " files listed";
        const auto state = TrashInspector::state(outcome, std::nullopt, std::nullopt);
        EXPECT_EQ(state == TrashedItemState::waiting || state == TrashedItemState::rebuilt, listed == fileCount);
    }

    // The removals recorded: a record file of its own, or a record file set aside that holds one.
    std::vector<std::string> records() const {
        std::vector<std::string> held;
        for (const auto& name : FileSystem::childNames(f.support / "removing"))
            if (!name.starts_with("slot-") || readText(f.support / "removing" / name).front() != '\0') held.push_back(name);
        return held;
    }
};

}  // namespace

TEST(TrashEmptierKilled, ARemnantIsNeverListedAndTheNextEmptyingFinishesIt) {
    RandomMoments moments(84);
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        EmptyingHome h;
        const WaitingItem item = h.movedFolder();
        const KilledRun run([&] { h.emptier().empty({item}); }, moments.next(round));
        moments.ran(round, run);
        h.expectWholeOrNotListed();
        // A tick finishes what the kill left, and nothing else.
        RemovalJournal::inSupportDirectory(h.f.support).finishEnded();
        EXPECT_EQ(h.records(), std::vector<std::string>{});
        const auto left = FileSystem::childNames(h.trash);
        EXPECT_TRUE(left.empty() || (left.size() == 1 && h.listedFiles() == fileCount)) << left.size();
        // What is still whole is still emptied whole by the next emptying.
        if (!left.empty()) {
            EXPECT_TRUE(h.emptier().empty({item}).at(0).emptied);
        }
        EXPECT_EQ(FileSystem::childNames(h.trash), std::vector<std::string>{});
    }
}

// A file inside that refuses to go stops the removal part-way: what is left stays under its private
// name, unlisted, refused for put-back, and goes once it no longer refuses.
TEST(TrashEmptierKilled, AFileThatRefusesLeavesAnUnlistedRemnantUntilItGoes) {
    EmptyingHome h;
    const WaitingItem item = h.movedFolder();
    const fs::path stubborn = fs::path(*item.outcome.trashedPath) / "sub3" / "f3";
    TrashEmptier emptier = h.emptier();
    const bool immutable = setImmutable(stubborn, true);
    if (!immutable) {
        // No immutable attribute here: a remover that stops part-way as such a file makes it stop.
        emptier.remove = [](platform::OpenedItem& opened, const std::string& removing) {
            opened.rename(opened.folder(), removing, opened.shownAs().parent_path() / removing);
            platform::FileOperations::removeTreeIn(opened.folder(), removing + "/sub0", opened.shownAs());
            throw platform::FileOperationError("Couldn't remove it.", EPERM);
        };
    }
    const auto result = emptier.empty({item}).at(0);
    EXPECT_FALSE(result.emptied);
    EXPECT_TRUE(result.reason.value_or("").starts_with(
        "Part of it is already gone; Mivane removes the rest at its next check. "))
        << result.reason.value_or("");
    h.expectWholeOrNotListed();
    EXPECT_EQ(h.listedFiles(), 0);
    EXPECT_EQ(h.records().size(), 1u);
    EXPECT_THROW(h.f.engine(std::make_shared<FolderTrash>(h.trash)).restore(item.outcome), std::exception);
    EXPECT_FALSE(FileSystem::status(item.outcome.originalPath));

    // Still refusing: the record stays for the next time.
    RemovalJournal::inSupportDirectory(h.f.support).finishEnded();
    if (immutable) {
        EXPECT_EQ(h.records().size(), 1u);
        for (const auto& name : FileSystem::childNames(h.trash)) setImmutable(h.trash / name / "sub3" / "f3", false);
    }
    // The next emptying finishes it first, whatever it is asked to empty, and the log says it went.
    h.emptier().empty({});
    EXPECT_EQ(h.records(), std::vector<std::string>{});
    EXPECT_EQ(FileSystem::childNames(h.trash), std::vector<std::string>{});
    const auto lines = h.f.log.entries();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().kind, LogEntry::Kind::emptied);
    EXPECT_EQ(lines.back().trashedPath, item.outcome.trashedPath);
    EXPECT_EQ(lines.back().bytes, item.outcome.bytes);
    EXPECT_EQ(TrashInspector::state(item.outcome, std::nullopt, std::nullopt), TrashedItemState::gone);
}
