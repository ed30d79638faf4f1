/*
 * Checks the written form of receipts, outcomes, log lines and identities, and the folder and log
 * file that keep them. The record tests send fixed records through two encoders, the json tree and
 * the direct appendJson, which must give the same bytes, and read them back to compare with the
 * start. The ActionLog tests save and append in a temp folder, damage its contents by hand, and
 * check which records still come back and in what order.
 */
#include "core/foundation/error.h"
#include "core/foundation/json_io.h"
#include "core/records/action_log.h"
#include "core/records/identity_record.h"
#include "core/records/log_entry.h"
#include "core/emptying/run_history.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tesset;
using namespace tesset::testing;
using nlohmann::json;

namespace {

const Date t0 = IsoDate::fromUnix(1700000000);  // 2023-11-14T22:13:20Z

// The device is negative and the inode is the largest 64-bit unsigned value, so a writer or reader
// that takes either through the wrong integer type shows. The birth, ecosystem, original digest
// and the reinstall step's repository stay unset; everyOutcomeField adds them.
MoveOutcome fullOutcome() {
    MoveOutcome o;
    o.runID = "r1";
    o.itemID = "node.modules:/p/node_modules";
    o.title = "node_modules";
    o.originalPath = "/p/node_modules";
    o.trashedPath = "/t/x";
    o.bytes = 42;
    o.status = MoveOutcome::Status::moved;
    o.reason = "Kept";
    o.trashedDevice = -3;
    o.trashedInode = 18446744073709551615ull;
    o.keeperPath = "/k";
    o.contentHash = "ab";
    o.reinstall = ReinstallStep{"/p", std::nullopt, {{"npm", "ci"}}};
    return o;
}

// Kind, note and the free sizes stay unset. The end is always five seconds after the start: t0 at
// 22:13:20 gives 22:13:25 in the expected texts.
RunReceipt receipt(std::string id, Date startedAt) {
    RunReceipt r;
    r.id = std::move(id);
    r.startedAt = startedAt;
    r.finishedAt = startedAt + std::chrono::seconds(5);
    return r;
}

// Goes through the json tree, and serves as the reference the direct writer is compared with.
std::string encode(const auto& record) { return JsonIO::encode(json(record)); }

// Every field set, none at its default, so a field one encoder forgets shows.
MoveOutcome everyOutcomeField() {
    MoveOutcome o = fullOutcome();
    o.status = MoveOutcome::Status::skipped;
    o.trashedBirth = -1;
    o.reinstall->repository = "/p/.git";
    o.ecosystem = "node";
    o.originalDigest = "cd";
    return o;
}

RunReceipt everyReceiptField() {
    RunReceipt r = receipt("r1", t0);
    r.freeBefore = 10;
    r.freeAfter = 52;
    // A full outcome followed by a default one covers the separator between elements and, in the
    // second, the absent optional fields.
    r.outcomes = {everyOutcomeField(), MoveOutcome{}};
    r.repoChecks = {RepoCheck{"/repo", 7, false, {"HEAD moved"}}};
    r.kind = RunKind::dryRun;
    r.note = "Preview";
    return r;
}

LogEntry everyEntryField() {
    // Filled by position, so the values must follow the order in which LogEntry declares its
    // fields: date, run, kind, title, original path, trashed path, bytes, message.
    return LogEntry{t0, "r1", LogEntry::Kind::removedLocalCopies, "b", "/a/b", "/t/b", 42, "Done"};
}

// The tree, the strict reader and the direct writer agree on a record: the direct text is the tree's,
// and the record reads back whole from either.
template <class Record>
void roundTrips(const Record& record) {
    const std::string encoded = encode(record);
    std::string direct;
    appendJson(direct, record);
    EXPECT_EQ(direct, encoded);
    // Read from the tree with no text in between: if this holds and the next line fails, the fault
    // lies in writing or parsing the text and not in the field reader.
    EXPECT_EQ(json(record).template get<Record>(), record);
    EXPECT_EQ(json::parse(direct).template get<Record>(), record);
}

}  // namespace

