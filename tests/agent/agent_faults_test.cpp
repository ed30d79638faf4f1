// The agent when its file calls fail: the built program runs with the fault injector preloaded
// (tests/support/fault_injector.c), each chosen call failing with a chosen error at a chosen count.
// Whatever fails, a clean check and an undo afterwards leave every planted file at its place or in
// the Trash with a record that puts it back byte for byte.
#include "core/records/action_log.h"
#include "core/trash/usual_trash.h"
#include "core/schedule/schedule_store.h"
#include "core/schedule/scheduled_runner.h"
#include "tests/agent/agent_runner.h"
#include "test_build_paths.h"

#include <gtest/gtest.h>

#include <map>

namespace tesset {
namespace {

namespace fs = std::filesystem;
using testing::AgentResult;
using testing::lines;
using testing::makeFile;
using testing::readText;
using testing::writeText;

fs::path injector() { return fs::path(TESSET_BINARY_DIR) / "libtesset_fault_injector.so"; }

std::string withoutStamp(const std::string& line) { return line.size() > 21 ? line.substr(21) : line; }

// Two browser caches the schedule takes on every run, the schedule on and due, automatic moves approved.
struct FaultHome : testing::AgentFixture {
    const fs::path log = dir / "faults.log";
    const std::vector<fs::path> planted{home / "Library/Caches/Google/Chrome/Default/Cache/Cache_Data/data_1",
                                        home / "Library/Caches/Firefox/Profiles/ab12.default/cache2/entries/E1"};
    std::map<fs::path, std::string> bytes;
    const std::string state = R"({"automaticMovesApproved":true,"foldersNotAllowed":[],"kindLastMoved":{}})";

