/*
 * Checks how one crontab line is taken out and put back, first as string functions of CronRemoval
 * and then through CronTabStore on real files in a temporary folder. A store test writes a
 * crontab, calls turnOff, which moves the line into a JSON record and returns that record's path,
 * and hands the path to putBack. The comparisons are on raw bytes, because blanks, line endings
 * and text that isn't UTF-8 must survive the trip. The record carries the line's former neighbour,
 * so putBack can find the spot even after other edits. The remaining tests cover refusals, the
 * size limits and concurrent use, where the crontab must lose nothing.
 */
#include "core/helperlink/cron_removal.h"
#include "core/helperlink/cron_tab_store.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <regex>
#include <set>
#include <sys/stat.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

using namespace tesset;
using namespace tesset::testing;
namespace fs = std::filesystem;
using Kind = CronTabStore::Problem::Kind;

namespace {

struct Fixture {
    TempDir dir{"cron"};
    std::string tabs = (dir / "tabs").string();
    std::string holding = (dir / "Holding").string();
    CronTabStore store{tabs, holding};
    Fixture() { makeFolder(tabs); }
    std::string crontab(const std::string& user, const std::string& text) {
        const std::string path = tabs + "/" + user;
        writeText(path, text);
        ::chmod(path.c_str(), 0600);
        // Only root can give a file to another user, so the owner checks in the tests run under
        // this same condition.
        if (::geteuid() == 0) ::chown(path.c_str(), 501, 20);
        return path;
    }
};

// Gives the sentence of a Problem, or a fixed text when the body ends normally, so a wrong outcome
// shows up as readable text in the comparison. An exception of another type passes through and
// fails the test.
template <typename Body>
std::string problemOf(Body&& body) {
    try {
        body();
    } catch (const CronTabStore::Problem& problem) {
        return problem.what();
    }
    return "(no problem)";
}

}  // namespace

TEST(CronRemovalTest, RemovingAndAdding) {
    using R = std::optional<std::string>;
    // Blanks at the ends are ignored in the comparison, so the indented copy matches; being the
    // first match it goes, and the second copy stays.
    EXPECT_EQ(CronRemoval::removing("@daily b", "@daily a\n  @daily b \n@daily b\n"), R("@daily a\n@daily b\n"));
    EXPECT_EQ(CronRemoval::removing("@daily b", "@daily a\n@daily b"), R("@daily a\n"));
    EXPECT_EQ(CronRemoval::removing("@daily b", "@daily b\r\n@daily a\r\n"), R("@daily a\r\n"));
    // Blanks inside the line do count: two spaces in the request don't match the single one in the
    // table.
    EXPECT_EQ(CronRemoval::removing("@daily  b", "@daily b\n"), std::nullopt);
    // The table's last line has no line feed, so one is supplied first; otherwise the two jobs
    // would run together into one line. In the next case the empty lines at the end are dropped
    // before the job is added.
    EXPECT_EQ(CronRemoval::adding("@daily b", "@daily a"), "@daily a\n@daily b\n");
    EXPECT_EQ(CronRemoval::adding("@daily b", "@daily a\n\n\n"), "@daily a\n@daily b\n");
    EXPECT_EQ(CronRemoval::adding("@daily b", ""), "@daily b\n");

    using Place = CronRemoval::Place;
    const Place afterA{Place::Kind::after, "@daily a"};
    // The place names the neighbour without its outer blanks and carriage return, while the kept
    // part holds the removed line's own tab and line feed exactly. The first lets the spot be
    // found again, the second restores the bytes.
    EXPECT_EQ(CronRemoval::removal("@daily b", "x\n @daily a\t\r\n\t@daily b\n"),
              (CronRemoval::Removal{"x\n @daily a\t\r\n", afterA, {"\t@daily b", "\n", 1}}));
    // With no ending recorded, the line comes back with a line feed in the cases below.
    const auto back = [](std::string_view text, const Place& place) {
        return CronRemoval::puttingBack("@daily b", {"@daily b", std::nullopt, 1}, text, place);
    };
    EXPECT_EQ(back("@daily a", afterA), "@daily a\n@daily b\n");
    EXPECT_EQ(back("@daily a\n\n", afterA), "@daily a\n@daily b\n\n");
    EXPECT_EQ(back("", Place{Place::Kind::start, ""}), "@daily b\n");
    // An empty line is a neighbour like another: the text after the first empty line is the spot,
    // not the start of the table.
    EXPECT_EQ(back("@daily c\n\n", Place{Place::Kind::after, ""}), "@daily c\n\n@daily b\n");
    // The table already holds the job behind a leading blank, so there is nothing to write and the
    // result is empty.
    EXPECT_EQ(back("@daily c\n @daily b\n", afterA), std::nullopt);
}