TEST(RunRecords, GoldenJson) {
    RunReceipt full = receipt("r1", t0);
    full.freeBefore = 10;
    full.freeAfter = 52;
    full.outcomes = {fullOutcome()};
    full.repoChecks = {RepoCheck{"/repo", 7, false, {"HEAD moved"}}};
    full.kind = RunKind::dryRun;
    full.note = "Preview";
    // Stored receipts depend on this exact text. Keys stand in alphabetical order, slashes are
    // written as \/, and the reinstall step shows no repository key because it has none.
    EXPECT_EQ(encode(full),
              R"({"finishedAt":"2023-11-14T22:13:25Z","freeAfter":52,"freeBefore":10,"id":"r1","kind":"dryRun",)"
              R"("note":"Preview","outcomes":[{"bytes":42,"contentHash":"ab","itemID":"node.modules:\/p\/node_modules",)"
              R"("keeperPath":"\/k","originalPath":"\/p\/node_modules","reason":"Kept",)"
              R"("reinstall":{"folder":"\/p","steps":[["npm","ci"]]},"runID":"r1","status":"moved",)"
              R"("title":"node_modules","trashedDevice":-3,"trashedInode":18446744073709551615,"trashedPath":"\/t\/x"}],)"
              R"("repoChecks":[{"differences":["HEAD moved"],"filesChecked":7,"identical":false,"repo":"\/repo"}],)"
              R"("startedAt":"2023-11-14T22:13:20Z"})");

    // Optional fields are left out, never written as null.
    RunReceipt bare = receipt("r2", t0);
    // Bytes is never set here and still appears below as 0, and the empty list of checks appears
    // as []. Only optional fields may vanish from the text; plain ones are written even at their
    // default.
    MoveOutcome skipped;
    skipped.runID = "r2";
    skipped.itemID = "a:é";
    skipped.title = "é";
    skipped.originalPath = "/a";
    skipped.status = MoveOutcome::Status::skipped;
    bare.outcomes = {skipped};
    EXPECT_EQ(encode(bare),
              R"({"finishedAt":"2023-11-14T22:13:25Z","id":"r2","outcomes":[{"bytes":0,"itemID":"a:é",)"
              R"("originalPath":"\/a","runID":"r2","status":"skipped","title":"é"}],"repoChecks":[],)"
              R"("startedAt":"2023-11-14T22:13:20Z"})");

    // The three nullopt values are title, trashed path and bytes, and the expected line has no key
    // for them.
    LogEntry line{t0, "r1", LogEntry::Kind::repoCheck, std::nullopt, "/repo", std::nullopt, std::nullopt,
                  "Identical: 7 files"};
    EXPECT_EQ(encode(line), R"({"date":"2023-11-14T22:13:20Z","kind":"repoCheck","message":"Identical: 7 files",)"
                            R"("originalPath":"\/repo","runID":"r1"})");

    // What is written reads back equal.
    EXPECT_EQ(json::parse(encode(full)).get<RunReceipt>(), full);
    EXPECT_EQ(json::parse(encode(bare)).get<RunReceipt>(), bare);
    EXPECT_EQ(json::parse(encode(line)).get<LogEntry>(), line);
    // The id is the run id, a colon and the item id. The item id holds a colon of its own, so only
    // the first one here separates the two.
    EXPECT_EQ(fullOutcome().id(), "r1:node.modules:/p/node_modules");
}