    FaultHome() {
        makeFile(planted[0], 300'000);
        makeFile(planted[1], 200'001);
        for (const auto& file : planted) bytes[file] = readText(file);
        writeText(support / "schedule.json",
                  R"({"enabled":true,"frequency":"daily","hour":2,"minute":0,"requirePower":false,)"
                  R"("requiredIdleMinutes":0,"requireNoBuilds":false,)"
                  R"("kinds":{"browsers":{"frequency":"everyRun","minimumAgeDays":0}}})");
        writeText(support / "schedule-state.json", state);
    }

    // The agent with `rules` in force (TESSET_FAULTS); the failures made are logged.
    AgentResult faulty(const std::vector<std::string>& arguments, const std::string& rules) const {
        EXPECT_TRUE(fs::exists(injector())) << injector() << " wasn't built";
        auto environment = this->environment();
        environment.push_back("LD_PRELOAD=" + injector().string());
        environment.push_back("TESSET_FAULTS=" + rules);
        environment.push_back("TESSET_FAULT_LOG=" + log.string());
#if defined(__SANITIZE_ADDRESS__)
        // The injector is loaded before the sanitizer's runtime, which would otherwise refuse to start.
        environment.push_back("ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0");
#endif
        return testing::runAgent(arguments, environment, dir.path());
    }
    std::string faultsMade() const { return fs::exists(log) ? readText(log) : std::string(); }

    // Every planted file is at its place with its bytes, or in the Trash under a record that puts it
    // back byte for byte (tried here, through the engine's own put-back); nothing in the Trash is
    // recorded nowhere.
    void expectNothingLost() const {
        std::map<fs::path, std::pair<RunReceipt, MoveOutcome>> recorded;
        for (const auto& receipt : ActionLog(support).receipts())
            for (const auto& outcome : receipt.moved())
                if (outcome.trashedPath) recorded[fs::path(*outcome.trashedPath)] = {receipt, outcome};
        if (fs::exists(trash)) {
            for (const auto& entry : fs::directory_iterator(trash))
                EXPECT_TRUE(recorded.contains(entry.path())) << entry.path() << " lies in the Trash unrecorded";
        }
        Environment environment{{"HOME", home.string()}, {"TESSET_TEST_TRASH_FOLDER", trash.string()}};
        const auto runner = ScheduledRunner::standard(support, home, usualTrash(environment));
        for (const auto& [where, record] : recorded) {
            if (!fs::exists(where)) continue;
            for (const auto& result : runner.undo(record.first, std::set<std::string>{record.second.id()}))
                EXPECT_FALSE(result.error) << where << ": " << result.error.value_or("");
        }
        for (const auto& file : planted) {
            ASSERT_TRUE(fs::exists(file)) << file << " is neither at its place nor put back";
            EXPECT_EQ(readText(file), bytes.at(file)) << file;
        }
    }
};

struct Row {
    const char* operation;       // "tick", or "undo-last-run" after a clean run
    const char* rule;            // call:ERROR:at[:times[:path]]
    const char* skip = nullptr;  // why the row can't hold yet
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.operation << " with " << row.rule; }

class AgentFaults : public ::testing::TestWithParam<Row> {};

TEST_P(AgentFaults, EndWithEachFileAtItsPlaceOrRecordedInTheTrash) {
    const Row& row = GetParam();
    if (row.skip) GTEST_SKIP() << row.skip;
    FaultHome f;
    if (std::string(row.operation) == "undo-last-run") {
        const auto run = f.agent({"tick"});
        ASSERT_EQ(run.status, 0) << run.err;
        ASSERT_FALSE(fs::exists(f.planted[0])) << run.out;
    }
    const auto faulted = f.faulty({row.operation}, row.rule);
    EXPECT_TRUE(faulted.status == 0 || faulted.status == 1) << faulted.status << "\n" << faulted.err;
    EXPECT_EQ(faulted.err.find("terminate called"), std::string::npos) << faulted.err;
    EXPECT_NE(f.faultsMade(), "") << "the fault was never reached\n" << faulted.out;

    const auto clean = f.agent({"tick"});
    EXPECT_EQ(clean.status, 0) << clean.err;
    const auto undo = f.agent({"undo-last-run"});
    EXPECT_EQ(undo.status, 0) << undo.err;
    f.expectNothingLost();
    if (HasFailure())
        std::cerr << "faulted:\n" << faulted.out << faulted.err << "faults made:\n" << f.faultsMade() << "clean:\n"
                  << clean.out << "undo:\n" << undo.out;
}

INSTANTIATE_TEST_SUITE_P(
    Table, AgentFaults,
    ::testing::Values(Row{"tick", "open:EIO:1:1:schedule-state.json"}, Row{"tick", "open:EMFILE:1:1:growth.json"},
                      Row{"tick", "open:EIO:1:1:schedule.json"}, Row{"tick", "renameat2:EIO:1:1"},
                      Row{"tick", "renameat2:ENOSPC:2:0"}, Row{"tick", "openat:EMFILE:3:1:Library/Caches"},
                      Row{"tick", "openat:EIO:1:0:Cache_Data"}, Row{"tick", "statx:ENOMEM:2:1:Library/Caches"},
                      Row{"tick", "write:ENOSPC:1:0:receipts"}, Row{"tick", "write:EIO:2:1:receipts"},
                      Row{"tick", "fsync:EIO:1:1:receipts"}, Row{"tick", "mkdir:EIO:1:1"},
                      Row{"tick", "read:EIO:1:1:receipts"}, Row{"tick", "unlink:EIO:1:0"},
                      Row{"tick", "rename:ENOSPC:1:0"}, Row{"undo-last-run", "renameat2:EIO:1:1"},
                      Row{"undo-last-run", "renameat2:ENOSPC:2:0"}, Row{"undo-last-run", "openat:EMFILE:2:1"},
                      Row{"undo-last-run", "openat:EIO:1:0:trash"}, Row{"undo-last-run", "open:EIO:1:1:receipts/"},
                      Row{"undo-last-run", "write:ENOSPC:1:0:receipts"}, Row{"undo-last-run", "unlink:EIO:1:0"},
                      Row{"undo-last-run", "statx:EIO:1:1:trash"}));

// One failed open of the schedule's state skips the check and keeps the file as it was: the
// approval of automatic moves stays, and the next check runs.
TEST(AgentFaultCases, AStateFileThatCouldntBeReadOnceIsNeitherGuessedNorWrittenOver) {
    FaultHome f;
    const auto r = f.faulty({"tick"}, "open:EIO:1:1:schedule-state.json");
    ASSERT_FALSE(lines(r.out).empty()) << r.err;
    EXPECT_EQ(withoutStamp(lines(r.out)[0]),
              "Mivane couldn't read \"" + (f.support / "schedule-state.json").string() +
                  "\" (Input/output error). The scheduled check was skipped, so nothing was moved.");
    EXPECT_EQ(readText(f.support / "schedule-state.json"), f.state);
    EXPECT_TRUE(fs::exists(f.planted[0]));
    EXPECT_TRUE(ScheduleStore(f.support).loadState().automaticMovesApproved);

    const auto next = f.agent({"tick"});
    ASSERT_FALSE(lines(next.out).empty());
    EXPECT_TRUE(withoutStamp(lines(next.out)[0]).starts_with("Moved 2 item(s)")) << next.out;
}

// The growth history whose open fails is left whole; the step says it was skipped.
TEST(AgentFaultCases, AGrowthHistoryThatCouldntBeReadIsKept) {
    FaultHome f;
    const std::string history =
        R"({"samples":[{"at":"2026-01-01T00:00:00Z","freeBytes":1,"totalBytes":2,"sizes":{}},)"
        R"({"at":"2026-01-02T00:00:00Z","freeBytes":1,"totalBytes":2,"sizes":{}}],"titles":{}})";
    writeText(f.support / "growth.json", history);
    const auto r = f.faulty({"tick"}, "open:EMFILE:1:2:growth.json");
    EXPECT_NE(r.out.find("Today's look at free space was skipped this time: Mivane couldn't read \"" +
                         (f.support / "growth.json").string() + "\" (Too many open files)."),
              std::string::npos)
        << r.out;
    EXPECT_EQ(readText(f.support / "growth.json"), history);
    for (const auto& entry : fs::directory_iterator(f.support))
        EXPECT_EQ(entry.path().filename().string().find("growth.json."), std::string::npos) << entry.path();
}

// A home that may not be read (every open in it refused, as mode 000 refuses an ordinary user)
// previews as such, in one sentence, and not as a home with nothing in it.
TEST(AgentFaultCases, AnUnreadableHomeIsSaidNotShownAsEmpty) {
    FaultHome f;
    const auto r = f.faulty({"preview"}, "openat:EACCES:1:0:" + f.home.string() + ";open:EACCES:1:0:" + f.home.string());
    EXPECT_EQ(r.status, 0) << r.err;
    const auto said = lines(r.out);
    ASSERT_EQ(said.size(), 2u) << r.out;
    EXPECT_EQ(said[0], "Preview (nothing moved): 0 item(s), 0 KB");
    EXPECT_EQ(said[1], "Mivane couldn't read your home folder " + f.home.string() +
                           " (Permission denied), so nothing in it was looked at.");
    EXPECT_NE(f.faultsMade(), "");
}

// With no time-zone file to be read the agent still works in UTC, and a run's failure ends in a sentence.
TEST(AgentFaultCases, NoTimeZoneDatabaseIsNoCrash) {
    FaultHome f;
    for (const char* command : {"tick", "status", "undo-last-run", "preview"}) {
        const auto r = f.faulty({command}, "open:ENOENT:1:0:zoneinfo;fopen:ENOENT:1:0:zoneinfo;"
                                           "opendir:ENOENT:1:0:zoneinfo;stat:ENOENT:1:0:zoneinfo");
        EXPECT_EQ(r.status, 0) << command << "\n" << r.err;
        EXPECT_EQ(r.err, "") << command;
        EXPECT_FALSE(r.out.empty()) << command;
    }
    EXPECT_NE(f.faultsMade(), "");
}

}  // namespace
}  // namespace tesset

namespace tesset {
namespace {

// An undo whose read of the records failed says so, and puts back nothing older in their place.
TEST(AgentFaultCases, AnUndoThatCouldntReadTheRecordsSaysSo) {
    FaultHome f;
    ASSERT_EQ(f.agent({"tick"}).status, 0);
    const auto runs = ActionLog(f.support).receipts();
    ASSERT_EQ(runs.size(), 1u);
    const auto r = f.faulty({"undo-last-run"}, "open:EIO:1:1:receipts/" + runs[0].id + ".json");
    EXPECT_EQ(r.out, "Mivane couldn't read its records (\"" +
                         (f.support / "receipts" / (runs[0].id + ".json")).string() + "\": Input/output error).\n");
    EXPECT_FALSE(fs::exists(f.planted[0]));
    EXPECT_EQ(f.agent({"undo-last-run"}).out, "Undo of run " + runs[0].id + ": 2 of 2 item(s) put back.\n");
}

}  // namespace
}  // namespace tesset
