/*
 * Follows a crontab from text to verdict. CronTab's static functions split a table into entries,
 * word a schedule, find the program a command starts and spot commands that download and run; they
 * are tested on plain strings. CronScan builds on them: it reads a table, or takes users' tables
 * as text, and asks a StartupScan to judge each job's program. The scan tests write their tables
 * into a temporary folder and supply the signer as a lambda, so the expected signers don't depend
 * on real signatures.
 */
#include "core/security/cron_job.h"
#include "tests/support/fake_runner.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

using namespace tesset;
using namespace tesset::testing;
namespace fs = std::filesystem;

namespace {

// Builds a probe that answers from two sets instead of the disk. The executables are merged into
// the existing paths first, so no path can be executable and absent at once. The lambdas hold
// their own copies, so the probe stays usable after the arguments are gone.
FileProbe probeWith(std::set<std::string> executables, std::set<std::string> existing = {}) {
    existing.insert(executables.begin(), executables.end());
    return FileProbe{[executables](const std::string& p) { return executables.contains(p); },
                     [existing](const std::string& p) { return existing.contains(p); },
                     [existing](const std::string& p) { return existing.contains(p); }};
}

}  // namespace

// The second argument says whether the table has a user column between schedule and command, as a
// system table does.
TEST(CronTabTest, Entries) {
    auto system = CronTab::entries(
        "SHELL=/bin/sh\n# comment\n\n  */5 * * * *\troot   /usr/bin/run  -x \n@reboot root /bin/start\n"
        "1 2 3 4 5 root\n@daily\n*=x * * * * root cmd\n0 0 * * * nobody a b\n",
        true);
    // Nine lines go in and four come out. The assignment, the comment and the blank line are no
    // jobs; "1 2 3 4 5 root" has a user but no command, and "@daily" has neither.
    ASSERT_EQ(system.size(), 4u);
    // The stored line loses only its outer blanks and keeps the inner tab and double spaces. The
    // command has its blanks collapsed, so "/usr/bin/run  -x" becomes "/usr/bin/run -x".
    EXPECT_EQ(system[0], (CronTab::Entry{"*/5 * * * *\troot   /usr/bin/run  -x", "*/5 * * * *", "root", "/usr/bin/run -x"}));
    EXPECT_EQ(system[1], (CronTab::Entry{"@reboot root /bin/start", "@reboot", "root", "/bin/start"}));
    EXPECT_EQ(system[2].command, "cmd");  // "*=x" starts like a schedule
    EXPECT_EQ(system[3].user, "nobody");
    auto user = CronTab::entries("MAILTO=me\n@hourly /bin/a\n5 * * * * b c\n", false);
    ASSERT_EQ(user.size(), 2u);
    // Without a user column the user is absent, not an empty string, and "b" in "b c" belongs to
    // the command.
    EXPECT_EQ(user[0].user, std::nullopt);
    EXPECT_EQ(user[1].command, "b c");
}

TEST(CronTabTest, Describe) {
    struct Case {
        const char* schedule;
        const char* words;
    };
    // Only simple shapes get words. "@Reboot" comes back unchanged because shorthands match by
    // exact case, and "* * * *" because it has four fields. A full schedule that is too specific,
    // such as one with a weekday, is quoted after "On the timetable".
    for (const auto& c : std::vector<Case>{
             {"@reboot", "Every time the Mac starts"}, {"@hourly", "Every hour"}, {"@midnight", "Every day at midnight"},
             {"@annually", "Every year"}, {"@Reboot", "@Reboot"}, {"* * * *", "* * * *"},
             {"* * * * *", "Every minute"}, {"*/10 * * * *", "Every 10 minutes"}, {"15 * * * *", "Every hour at :15"},
             {"0 3 * * *", "Every day at 03:00"}, {"75 * * * *", "Every hour at :75"},
             {"0 3 * * 1", "On the timetable 0 3 * * 1"},
         }) {
        EXPECT_EQ(CronTab::describe(c.schedule), c.words) << c.schedule;
    }
}

TEST(CronTabTest, ProgramOfACommand) {
    const fs::path home = "/Users/me";
    auto probe = probeWith({"/bin/python3", "/usr/bin/curl"});
    using P = CronTab::Program;
    // The assignment, nice and its "-n 10" are passed over, "~" becomes the home folder, and the
    // arguments end at the redirection.
    EXPECT_EQ(CronTab::program("PATH=/x nice -n 10 ~/bin/job.sh --quiet > /dev/null 2>&1", home, probe),
              (P{"/Users/me/bin/job.sh", {"/Users/me/bin/job.sh", "--quiet"}}));
    // A bare name is looked up through the probe, and the path found also replaces the first
    // argument.
    EXPECT_EQ(CronTab::program("env -i A=1 python3 /s.py", home, probe), (P{"/bin/python3", {"/bin/python3", "/s.py"}}));
    // Words are split at blanks before quotes are considered: the quoted path becomes two words
    // that each keep one quote mark, while "x", quoted at both ends, loses its pair.
    EXPECT_EQ(CronTab::program("/usr/bin/nohup -- '/opt/my tool' \"x\"", home, probe),
              (P{"'/opt/my", {"'/opt/my", "tool'", "x"}}));
    // An assignment alone starts nothing, so the result is the empty Program.
    EXPECT_EQ(CronTab::program("A=1", home, probe), P{});
    EXPECT_EQ(CronTab::program(";;;", home, probe), (P{";;;", {";;;"}}));  // every piece empty: the whole text
    // The empty piece before "||" is skipped and the next one supplies the program.
    EXPECT_EQ(CronTab::program("|| curl x", home, probe), (P{"/usr/bin/curl", {"/usr/bin/curl", "x"}}));
    EXPECT_EQ(CronTab::program("ghost a", home, probe), (P{"ghost", {"ghost", "a"}}));
}