TEST(RunRecords, DirectFormIsTheEncodersBytes) {
    // Every optional field present and absent, strings needing escapes, and paths that aren't UTF-8.
    MoveOutcome odd = fullOutcome();
    odd.title = "say \"hi\"\tnow\\";
    // Holds a valid two-byte character, then two bytes that never occur in UTF-8, and at the end a
    // three-byte character cut off after its second byte. Both encoders must treat the bad bytes
    // alike.
    odd.originalPath = "/Users/ann/caf\xC3\xA9/\xFF\xFEraw/\xE2\x82";
    odd.trashedPath = "/t/\xF0\x9F\x98\x80\n";
    // Besides the line feed, which has a short escape in JSON, this has a control character that
    // can only be written by its number.
    odd.reason = "Line one\nline two \x01";
    odd.trashedBirth = -1;
    odd.ecosystem = "node";
    odd.reinstall.reset();
    MoveOutcome bare;
    bare.status = MoveOutcome::Status::planned;

    RunReceipt full = receipt("r1", t0);
    // A negative and a zero: a writer that took 0 for an absent value would leave the key out and
    // differ from the other one.
    full.freeBefore = -10;
    full.freeAfter = 0;
    full.outcomes = {fullOutcome(), odd, bare};
    full.repoChecks = {RepoCheck{"/repo", 7, false, {"HEAD moved", "a/\xFF"}}, RepoCheck{"/r2", 0, true, {}}};
    full.kind = RunKind::scheduled;
    full.note = "Weekly /\"run\"";
    // The last receipt has an empty id and a default date, the plainest values the writers can
    // meet.
    for (const RunReceipt& r : {full, receipt("r2", t0), receipt("", Date{})}) {
        std::string out;
        appendJson(out, r);
        EXPECT_EQ(out, encode(r)) << r.id;
    }
    for (const MoveOutcome& o : full.outcomes) {
        // The text starts non-empty because appendJson must add to what is there. Clearing the
        // string first would lose the x and, in real use, whatever was written before the record.
        std::string out = "x";
        appendJson(out, o);
        EXPECT_EQ(out, "x" + encode(o));
    }

    // The second line has its optional fields absent, the third has them present but empty. The
    // two are different texts, and both writers must keep them apart.
    const LogEntry lines[] = {
        {t0, "r1", LogEntry::Kind::moved, odd.title, odd.originalPath, odd.trashedPath, 42, odd.reason},
        {t0, "r1", LogEntry::Kind::removedLocalCopies, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
         std::nullopt},
        {Date{}, "", LogEntry::Kind::failed, "", "", "", -1, ""}};
    for (const auto& line : lines) {
        std::string out;
        appendJson(out, line);
        EXPECT_EQ(out, encode(line));
    }
}

TEST(RunRecords, ReadingRefusesWhatTheFormDoesNotAllow) {
    // The base comes from the encoder itself and is known to be complete, so each case below
    // differs from a readable receipt only by its own change.
    const json good = json::parse(encode(receipt("r", t0)));
    // Works on a copy, so no change carries over into the next case.
    auto with = [&](const std::function<void(json&)>& change) {
        json j = good;
        change(j);
        return j;
    };
    json outcome = json::parse(encode(fullOutcome()));
    struct Case {
        const char* what;
        json value;
        bool decodes;
    };
    // Reading is strict about known fields and lenient about unknown ones. A fault deep inside
    // refuses the whole receipt: two outcomes of which one has an unknown status give no receipt
    // at all, not a receipt with one outcome.
    const std::vector<Case> cases{
        {"unknown keys and null optionals", with([](json& j) { j["extra"] = 1; j["note"] = nullptr; }), true},
        {"slashes written plainly", with([](json& j) { j["id"] = "a/b"; }), true},
        {"no repoChecks", with([](json& j) { j.erase("repoChecks"); }), false},
        {"null id", with([](json& j) { j["id"] = nullptr; }), false},
        {"fraction of a second", with([](json& j) { j["startedAt"] = "2023-11-14T22:13:20.5Z"; }), false},
        {"offset other than Z", with([](json& j) { j["startedAt"] = "2023-11-14T23:13:20+01:00"; }), false},
        {"unknown kind", with([](json& j) { j["kind"] = "weekly"; }), false},
        {"number as text", with([](json& j) { j["note"] = 3; }), false},
        {"bool as number", with([](json& j) { j["freeBefore"] = true; }), false},
        {"fractional bytes", with([](json& j) { j["freeAfter"] = 1.5; }), false},
        {"one outcome with an unknown status",
         with([&](json& j) { j["outcomes"] = {outcome, outcome}; j["outcomes"][1]["status"] = "lost"; }), false},
        {"device beyond 32 bits", with([&](json& j) { j["outcomes"] = {outcome}; j["outcomes"][0]["trashedDevice"] = 1ll << 40; }), false},
        {"negative inode", with([&](json& j) { j["outcomes"] = {outcome}; j["outcomes"][0]["trashedInode"] = -1; }), false},
        {"reinstall without steps", with([&](json& j) { j["outcomes"] = {outcome}; j["outcomes"][0]["reinstall"].erase("steps"); }), false},
        {"differences not text", with([](json& j) { j["repoChecks"] = {{{"repo", "/r"}, {"filesChecked", 1}, {"identical", true}, {"differences", {1}}}}; }), false},
    };
    for (const auto& c : cases) {
        bool decoded = true;
        try {
            (void)c.value.get<RunReceipt>();
        } catch (const std::exception&) {
            // Any standard exception counts as a refusal, whether it comes from the json library
            // or from the record readers, so the cases don't fix its type.
            decoded = false;
        }
        EXPECT_EQ(decoded, c.decodes) << c.what;
    }
}

