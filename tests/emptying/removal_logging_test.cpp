// Every item removed for good is logged `emptied` once, or is still recorded for the finisher:
// whatever stops an emptying (a kill at any moment, a log that can't be written), never neither and
// never twice.
#include "core/emptying/recorded_removal.h"
#include "core/emptying/trash_emptier.h"
#include "core/emptying/trash_lister.h"
#include "core/foundation/file_system.h"
#include "core/records/removal_journal.h"
#include "core/trash/folder_trash.h"
#include "tests/emptying/home_emptier.h"
#include "tests/moving/move_engine_fixture.h"
#include "tests/support/killed_run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace tesset;
using namespace tesset::testing;

namespace {

constexpr int itemCount = 5;

// A home whose Trash holds folders a run moved there.
struct LoggedHome {
    MoveFixture f;
    fs::path trash = f.home / ".Trash";
    std::vector<WaitingItem> items;

    LoggedHome() {
        std::vector<CleanupItem> chosen;
        for (int i = 0; i < itemCount; ++i) {
            const fs::path folder = f.home / "work" / ("cache" + std::to_string(i));
            for (int file = 0; file < 60; ++file) writeText(folder / ("f" + std::to_string(file)), "x");
            chosen.push_back(MoveFixture::item(folder, 100 + i));
        }
        const auto receipt = f.engine(std::make_shared<FolderTrash>(trash)).run(chosen, RunKind::manual, std::nullopt, false);
        for (const auto& outcome : receipt.outcomes) {
            EXPECT_EQ(outcome.status, MoveOutcome::Status::moved) << outcome.reason.value_or("");
            items.push_back({outcome, TrashedItemState::waiting, receipt.startedAt, receipt.finishedAt});
        }
    }

    TrashEmptier emptier() const { return homeEmptier(f.log, f.home, f.support); }

    void finish() const { RemovalJournal::inSupportDirectory(f.support).finishEnded(); }

    // The records held: a record file of its own, or a slot that holds one.
    std::vector<std::string> records() const {
        std::vector<std::string> held;
        for (const auto& name : FileSystem::childNames(f.support / "removing"))
            if (!name.starts_with("slot-") || readText(f.support / "removing" / name).front() != '\0') held.push_back(name);
        return held;
    }

    int emptiedLines(const WaitingItem& item) const {
        int count = 0;
        for (const auto& line : f.log.entries())
            count += line.kind == LogEntry::Kind::emptied && line.runID == item.outcome.runID &&
                     line.trashedPath == item.outcome.trashedPath;
        return count;
    }

    // Each item whole in the Trash and not logged, or gone and logged once; nothing left recorded.
    void expectEachLoggedOnceOrThere() const {
        EXPECT_EQ(records(), std::vector<std::string>{});
        for (const auto& item : items) {
            const bool there = FileSystem::hasEntry(*item.outcome.trashedPath);
            EXPECT_EQ(emptiedLines(item), there ? 0 : 1) << *item.outcome.trashedPath << (there ? " is there" : " is gone");
            if (there) {
                EXPECT_EQ(FileSystem::childNames(*item.outcome.trashedPath).size(), 60u);
            }
        }
    }
};

// How many items the whole-Trash lines count: the summaries' numbers and the lines of single items.
int countedByWholeTrashLines(const ActionLog& log) {
    int counted = 0;
    std::map<std::string, int> single;
    for (const auto& line : log.entries()) {
        if (line.kind != LogEntry::Kind::emptied || !line.runID.starts_with("empty-all-")) continue;
        const std::string title = line.title.value_or("");
        counted += std::stoi(title.substr(title.find(": ") + 2));
        if (line.trashedPath) {
            EXPECT_EQ(++single[*line.trashedPath], 1) << *line.trashedPath << " counted twice";
        }
    }
    return counted;
}

}  // namespace

TEST(RemovalLogging, AKilledEmptyingLeavesEachItemLoggedOnceOrStillThere) {
    RandomMoments moments(103);
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        LoggedHome h;
        const KilledRun run([&] { h.emptier().empty(h.items); }, moments.next(round));
        moments.ran(round, run);
        h.finish();
        h.expectEachLoggedOnceOrThere();
        // What is left is emptied, and logged, by the next emptying; the finisher adds nothing more.
        h.emptier().empty(h.items);
        h.finish();
        for (const auto& item : h.items) EXPECT_EQ(h.emptiedLines(item), 1);
    }
}

