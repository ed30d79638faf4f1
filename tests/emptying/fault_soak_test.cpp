// The machine failing under every operation on the Trash: moves, put-backs, emptyings of one item
// and of the whole Trash, each run as a child with chosen file calls failing (the fault injector)
// and often killed part-way. However it ends, every planted file is at its place or in the Trash
// with its bytes and a record, or was removed for good and logged as such exactly once.
//
// A short soak runs with the suite; a long one by hand (README, "Fault soak").
#include "core/emptying/trash_emptier.h"
#include "core/emptying/trash_lister.h"
#include "core/foundation/file_system.h"
#include "core/records/provisional_receipt.h"
#include "core/records/removal_journal.h"
#include "core/trash/folder_trash.h"
#include "tests/emptying/home_emptier.h"
#include "tests/moving/move_engine_fixture.h"
#include "tests/support/killed_run.h"
#include "test_build_paths.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace tesset;
using namespace tesset::testing;

namespace {

constexpr int plantedCount = 4;

// The home, support folder and Trash of one soak, as a parent and its children both see them.
struct SoakPlace {
    fs::path root;
    fs::path home = root / "home";
    fs::path support = root / "support";
    fs::path trash = home / ".Trash";
    ActionLog log{support};
    ProtectionPolicy policy{home, {}, {home / "code"}, {home / "files"}, ProtectionPolicy::defaultSystemPrefixes()};

    MoveEngine engine() const {
        return MoveEngine(policy, std::make_shared<FolderTrash>(trash), std::nullopt, log, nullptr, false);
    }
    TrashEmptier emptier() const { return homeEmptier(log, home, support); }
    fs::path planted(int i) const { return home / "work" / ("cache" + std::to_string(i)); }

    // What a later start settles first: a killed run, put-back or removal.
    void settle() const {
        ProvisionalReceipt::recoverEnded(log);
        RemovalJournal::inSupportDirectory(support).finishEnded();
    }

    std::vector<WaitingItem> waiting() const {
        std::vector<WaitingItem> items;
        for (const auto& receipt : log.receipts())
            for (const auto& outcome : receipt.moved())
                if (outcome.trashedPath && FileSystem::hasEntry(*outcome.trashedPath))
                    items.push_back({outcome, TrashedItemState::waiting, receipt.startedAt, receipt.finishedAt});
        return items;
    }

    void step(const std::string& name) const {
        if (name == "settle") return settle();
        if (name == "move") {
            std::vector<CleanupItem> chosen;
            for (int i = 0; i < plantedCount; ++i)
                if (FileSystem::hasEntry(planted(i))) chosen.push_back(MoveFixture::item(planted(i), 10));
            engine().run(chosen, RunKind::manual, std::nullopt, false);
        } else if (name == "put-back") {
            const auto receipts = log.receipts();
            if (!receipts.empty()) engine().restoreRun(receipts.front(), std::nullopt);
        } else if (name == "empty-one") {
            const auto items = waiting();
            if (!items.empty()) emptier().empty({items.front()});
        } else if (name == "empty-all") {
            const auto entries = TrashLister::list(home, {}, std::vector<fs::path>{trash}, 100).entries;
            emptier().emptyEverything(entries, {trash}, {});
        }
    }
};

std::string environmentOr(const char* name, const std::string& otherwise) {
    const char* value = std::getenv(name);
    return value && *value ? value : otherwise;
}

// A child of this test program running one step, the fault injector preloaded with `rules`.
void runStep(const SoakPlace& place, const std::string& step, const std::string& rules) {
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    std::vector<std::string> environment{"TESSET_SOAK_ROOT=" + place.root.string(), "TESSET_SOAK_STEP=" + step,
                                         "LD_PRELOAD=" + (fs::path(TESSET_BINARY_DIR) / "libtesset_fault_injector.so").string(),
                                         "TESSET_FAULTS=" + rules, "HOME=" + place.home.string()};
#if defined(__SANITIZE_ADDRESS__)
    environment.push_back("ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0");
#endif
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string filter = "--gtest_filter=FaultSoakStep.Run";
    char* argv[] = {const_cast<char*>(self.c_str()), filter.data(), nullptr};
    if (const int quiet = ::open("/dev/null", O_WRONLY); quiet >= 0) ::dup2(quiet, STDOUT_FILENO);
    ::execve(self.c_str(), argv, envp.data());
    ::_exit(127);
}

// Every file as it was planted: at its place, or in the Trash under a record, or removed for good
// and logged once (by its item's line, or counted in a whole-Trash line).
struct Ledger {
    std::map<int, std::string> bytes;  // the planted generation of each place
    int emptiedByWholeTrash = 0;       // items gone with no line of their own, so far
    int generation = 0;