TEST(RunRecords, ComputedMembers) {
    RunReceipt r = receipt("r", t0);
    // The receipt has no kind set; runKind fills in manual for it.
    EXPECT_EQ(r.runKind(), RunKind::manual);
    EXPECT_EQ(r.movedBytes(), 0);
    EXPECT_EQ(r.plannedBytes(), 0);
    // With no checks there is nothing that differs, so an empty list counts as identical.
    EXPECT_TRUE(r.allReposIdentical());
    auto outcome = [](std::string id, MoveOutcome::Status status, int64_t bytes) {
        MoveOutcome o;
        o.itemID = std::move(id);
        o.status = status;
        o.bytes = bytes;
        return o;
    };
    // The statuses are mixed so that each sum has something to leave out: moved is 5 + 1 = 6,
    // planned is 7, and the failed 100 belongs to neither.
    r.outcomes = {outcome("a", MoveOutcome::Status::moved, 5), outcome("b", MoveOutcome::Status::planned, 7),
                  outcome("c", MoveOutcome::Status::moved, 1), outcome("d", MoveOutcome::Status::failed, 100)};
    r.repoChecks = {RepoCheck{"/a", 1, true, {}}, RepoCheck{"/b", 1, false, {"x"}}};
    r.kind = RunKind::scheduled;
    EXPECT_EQ(r.runKind(), RunKind::scheduled);
    EXPECT_EQ(r.moved().size(), 2u);
    // The moved outcomes keep their order in the receipt, so c comes second although b stands
    // between them.
    EXPECT_EQ(r.moved()[1].itemID, "c");
    EXPECT_EQ(r.movedBytes(), 6);
    EXPECT_EQ(r.plannedBytes(), 7);
    EXPECT_FALSE(r.allReposIdentical());

    // A damaged receipt's huge sizes stop at the largest figure.
    constexpr int64_t huge = 5'000'000'000'000'000'000;
    // Twice 5e18 is 1e19, above the int64_t maximum of about 9.22e18. A plain addition would
    // overflow, which is undefined for signed integers, so the sum has to stop at the maximum.
    r.outcomes = {outcome("a", MoveOutcome::Status::moved, huge), outcome("b", MoveOutcome::Status::moved, huge)};
    EXPECT_EQ(r.movedBytes(), std::numeric_limits<int64_t>::max());
    HistoryEntry entry;
    entry.receipt = r;
    // Each receipt is already at the maximum by itself, so adding up the history needs the same
    // stop again.
    EXPECT_EQ(RunHistory::totals({entry, entry}).movedBytes, std::numeric_limits<int64_t>::max());
}