TEST(CronTabStoreTest, TurnOffAndPutBackKeepTheCrontabsOwnerAndMode) {
    Fixture f;
    const std::string path = f.crontab("alice", "MAILTO=a\n5 * * * *  /bin/job  -x\n@daily /bin/last");
    // Dates the folder far back, so that the later check on its modification time can tell that
    // turnOff changed the folder; with a fresh date a change within the same second wouldn't show.
    struct timeval old[2] = {{1000000, 0}, {1000000, 0}};
    ASSERT_EQ(::utimes(f.tabs.c_str(), old), 0);
    const std::string held = f.store.turnOff("alice", " \t@daily /bin/last ");
    EXPECT_TRUE(std::regex_match(fs::path(held).filename().string(), std::regex("cron-[0-9a-f]{8}-alice\\.json")));
    EXPECT_EQ(fs::path(held).parent_path(), f.holding);
    EXPECT_EQ(readText(path), "MAILTO=a\n5 * * * *  /bin/job  -x\n");
    // The line was the last one and had no line feed, hence the empty ending and the unterminated
    // mark. The neighbour is the line above it, with its double spaces intact. No bytes are listed
    // because they equal the line itself, and putBack below still returns them.
    EXPECT_EQ(readText(held),
              R"({"ending":"","line":"@daily \/bin\/last","place":"5 * * * *  \/bin\/job  -x","unterminated":true,"user":"alice"})");
    struct stat info {};
    ASSERT_EQ(::stat(held.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    if (::geteuid() == 0) {
        EXPECT_EQ(info.st_uid, 501u);
        EXPECT_EQ(info.st_gid, 20u);
    }
    ASSERT_EQ(::stat(f.tabs.c_str(), &info), 0);
    EXPECT_GT(info.st_mtime, 1000000);
    EXPECT_EQ(fs::directory_iterator(f.tabs)->path(), path);  // no temporary left behind

    EXPECT_EQ(f.store.putBack(held), (CronTabStore::Held{"alice", "@daily /bin/last",
                                                         {CronRemoval::Place::Kind::after, "5 * * * *  /bin/job  -x", 0, true},
                                                         {"@daily /bin/last", "", 1}}));
    EXPECT_EQ(readText(path), "MAILTO=a\n5 * * * *  /bin/job  -x\n@daily /bin/last");
    EXPECT_FALSE(fs::exists(held));
    // The record went with the first put-back, so a second one with the same path is refused and
    // can't add the line twice.
    EXPECT_EQ(problemOf([&] { f.store.putBack(held); }), "It isn't in the helper's holding folder.");
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    if (::geteuid() == 0) {
        EXPECT_EQ(info.st_uid, 501u);
    }

    // The inner spacing must match; a doubled line loses its first copy only.
    f.crontab("bob", "@daily /bin/a\n@daily /bin/a\n");
    EXPECT_EQ(problemOf([&] { f.store.turnOff("bob", "@daily  /bin/a"); }), "That line isn't in the crontab any more.");
    f.store.turnOff("bob", "@daily /bin/a");
    EXPECT_EQ(readText(f.tabs + "/bob"), "@daily /bin/a\n");
}

TEST(CronTabStoreTest, EditsKeepEveryOtherByteAndPutTheLineBackInItsPlace) {
    Fixture f;
    // Latin-1 bytes in lines nobody touches, CRLF lines, and a later MAILTO that must not apply to them.
    const std::string latin1 = "# caf\xe9\n@daily /bin/a\n30 2 * * * /bin/backup /srv/caf\xe9/data\r\n@hourly /bin/b\r\n"
                               "MAILTO=\"\"\n@daily /bin/quiet \xff\n";
    const std::string path = f.crontab("alice", latin1);
    const std::string first = f.store.turnOff("alice", "@daily /bin/a");
    EXPECT_EQ(readText(path), "# caf\xe9\n30 2 * * * /bin/backup /srv/caf\xe9/data\r\n@hourly /bin/b\r\nMAILTO=\"\"\n"
                              "@daily /bin/quiet \xff\n");
    // The neighbour recorded here contains the byte 0xE9, which isn't valid UTF-8 on its own. The
    // line must still find its way back behind it, which the comparison with the full text proves.
    const std::string second = f.store.turnOff("alice", "@hourly /bin/b");
    f.store.putBack(second);
    f.store.putBack(first);
    EXPECT_EQ(readText(path), latin1);
    // The line the caller saw repaired can't be written back as it was: refused, nothing touched.
    EXPECT_EQ(problemOf([&] { f.store.turnOff("alice", "30 2 * * * /bin/backup /srv/caf\xef\xbf\xbd/data"); }),
              CronTabStore::notText);
    EXPECT_EQ(readText(path), latin1);

    // The line before it is gone: back at the end. It was first: back at the start, with its own ending.
    f.crontab("bob", "@daily /bin/a\n@daily /bin/b\n@daily /bin/c\n");
    const std::string c = f.store.turnOff("bob", "@daily /bin/c");
    const std::string a = f.store.turnOff("bob", "@daily /bin/a");
    f.crontab("bob", "@daily /bin/x\r\nMAILTO=\"\"\n");
    f.store.putBack(c);
    f.store.putBack(a);
    EXPECT_EQ(readText(f.tabs + "/bob"), "@daily /bin/a\n@daily /bin/x\r\nMAILTO=\"\"\n@daily /bin/c\n");

    // A record written before places were kept goes back at the end.
    f.crontab("carol", "@daily /bin/x\nMAILTO=\"\"\n");
    writeText(f.holding + "/cron-00000001-carol.json", R"({"user":"carol","line":"@daily /bin/old"})");
    EXPECT_EQ(f.store.putBack(f.holding + "/cron-00000001-carol.json"), (CronTabStore::Held{"carol", "@daily /bin/old", {}}));
    EXPECT_EQ(readText(f.tabs + "/carol"), "@daily /bin/x\nMAILTO=\"\"\n@daily /bin/old\n");
}

TEST(CronTabStoreTest, RoundTripsGiveBackEveryByte) {
    Fixture f;
    struct Case {
        std::string text, line, without;
    };
    // The third case shows why a neighbour's text isn't enough: the job follows the third empty
    // line, so two equal lines come before its neighbour. Going by text alone it would land after
    // the first empty line, at the top and above MAILTO, and run under other settings.
    const Case cases[] = {
        {"@daily /bin/a\n@daily /bin/b\n", "@daily /bin/b", "@daily /bin/a\n"},
        {"@daily /bin/b\r\n@daily /bin/a\r\n", "@daily /bin/b", "@daily /bin/a\r\n"},
        // The line before it stands more than once: it goes back after the same one of them.
        {"\n@daily /bin/a\n\nMAILTO=\"\"\n\n@daily /bin/q\n", "@daily /bin/q", "\n@daily /bin/a\n\nMAILTO=\"\"\n\n"},
        {"#\n@daily /bin/a\n#\nMAILTO=\"\"\n#\n@daily /bin/q\n#\n", "@daily /bin/q", "#\n@daily /bin/a\n#\nMAILTO=\"\"\n#\n#\n"},
        {"# x\r\n@daily /bin/a\r\n# x\r\n@daily /bin/q\r\n", "@daily /bin/q", "# x\r\n@daily /bin/a\r\n# x\r\n"},
        // An unterminated last line: only its own bytes go, and they come back without a line feed.
        {"@daily /bin/a\r\n@daily /bin/b", "@daily /bin/b", "@daily /bin/a\r\n"},
        {"@daily /bin/b", "@daily /bin/b", ""},
        {"#\n#\n@daily /bin/b", "@daily /bin/b", "#\n#\n"},
        {"@daily /bin/b\n#", "@daily /bin/b", "#"},
    };
    // All cases share one user and one holding folder. The put-back removes its record, so the
    // next round starts with none; turnOff also reads the other records of the same user.
    for (const auto& c : cases) {
        const std::string path = f.crontab("alice", c.text);
        const std::string held = f.store.turnOff("alice", c.line);
        EXPECT_EQ(readText(path), c.without) << c.text;
        f.store.putBack(held);
        EXPECT_EQ(readText(path), c.text);
    }

    // One of the repeated lines went meanwhile: after the last of those left.
    using Place = CronRemoval::Place;
    // The count is of equal lines before the neighbour, so 2 means the third "#".
    const Place thirdHash{Place::Kind::after, "#", 2, false};
    const CronRemoval::Kept q{"@daily /bin/q", "\n", 1};
    // Only two "#" lines are left here, so the job goes after the second and stays above MAILTO.
    // With four of them, as in the next check, it goes after the third and not at the end.
    EXPECT_EQ(CronRemoval::puttingBack(q.bytes, q, "#\n@daily /bin/a\n#\nMAILTO=x\n", thirdHash),
              "#\n@daily /bin/a\n#\n@daily /bin/q\nMAILTO=x\n");
    EXPECT_EQ(CronRemoval::puttingBack(q.bytes, q, "#\n#\n#\n#\n", thirdHash), "#\n#\n#\n@daily /bin/q\n#\n");
    // A record names its count and ending only when they aren't the plain ones.
    EXPECT_EQ(nlohmann::json(CronTabStore::Held{"a", "@daily /bin/q", thirdHash}).dump(),
              R"({"line":"@daily /bin/q","place":"#","placeBefore":2,"user":"a"})");
    // Reading fills in what the record leaves out: without an unterminated mark or an ending, the
    // plain values apply and the result equals the original.
    EXPECT_EQ(nlohmann::json::parse(R"({"line":"@daily /bin/q","place":"#","placeBefore":2,"user":"a"})")
                  .get<CronTabStore::Held>(),
              (CronTabStore::Held{"a", "@daily /bin/q", thirdHash}));
}

TEST(CronTabStoreTest, RefusalsBeforeAnyChange) {
    Fixture f;
    f.crontab("alice", "@daily /bin/a\n");
    // The link leads to a real crontab that does hold the line, so the refusal below can only come
    // from its being a link.
    makeSymlink(f.tabs + "/alice", f.tabs + "/linked");
    makeFolder(f.tabs + "/folder");
    const std::string notALine = "Only a line that runs something can be turned off.";
    struct Case {
        std::string user, line, sentence;
    };
    // The names are refused before a path is built from them into another folder or a hidden file.
    // Among the lines, five schedule fields without a command run nothing, and a line feed inside
    // would make two lines of one.
    const Case cases[] = {
        {"a/b", "@daily /bin/a", "That isn't a user's crontab."},
        {".alice", "@daily /bin/a", "That isn't a user's crontab."},
        {"..", "@daily /bin/a", "That isn't a user's crontab."},
        {"alice", "", notALine},
        {"alice", "# @daily /bin/a", notALine},
        {"alice", "A=1", notALine},
        {"alice", "1 2 3 4 5", notALine},
        {"alice", "@daily /bin/a\n@daily /bin/b", notALine},
        {"alice", "@daily /bin/a\r", notALine},
        {"nobody", "@daily /bin/a", "That user has no crontab."},
        {"linked", "@daily /bin/a", "That isn't a user's crontab."},
        {"folder", "@daily /bin/a", "That isn't a user's crontab."},
        {"alice", "@daily /bin/b", "That line isn't in the crontab any more."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(problemOf([&] { f.store.turnOff(c.user, c.line); }), c.sentence) << c.user << " " << c.line;
    }
    EXPECT_EQ(readText(f.tabs + "/alice"), "@daily /bin/a\n");
    // The fixture makes only the crontab folder, so a missing holding folder shows that the
    // refusals came before anything was prepared.
    EXPECT_FALSE(fs::exists(f.holding));
}

TEST(CronTabStoreTest, SizeLimitAndFailedReads) {
    Fixture f;
    const std::string line = "@daily /bin/a\n";
    // The job line, the filler and the final line feed add up to exactly readLimit bytes, which is
    // already refused: a read that fills the limit can't show that nothing follows. One byte less,
    // after pop_back, is accepted.
    std::string text = line + std::string(CronTabStore::readLimit - line.size() - 1, '#') + "\n";
    f.crontab("big", text);
    EXPECT_EQ(problemOf([&] { f.store.turnOff("big", "@daily /bin/a"); }), CronTabStore::tooBig);
    EXPECT_EQ(readText(f.tabs + "/big"), text);
    text.pop_back();
    f.crontab("edge", text);
    const std::string held = f.store.turnOff("edge", "@daily /bin/a");
    // The crontab grew to the limit meanwhile: putting back would cut it, so it is refused and kept.
    f.crontab("edge", text + "#\n");
    // This text still contains the job, so a put-back would have nothing to add, yet the size is
    // refused first. The record must stay, as it may be the only copy of the line.
    EXPECT_EQ(problemOf([&] { f.store.putBack(held); }), CronTabStore::tooBig);
    EXPECT_TRUE(fs::exists(held));

    // A crontab whose read fails after the open is never rewritten: this process's memory at 0.
    CronTabStore proc{"/proc/self", f.holding};
    EXPECT_NE(problemOf([&] { proc.turnOff("mem", "@daily /bin/a"); }), "(no problem)");
    // Written by hand, because turnOff never got far enough to make a record for this name.
    writeText(f.holding + "/cron-00000000-mem.json", R"({"user":"mem","line":"@daily /bin/a"})");
    auto failed = problemOf([&] { proc.putBack(f.holding + "/cron-00000000-mem.json"); });
    EXPECT_NE(failed, "(no problem)");
    // Rules out the refusal for a bad path, so the failure really came from reading the crontab.
    EXPECT_NE(failed, "It isn't in the helper's holding folder.");
    EXPECT_TRUE(fs::exists(f.holding + "/cron-00000000-mem.json"));
}

TEST(CronTabStoreTest, PutBackCases) {
    Fixture f;
    f.crontab("alice", "@daily /bin/a\n@daily /bin/b\n");
    const std::string held = f.store.turnOff("alice", "@daily /bin/b");
    const std::string name = fs::path(held).filename().string();
    // The first two paths lead to the very record that exists and are still refused: the path must
    // be spelled as the holding folder followed directly by a record name. The others use a
    // subfolder, a missing prefix, a different ending and a relative path.
    for (const std::string& bad : {f.holding + "/./" + name, f.holding + "/../Holding/" + name, f.holding + "/sub/" + name,
                                   f.holding + "/" + name.substr(5), f.holding + "/" + name.substr(0, name.size() - 4) + "JSON",
                                   std::string("Holding/") + name}) {
        EXPECT_EQ(problemOf([&] { f.store.putBack(bad); }), "It isn't in the helper's holding folder.") << bad;
    }
    // Added again by hand: left as it is, the held file goes.
    f.crontab("alice", "@daily /bin/a\n@daily /bin/b\n\n\n");
    f.store.putBack(held);
    EXPECT_EQ(readText(f.tabs + "/alice"), "@daily /bin/a\n@daily /bin/b\n\n\n");
    EXPECT_FALSE(fs::exists(held));
    // A deleted crontab is made again with only the line.
    const std::string again = f.store.turnOff("alice", "@daily /bin/a");
    fs::remove(f.tabs + "/alice");
    f.store.putBack(again);
    EXPECT_EQ(readText(f.tabs + "/alice"), "@daily /bin/a\n");
    struct stat info {};
    ASSERT_EQ(::stat((f.tabs + "/alice").c_str(), &info), 0);
    // With no old crontab to copy the mode from, the new one must still be readable and writable
    // by its owner only.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST(CronTabStoreTest, ConcurrentTurnOffsAndPutBacksLoseNoLine) {
    Fixture f;
    std::string text;
    for (int i = 0; i < 40; ++i) text += "@daily /bin/job" + std::to_string(i) + "\n";
    f.crontab("alice", text);
    // The starts 0, 1, 2 and 23 with steps of 4 give four separate sets of five jobs, such as 0,
    // 4, 8, 12, 16 and 23, 27, 31, 35, 39. They mustn't overlap: a worker that found its line
    // taken would throw, and an exception leaving a thread ends the process.
    auto worker = [&](int first) {
        for (int round = 0; round < 5; ++round) {
            for (int i = first; i < first + 20; i += 4) {
                f.store.putBack(f.store.turnOff("alice", "@daily /bin/job" + std::to_string(i)));
            }
        }
    };
    std::thread a(worker, 0), b(worker, 1), c(worker, 2), d(worker, 23);
    a.join(), b.join(), c.join(), d.join();
    // Sets, because the order may change: a job whose neighbour is turned off at that moment by
    // another thread goes to the end.
    std::set<std::string> before, after;
    std::istringstream was(text), now(readText(f.tabs + "/alice"));
    for (std::string line; std::getline(was, line);) before.insert(line);
    for (std::string line; std::getline(now, line);) after.insert(line);
    EXPECT_EQ(after, before);
    // An iterator over an empty folder equals the end iterator, so this says that no record is
    // left.
    EXPECT_EQ(fs::directory_iterator(f.holding), fs::directory_iterator());
}

// A line whose neighbour escapes to a long record (control bytes, six bytes each in JSON) still goes
// and comes back byte for byte; a record that can't be read whole is never taken for the line, nor
// counted as none: the crontab is left as it is.
TEST(CronTabStoreTest, LongRecordsAreReadWholeOrNotAtAll) {
    Fixture f;
    // The 46,080 control bytes take 276,480 bytes once escaped in the record, since this line is
    // the job's neighbour. The crontab itself stays small enough to be edited.
    const std::string text = "# " + std::string(45 * 1024, '\x01') + "\n@daily /bin/job\n@daily /bin/other\n";
    f.crontab("carol", text);
    const std::string held = f.store.turnOff("carol", "@daily /bin/job");
    // Makes sure the test does what it is for: a record longer than the crontab limit, which
    // therefore needs a limit of its own.
    EXPECT_GT(fs::file_size(held), CronTabStore::readLimit);
    f.store.putBack(held);
    EXPECT_EQ(readText(f.tabs + "/carol"), text);
    EXPECT_FALSE(fs::exists(held));

    // One of the user's records longer than any this store writes: cut when read.
    const std::string cut = f.holding + "/cron-00000001-carol.json";
    writeText(cut, R"({"user":"carol","line":"@daily /bin/job","bytes":"@daily /bin/job)" +
                       std::string(CronTabStore::heldReadLimit, ' ') + R"("})");
    // A different line is asked for, and it is still refused: turnOff looks through the user's
    // held records and stops when one can't be read whole.
    EXPECT_EQ(problemOf([&] { f.store.turnOff("carol", "@daily /bin/other"); }), CronTabStore::heldUnread);
    EXPECT_EQ(problemOf([&] { f.store.putBack(cut); }), CronTabStore::keptUnread);
    EXPECT_EQ(readText(f.tabs + "/carol"), text);
    EXPECT_TRUE(fs::exists(cut));
}