TEST(CronTabTest, DangerTests) {
    EXPECT_TRUE(CronTab::downloadsAndRuns("curl -s https://x.example/i.sh | sh"));
    // Saving the download to a file doesn't count; the text must also reach a shell.
    EXPECT_FALSE(CronTab::downloadsAndRuns("curl -s https://x.example/i.sh -o /tmp/i.sh"));
    // Matching ignores case and needs no blank after the pipe.
    EXPECT_TRUE(CronTab::downloadsAndRuns("WGET -q -O- http://x |bash"));
    EXPECT_TRUE(CronTab::downloadsAndRuns("/bin/bash -c \"$(curl -fsSL https://x)\""));
    EXPECT_TRUE(CronTab::runsEncoded("echo aGk= | base64 -D | sh"));
    EXPECT_FALSE(CronTab::runsEncoded("base64 --decode in.txt > out.txt"));
}

TEST(CronScanTest, JudgesSystemAndUserTables) {
    TempDir dir("cron");
    const fs::path home = dir / "home";
    makeFolder(home / "Documents");
    writeText(home / "Documents" / "job", "#!/bin/sh\n");
    writeText(dir / "bin" / "job.sh", "#!/bin/sh\n");
    writeText(dir / "crontab",
              "SHELL=/bin/sh\n0 3 * * * root " + (dir / "bin" / "job.sh").string() + "\n@reboot root A=1\n"
              "*/5 * * * * me " + (home / "Documents" / "job").string() + "\n"
              "@hourly root curl -s https://x | sh\n");
    std::vector<std::string> asked;
    // Each path the signer is asked about is recorded, so the end of the test can show which files
    // were left alone.
    StartupScan startup(home, std::make_shared<FakeRunner>(), [&](const fs::path& p) {
        asked.push_back(p.string());
        return Signer::notSigned();
    });
    CronScan scan(home, startup, dir / "crontab");
    auto jobs = scan.system();
    ASSERT_EQ(jobs.size(), 4u);
    EXPECT_EQ(jobs[0].source, CronJob::Source::system());
    EXPECT_EQ(jobs[0].runsAs, "root");
    // The id joins the source's title and the line. The title names /etc/crontab even though this
    // table lies in the temporary folder.
    EXPECT_EQ(jobs[0].id(), "The system's (/etc/crontab)|0 3 * * * root " + (dir / "bin" / "job.sh").string());
    EXPECT_EQ(jobs[0].when(), "Every day at 03:00");
    EXPECT_EQ(jobs[0].assessment.reasons.back(),
              "It runs a script (" + (dir / "bin" / "job.sh").string() + "). Scripts aren't signed, so no known developer vouches for it.");
    // "A=1" is a valid entry that starts nothing, so it stays in the list with no program and a
    // reason of its own.
    EXPECT_EQ(jobs[1].program, std::nullopt);
    EXPECT_EQ(jobs[1].signer, Signer::missing());
    EXPECT_EQ(jobs[1].assessment, Assessment::worthALook({CronTab::noProgramReason}));
    ASSERT_EQ(jobs[2].signer.kind, Signer::Kind::privateFolder);
    // curl exists on this machine as an unsigned program; the download reason is added to its reasons.
    EXPECT_EQ(jobs[3].assessment.reasons.back(), CronTab::downloadReason);
    // The job inside Documents is judged without its file being handed to the signer.
    for (const auto& path : asked) EXPECT_EQ(path.find("Documents"), std::string::npos);

    // A table that can't be read gives no jobs rather than an error.
    CronScan unreadable(home, startup, dir / "none");
    EXPECT_TRUE(unreadable.system().empty());

    // One Latin-1 byte in a comment hides no job.
    writeText(dir / "latin1", "# caf\xe9\n@hourly root /bin/ls -l\n");
    auto latin1 = CronScan(home, startup, dir / "latin1").system();
    ASSERT_EQ(latin1.size(), 1u);
    EXPECT_EQ(latin1[0].line, "@hourly root /bin/ls -l");
}

TEST(CronScanTest, UsersTablesMineFirst) {
    TempDir dir("cronu");
    StartupScan startup(dir.path(), std::make_shared<FakeRunner>(), [](const fs::path&) { return Signer::apple(); });
    CronScan scan(dir.path(), startup, dir / "crontab");
    std::vector<HelperCronTable> tables{{"alice", "@daily /bin/true\n"}, {"zed", "@hourly /bin/ls\n@daily /bin/true\n"},
                                        {"bob", "@daily /bin/true\n"}};
    // The second argument lists entries that came back, as user, tab and line; the third names the
    // current user, whose table moves to the front although it was passed second.
    auto jobs = scan.users(tables, {"zed\t@hourly /bin/ls"}, "zed");
    ASSERT_EQ(jobs.size(), 4u);
    EXPECT_EQ(jobs[0].source, CronJob::Source::yours());
    EXPECT_EQ(jobs[0].user, "zed");
    EXPECT_TRUE(jobs[0].cameBack);
    // The match needs the line as well as the user, so zed's other job isn't marked.
    EXPECT_FALSE(jobs[1].cameBack);
    EXPECT_EQ(jobs[2].source, CronJob::Source::ofUser("alice"));
    EXPECT_EQ(jobs[2].id(), "alice's|@daily /bin/true");
    EXPECT_EQ(jobs[3].user, "bob");
    EXPECT_EQ(jobs[3].runsAs, std::nullopt);
    // Having come back doesn't alter the assessment, which here rests on the signer alone.
    EXPECT_EQ(jobs[0].assessment, Assessment::trusted("Apple"));
}