    void plant(const SoakPlace& place, int i) {
        bytes[i] = "generation " + std::to_string(++generation) + " of " + std::to_string(i);
        writeText(place.planted(i) / "data", bytes[i]);
    }

    static int wholeTrashCount(const ActionLog& log) {
        int counted = 0;
        for (const auto& line : log.entries())
            if (line.kind == LogEntry::Kind::emptied && line.runID.starts_with("empty-all-")) {
                const std::string title = line.title.value_or("");
                counted += std::stoi(title.substr(title.find(": ") + 2));
            }
        return counted;
    }

    std::set<std::string> settled;  // moves whose trashed item came back or went for good, counted

    // Checks each planted item and plants again what went for good.
    void check(const SoakPlace& place) {
        std::map<std::string, int> itemLines;
        for (const auto& line : place.log.entries())
            if (line.kind == LogEntry::Kind::emptied && line.trashedPath && !line.runID.starts_with("empty-all-"))
                ++itemLines[line.runID + "\n" + *line.trashedPath];
        for (const auto& [key, count] : itemLines) EXPECT_EQ(count, 1) << key << " logged " << count << " times";
        const auto receipts = place.log.receipts();
        for (int i = 0; i < plantedCount; ++i) {
            // The moves of this place whose trashed item is gone and not yet counted.
            std::vector<MoveOutcome> gone;
            bool inTrash = false;
            for (const auto& receipt : receipts)
                for (const auto& outcome : receipt.moved()) {
                    if (outcome.originalPath != place.planted(i).string() || !outcome.trashedPath) continue;
                    if (FileSystem::hasEntry(*outcome.trashedPath)) {
                        EXPECT_FALSE(inTrash) << place.planted(i) << " is in the Trash twice";
                        inTrash = true;
                        EXPECT_EQ(readText(fs::path(*outcome.trashedPath) / "data"), bytes[i]) << *outcome.trashedPath;
                    } else if (!settled.contains(outcome.runID + "\n" + *outcome.trashedPath)) {
                        gone.push_back(outcome);
                    }
                }
            const bool atPlace = FileSystem::hasEntry(place.planted(i));
            if (atPlace) {
                EXPECT_EQ(readText(place.planted(i) / "data"), bytes[i]) << place.planted(i);
            }
            EXPECT_FALSE(atPlace && inTrash) << place.planted(i) << " is both at its place and in the Trash";
            if (atPlace || inTrash) {
                // What went and came back is settled: only one copy of the place's item is ever about.
                for (const auto& outcome : gone) settled.insert(outcome.runID + "\n" + *outcome.trashedPath);
                continue;
            }
            ASSERT_EQ(gone.size(), 1u) << place.planted(i) << " is neither at its place, nor in the Trash, nor gone by one move";
            const std::string key = gone[0].runID + "\n" + *gone[0].trashedPath;
            if (!itemLines.contains(key)) ++emptiedByWholeTrash;
            settled.insert(key);
            plant(place, i);
        }
        EXPECT_EQ(wholeTrashCount(place.log), emptiedByWholeTrash) << "items gone with the whole Trash, counted once";
    }
};

}  // namespace

// The child's side: one step of the soak whose place the parent names.
TEST(FaultSoakStep, Run) {
    const std::string root = environmentOr("TESSET_SOAK_ROOT", "");
    if (root.empty()) GTEST_SKIP() << "run by FaultSoak as its child";
    SoakPlace{root}.step(environmentOr("TESSET_SOAK_STEP", ""));
}