TEST(RunRecords, ReadTitlesAreShownWithTheirControlsEscaped) {
    RunReceipt r = receipt("r", t0);
    MoveOutcome o;
    o.runID = "r";
    // The added bytes are an escape sequence by which a terminal changes its window title, so
    // printing them raw would act on the terminal and not merely look odd.
    o.itemID = "node.modules:/h/pkg\x1b]0;x\x07";
    o.title = "node_modules \u00b7 pkg\x1b]0;x\x07";
    o.originalPath = "/h/pkg\x1b]0;x\x07/node_modules";
    r.outcomes = {o};
    const auto back = json::parse(encode(r)).get<RunReceipt>();
    ASSERT_EQ(back.outcomes.size(), 1u);
    // The expected title has the four characters \x1b in place of the single escape byte, and \x07
    // likewise. The middle dot is no control character and stays as it is.
    EXPECT_EQ(back.outcomes[0].title, "node_modules \u00b7 pkg\\x1b]0;x\\x07");
    // What acts on files stays as it was.
    EXPECT_EQ(back.outcomes[0].itemID, o.itemID);
    // The path has to match the name on disk byte for byte; an escaped one would point to a file
    // that doesn't exist.
    EXPECT_EQ(back.outcomes[0].originalPath, o.originalPath);
}

// Sizes below zero only a damaged receipt holds: they read as 0 and lower no total.
TEST(RunRecords, NegativeSizesReadAsZero) {
    json j = json::parse(encode(receipt("r", t0)));
    json outcome = json::parse(encode(fullOutcome()));
    // Set in the JSON, as damage on disk would be, so it is the reader that meets the negative
    // number.
    outcome["bytes"] = -2;
    json second = outcome;
    second["bytes"] = 7;
    j["outcomes"] = {outcome, second};
    j["freeBefore"] = -5;
    j["freeAfter"] = 9;
    j["repoChecks"] = {{{"repo", "/r"}, {"filesChecked", -1}, {"identical", true}, {"differences", json::array()}}};
    const auto back = j.get<RunReceipt>();
    EXPECT_EQ(back.outcomes[0].bytes, 0);
    // 0 + 7. Had the -2 been kept, the total would be 5.
    EXPECT_EQ(back.movedBytes(), 7);
    EXPECT_EQ(back.freeBefore, 0);
    EXPECT_EQ(back.freeAfter, 9);
    EXPECT_EQ(back.repoChecks[0].filesChecked, 0);
}

TEST(ActionLog, SavesAndReadsReceipts) {
    TempDir dir;
    ActionLog log(dir / "support");
    EXPECT_TRUE(log.receipts().empty());  // no receipts folder yet

    // save returns the path it wrote, the receipt's id with .json after it, and makes the missing
    // folders on the way.
    auto first = log.save(receipt("b", t0));
    EXPECT_EQ(first, dir / "support" / "receipts" / "b.json");
    log.save(receipt("a", t0));
    log.save(receipt("c", t0 + std::chrono::seconds(1)));
    RunReceipt again = receipt("b", t0);
    again.note = "second";
    log.save(again);
    // Saved again under the same id: one file, the second one, without a line feed at the end.
    EXPECT_EQ(readText(first), encode(again));

    const auto folder = dir / "support" / "receipts";
    // None of d, e, f and g may turn up below: the extension is compared with its case, other
    // extensions are ignored, and a file that doesn't parse or a folder with a fitting name is
    // passed over without hiding the good receipts.
    writeText(folder / "d.JSON", encode(receipt("d", t0)));
    writeText(folder / "e.txt", encode(receipt("e", t0)));
    writeText(folder / "f.json", "{broken");
    // A leading dot doesn't exclude a file; this one is listed like the others.
    writeText(folder / ".hidden.json", encode(receipt("hidden", t0)));
    makeFolder(folder / "g.json");

    std::vector<std::string> ids;
    for (const auto& r : log.receipts()) ids.push_back(r.id);
    // Newest first; equal start times in file-name order.
    EXPECT_EQ(ids, (std::vector<std::string>{"c", "hidden", "a", "b"}));
    EXPECT_EQ(log.receipts()[3].note, "second");
}

TEST(ActionLog, RefusesReceiptIdsThatAreNoFileName) {
    TempDir dir;
    ActionLog log(dir.path());
    // The length 3 is needed in the last id: built from the bare literal, the string would end at
    // the zero byte and be the valid name a.
    for (std::string id : {std::string(""), std::string("."), std::string(".."), std::string("../x"),
                           std::string("a/b"), std::string("a\0b", 3)}) {
        EXPECT_THROW(log.save(receipt(id, t0)), Error) << id;
    }
    // Refusing must come before any writing. From the receipts folder, ../x would have landed
    // here.
    EXPECT_FALSE(std::filesystem::exists(dir / "x.json"));
    // This is what a/b would leave as a folder, or what the id with the zero byte would leave as a
    // file if its name were cut there.
    EXPECT_FALSE(std::filesystem::exists(dir / "receipts" / "a"));
}