TEST(RemovalLogging, AKilledWholeTrashEmptyingCountsEachRemovedItemOnce) {
    RandomMoments moments(1103);
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        LoggedHome h;
        const auto entries = TrashLister::list(h.f.home, {}, std::vector<fs::path>{h.trash}, 100).entries;
        ASSERT_EQ(entries.size(), static_cast<std::size_t>(itemCount));
        const KilledRun run([&] { h.emptier().emptyEverything(entries, {h.trash}, {}); }, moments.next(round));
        moments.ran(round, run);
        h.finish();
        EXPECT_EQ(h.records(), std::vector<std::string>{});
        int gone = 0;
        for (const auto& entry : entries) gone += !FileSystem::hasEntry(entry.path);
        EXPECT_EQ(countedByWholeTrashLines(h.f.log), gone);
    }
}

// A log that can't be written keeps the removal's record, line and all: the finisher writes it once
// the log can be written again, and only once, also when the line did reach the log.
TEST(RemovalLogging, ALineThatCouldntBeWrittenIsWrittenByTheFinisherOnce) {
    for (const bool lineReachedTheLog : {false, true}) {
        SCOPED_TRACE(lineReachedTheLog ? "the line reached the log" : "the line was lost");
        LoggedHome h;
        const fs::path logFile = h.f.support / "actions.jsonl";
        const std::string before = readText(logFile);
        fs::remove(logFile);
        makeFolder(logFile);  // refuses the append
        const auto results = h.emptier().empty({h.items[0]});
        ASSERT_TRUE(results.at(0).emptied) << results.at(0).reason.value_or("");
        EXPECT_FALSE(FileSystem::hasEntry(*h.items[0].outcome.trashedPath));
        EXPECT_EQ(h.records().size(), 1u);
        h.finish();  // still can't write: the record waits
        EXPECT_EQ(h.records().size(), 1u);

        fs::remove(logFile);
        writeText(logFile, before);
        if (lineReachedTheLog) {
            // As when the remover was stopped between writing its line and clearing its record.
            LogEntry line;
            line.date = IsoDate::now();
            line.runID = h.items[0].outcome.runID;
            line.kind = LogEntry::Kind::emptied;
            line.trashedPath = h.items[0].outcome.trashedPath;
            line.originalPath = h.items[0].outcome.originalPath;
            h.f.log.append({line});
        }
        h.finish();
        h.finish();
        h.expectEachLoggedOnceOrThere();
    }
}

// A removal that never got as far as renaming its item aside logs nothing and leaves no record:
// the item is still the Trash's, and emptied later it is logged once.
TEST(RemovalLogging, ARemovalThatNeverStartedIsNotLogged) {
    LoggedHome h;
    TrashEmptier refusing = h.emptier();
    refusing.remove = [](platform::OpenedItem&, const std::string&) {
        throw platform::FileOperationError("Couldn't remove it.", EIO);
    };
    EXPECT_FALSE(refusing.empty({h.items[0]}).at(0).emptied);
    h.finish();
    h.expectEachLoggedOnceOrThere();
    EXPECT_TRUE(h.emptier().empty({h.items[0]}).at(0).emptied);
    h.finish();
    h.expectEachLoggedOnceOrThere();
}

// Emptyings begun in one second each log under a run of their own: a summary already in the log for
// that second never stands for the removals of an emptying whose own summary couldn't be written.
TEST(RemovalLogging, AnotherEmptyingsSummaryNeverCountsTheseRemovals) {
    LoggedHome h;
    const auto entries = TrashLister::list(h.f.home, {}, std::vector<fs::path>{h.trash}, 100).entries;
    const Date now = IsoDate::now();
    // The summaries of earlier emptyings in this second and the next (the clock may tick meanwhile).
    h.f.log.append({RecordedRemoval::wholeTrashLine({}, now), RecordedRemoval::wholeTrashLine({}, now + std::chrono::seconds(1))});

    const fs::path logFile = h.f.support / "actions.jsonl";
    const std::string before = readText(logFile);
    TrashEmptier emptier = h.emptier();
    emptier.remove = [remove = emptier.remove, &logFile](platform::OpenedItem& item, const std::string& removing) {
        remove(item, removing);
        if (fs::is_directory(logFile)) return;
        fs::remove(logFile);
        makeFolder(logFile);  // the summary can't be written
    };
    EXPECT_EQ(emptier.emptyEverything(entries, {h.trash}, {}).removed.size(), entries.size());
    EXPECT_EQ(h.records().size(), entries.size());

    fs::remove(logFile);
    writeText(logFile, before);
    h.finish();
    EXPECT_EQ(h.records(), std::vector<std::string>{});
    EXPECT_EQ(countedByWholeTrashLines(h.f.log), itemCount);
}