TEST(FaultSoak, EveryFileStaysWholeInOnePlaceOrIsLoggedGoneOnce) {
    TempDir dir("soak");
    const SoakPlace place{dir.path()};
    Ledger ledger;
    for (int i = 0; i < plantedCount; ++i) ledger.plant(place, i);
#if defined(__SANITIZE_ADDRESS__)
    const std::string shortRun = "60";  // each child starts the sanitizer's runtime
#else
    const std::string shortRun = "250";
#endif
    const int rounds = std::stoi(environmentOr("TESSET_SOAK_ROUNDS", shortRun));
    std::mt19937 random(static_cast<unsigned>(std::stoul(environmentOr("TESSET_SOAK_SEED", "103"))));
    const std::vector<std::string> steps{"move", "move", "put-back", "empty-one", "empty-all", "settle"};
    const std::vector<std::string> calls{"open",  "openat", "rename", "renameat2", "unlink", "unlinkat", "write",
                                         "pwrite", "fsync", "fdatasync", "fallocate", "mkdir", "read", "statx"};
    const std::vector<std::string> errors{"EIO", "ENOSPC", "ENOMEM", "EMFILE"};
    auto pick = [&](const auto& from) { return from[random() % from.size()]; };
    for (int round = 0; round < rounds; ++round) {
        const std::string step = pick(steps);
        std::string rules;
        for (int rule = 0, count = static_cast<int>(random() % 3); rule < count; ++rule)
            rules += pick(calls) + ":" + pick(errors) + ":" + std::to_string(1 + random() % 40) + ":" +
                     std::to_string(1 + random() % 3) + ";";
        const bool kill = random() % 3 == 0;
        const auto delay = std::chrono::microseconds(random() % 20000);
        SCOPED_TRACE("round " + std::to_string(round) + ": " + step + " with " + rules + (kill ? " killed" : ""));
        const KilledRun run([&] { runStep(place, step, rules); }, kill ? std::optional(delay) : std::nullopt);
        EXPECT_EQ(run.survivors(), std::vector<pid_t>{});
        // A clean start afterwards settles what the step left, then every file is accounted for.
        place.settle();
        ledger.check(place);
        if (HasFatalFailure()) return;
    }
}

// A record whose drive is away holds its slot; on a full disk (no new room for a slot or a record
// file) the next removal still has a slot set aside, and the held record stays for its drive.
TEST(FaultSoak, AHeldSlotNeverBlocksEmptyingOnAFullDisk) {
    TempDir dir("soak");
    const SoakPlace place{dir.path()};
    Ledger ledger;
    ledger.plant(place, 0);
    place.step("move");
    const auto items = place.waiting();
    ASSERT_EQ(items.size(), 1u);

    const fs::path away = place.root / "away" / "drive";
    const nlohmann::json held{{"folder", away.string()},
                              {"folderIdentity", {{"device", 999999}, {"inode", 5}}},
                              {"name", ".tesset-removing-away"},
                              {"identity", {{"device", 999999}, {"inode", 6}}},
                              {"item", (away / "item").string()}};
    std::string slot = held.dump() + "\n";
    slot.resize(16 * 1024, '\0');
    writeText(place.support / "removing" / "slot-0", slot);
    place.settle();
    EXPECT_EQ(readText(place.support / "removing" / "slot-0"), slot);

    const KilledRun run([&] { runStep(place, "empty-one", "fallocate:ENOSPC:1:0;openat:ENOSPC:1:0:.making;open:ENOSPC:1:0:.making"); },
                        std::nullopt);
    EXPECT_FALSE(FileSystem::hasEntry(*items[0].outcome.trashedPath)) << "the emptying found no room for its record";
    int lines = 0;
    for (const auto& line : place.log.entries())
        lines += line.kind == LogEntry::Kind::emptied && line.trashedPath == items[0].outcome.trashedPath;
    EXPECT_EQ(lines, 1);
    place.settle();
    EXPECT_EQ(readText(place.support / "removing" / "slot-0"), slot);
}