TEST(ActionLog, UnreadableReceiptsFolderGivesAnEmptyList) {
    TempDir dir;
    ActionLog log(dir.path());
    log.save(receipt("a", t0));
    ASSERT_EQ(::chmod((dir / "receipts").c_str(), 0), 0);
    // Root can read a folder of mode 0, so the check goes through runAsNobody. An exit code of 0
    // means that both lists came back empty and nothing was thrown.
    EXPECT_EQ(runAsNobody([&] { return log.receipts().empty() && log.entries().empty() ? 0 : 1; }), 0);
}

TEST(ActionLog, AppendsLinesAndReadsTheGoodOnes) {
    TempDir dir;
    ActionLog log(dir / "a" / "b");
    // An empty batch touches nothing: not even the folders are created, which the next line
    // checks.
    log.append({});
    EXPECT_FALSE(std::filesystem::exists(dir / "a"));
    EXPECT_TRUE(log.entries().empty());

    LogEntry moved{t0, "r1", LogEntry::Kind::moved, "x", "/x", "/t/x", 3, std::nullopt};
    LogEntry failed{t0, "r1", LogEntry::Kind::failed, "y", "/y", std::nullopt, 4, "Couldn't."};
    // The first real batch creates both missing folders and the file.
    log.append({moved, failed});
    const auto file = dir / "a" / "b" / "actions.jsonl";
    // One entry to a line, in the order given, each ended by a line feed, the last one too.
    EXPECT_EQ(readText(file), encode(moved) + "\n" + encode(failed) + "\n");

    // A blank line, broken JSON, an unknown kind, a missing runID and a half-written last line are passed over.
    std::string text = readText(file);
    text += "\n{broken\n" R"({"date":"2023-11-14T22:13:20Z","kind":"lost","runID":"r"})" "\n";
    text += R"({"date":"2023-11-14T22:13:20Z","kind":"moved"})" "\n";
    writeText(file, text);
    LogEntry restored{t0, "r1", LogEntry::Kind::restored, "x", "/x", "/t/x", std::nullopt, std::nullopt};
    // Added after the damaged lines, to show that reading goes on behind them and doesn't stop at
    // the first bad one.
    log.append({restored});
    // Put on last and without a line feed, as a write cut short would leave it. It must not cost
    // the whole lines before it.
    writeText(file, readText(file) + R"({"date":"2023-11-14T22:13:20Z","kind":"mo)");
    EXPECT_EQ(log.entries(), (std::vector<LogEntry>{moved, failed, restored}));
}

TEST(ActionLog, ReadsALogPastAnyWholeFileCapLineByLine) {
    TempDir dir;
    ActionLog log(dir.path());
    const auto file = dir / "actions.jsonl";
    // Lines at the line limit and one byte past it.
    const auto entryOfLength = [](std::size_t length) {
        LogEntry entry{t0, "r1", LogEntry::Kind::failed, "y", "/y", std::nullopt, 4, ""};
        entry.message = std::string(length - encode(entry).size(), 'x');
        return entry;
    };
    // The limit counts the line without its line feed, as this entry reaches it exactly and is
    // still read.
    const LogEntry atLimit = entryOfLength(JsonIO::maximumLineBytes);
    const LogEntry pastLimit = entryOfLength(JsonIO::maximumLineBytes + 1);
    LogEntry moved{t0, "r1", LogEntry::Kind::moved, "x", "/x", "/t/x", 3, std::nullopt};
    // The line that is too long stands before one that fits, so the reader has to find the next
    // line start after giving a line up.
    log.append({moved, pastLimit, atLimit});
    // Years of runs, or one damaged line, past what a whole-file read takes: a hole of 70 MB without a
    // line feed (sparse, so nothing big is written).
    ASSERT_EQ(::truncate(file.c_str(), static_cast<off_t>(std::filesystem::file_size(file) + 70 * 1024 * 1024)), 0);
    LogEntry restored{t0, "r1", LogEntry::Kind::restored, "x", "/x", "/t/x", std::nullopt, std::nullopt};
    // The hole ends without a line feed, so append has to begin a new line itself. Written
    // straight behind the hole, restored would become part of that damaged line and be lost.
    log.append({restored});
    JsonIO::appendToFile(file, "{broken\n");

    std::size_t passedOver = 0;
    EXPECT_EQ(log.entries(passedOver), (std::vector<LogEntry>{moved, atLimit, restored}));
    // The three are the line past the limit, the hole and the broken JSON.
    EXPECT_EQ(passedOver, 3u);
}

TEST(ActionLog, ConcurrentAppendersFromTwoProcessesLoseNoLine) {
    TempDir dir;
    ActionLog log(dir.path());
    constexpr int batches = 300;
    std::vector<pid_t> children;
    for (int writer = 0; writer < 2; ++writer) {
        // Processes and not threads, because two runs of the program can write to the same log,
        // and a lock held only within one process wouldn't keep them apart.
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int code = 0;
            // The child must not get back into the test runner. It turns every exception into an
            // exit code and leaves by _exit, which runs no destructors, so the temp folder the
            // other writer still uses is left alone.
            try {
                for (int i = 0; i < batches; ++i) {
                    std::string run = "w" + std::to_string(writer) + "-" + std::to_string(i);
                    // Long lines make a torn or overwritten line show.
                    LogEntry e{t0, run, LogEntry::Kind::moved, std::string(2000, 'a' + writer), "/x", "/t", i, {}};
                    // Both entries go in one call, so each run id must later be found exactly
                    // twice.
                    log.append({e, e});
                }
            } catch (...) {
                code = 1;
            }
            ::_exit(code);
        }
        children.push_back(pid);
    }
    // Waits for both children before the log is read, so the counts below are of a finished file.
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const auto entries = log.entries();
    // 2 writers with 300 batches of 2 entries make 1200 lines.
    EXPECT_EQ(entries.size(), 2u * 2 * batches);
    std::map<std::string, int> perRun;
    for (const auto& e : entries) ++perRun[e.runID];
    EXPECT_EQ(perRun.size(), 2u * batches);
    // Counted by run as well, because one lost line and one doubled line would still add up to the
    // right total.
    for (const auto& [run, count] : perRun) EXPECT_EQ(count, 2) << run;
}

TEST(RunRecords, EveryFieldGoesThroughEveryEncoder) {
    roundTrips(everyOutcomeField());
    // The receipt is a temporary, but it lives until the call has ended, so the reference to its
    // first check stays valid.
    roundTrips(everyReceiptField().repoChecks[0]);
    roundTrips(everyReceiptField());
    roundTrips(everyEntryField());
    // Each field is in the text under its own key.
    EXPECT_EQ(json(everyOutcomeField()).size(), 16u);
    EXPECT_EQ(json(everyReceiptField()).size(), 9u);
    EXPECT_EQ(json(everyEntryField()).size(), 8u);
}

TEST(RunRecords, AnIdentityGoesThroughEveryEncoder) {
    // The first identity has the largest inode and a negative third value, the second leaves that
    // value out, so both the present and the absent form are written and read.
    for (const platform::ItemIdentity& identity :
         {platform::ItemIdentity{7, 18446744073709551615ull, -5}, platform::ItemIdentity{1, 2, std::nullopt}}) {
        std::string direct;
        IdentityRecord::appendJson(direct, identity);
        EXPECT_EQ(direct, JsonIO::encode(IdentityRecord::toJson(identity)));
        const auto read = IdentityRecord::fromJson(json::parse(direct));
        ASSERT_TRUE(read);
        EXPECT_TRUE(*read == identity);
    }
    // An incomplete identity gives nullopt and no exception, unlike a receipt, so the caller has
    // to check the result before using it.
    EXPECT_EQ(IdentityRecord::fromJson(json{{"device", 1}}), std::nullopt);
}
