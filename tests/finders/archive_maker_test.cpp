/*
 * Runs the archive maker through its two steps, planning and writing, inside temporary home
 * folders. A plan checks the source and the folder and settles the archive's path; a write takes
 * that plan and a time limit, and works under a hidden temporary name until the archive is
 * complete. Tests that need true archives use the real process runner, while those about refusals
 * and failing tools use a fake one that gives set answers and records its calls. The checks look
 * mainly at the exact sentence of the problem thrown and at what is left in the folder.
 */
#include "core/finders/archive_maker.h"
#include "core/foundation/process_runner.h"
#include "tests/finders/home_policy.h"
#include "tests/support/fake_runner.h"
#include "tests/support/killed_run.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <random>

#include <cstdlib>
#include <optional>

using namespace tesset;
using tesset::testing::FakeRunner;
using tesset::testing::TempDir;
namespace tt = tesset::testing;
namespace fs = std::filesystem;

namespace {

// Turns the outcome of planning into one string, so a table of cases can compare sentences. A plan
// that goes through gives "planned", which matches no refusal and so shows up as a mismatch.
std::string refusal(const ArchiveMaker& maker, const fs::path& source, const fs::path& folder) {
    try {
        maker.plan(source, folder);
    } catch (const ArchiveMaker::Problem& problem) {
        EXPECT_EQ(problem.kind(), ArchiveMaker::Problem::Kind::refused);
        return problem.what();
    }
    return "planned";
}

// Hidden names are listed too, so a forgotten temporary file, which starts with a dot, can't slip
// past. Directory order is unspecified, hence the sort.
std::vector<std::string> leftovers(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST(ArchiveMaker, WritesAVerifiedPrivateArchiveWithRealTools) {
    TempDir home("home");
    tt::writeText(home / "Photos/2019/beach.jpg", "sand");
    tt::writeText(home / "Photos/notes.txt", "it's");
    tt::writeText(home / "single.txt", "one file");
    tt::makeFolder(home / "Backup");
    const auto runner = std::make_shared<ProcessRunner>();
    const ArchiveMaker maker(tt::homePolicy(home.path()), runner);

    // The trailing slash matters: the file name of "Photos/" is empty as a path, so the plan has
    // to drop the slash before it can name the archive Photos.tar.gz.
    const ArchiveMaker::Plan plan = maker.plan(home / "Photos/", home / "Backup");
    EXPECT_EQ(plan.source, home / "Photos");
    EXPECT_EQ(plan.destination, home / "Backup/Photos.tar.gz");
    EXPECT_GT(plan.bytes, 0);
    const ArchiveMaker::Made made = maker.write(plan, 60);
    EXPECT_EQ(made.archive, plan.destination);
    EXPECT_EQ(made.bytes, static_cast<int64_t>(fs::file_size(plan.destination)));
    EXPECT_EQ(leftovers(home / "Backup"), std::vector<std::string>{"Photos.tar.gz"});

    // Asks about the name itself and not what a link there would lead to. The mask keeps the
    // set-id and sticky bits in the comparison as well, so only plain owner read and write passes.
    struct stat st {};
    ASSERT_EQ(::lstat(plan.destination.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // The mark that tells a killed write's leftover goes once the archive has its name.
    char mark[2] = {};
    EXPECT_LT(::getxattr(plan.destination.c_str(), "user.tesset.partial", mark, sizeof mark), 0);
    // A separate tool works out the checksum again. Its line starts with the digest, 256 bits in
    // hex digits of 4 bits each, so the first 64 characters are compared and the path after them
    // is dropped.
    const auto sum = runner->run("/usr/bin/sha256sum", {plan.destination.string()}, 60);
    EXPECT_EQ(made.sha256, sum.output().substr(0, 64));
    const auto listing = runner->run("/usr/bin/tar", {"-tzf", plan.destination.string()}, 60);
    // Members are stored from the source's own name down, not with the full path of the home
    // folder.
    EXPECT_NE(listing.output().find("Photos/2019/beach.jpg"), std::string::npos);

    // A single file too; the archive never replaces one already there.
    const auto single = maker.plan(home / "single.txt", home / "Backup");
    maker.write(single, 60);
    // The same plan succeeded a moment ago; now the archive just written holds the name. The
    // source's extension is kept, so single.txt becomes single.txt.tar.gz.
    EXPECT_EQ(refusal(maker, home / "single.txt", home / "Backup"),
              (home / "Backup/single.txt.tar.gz").string() + " already exists, and Mivane doesn't replace files.");
}

TEST(ArchiveMaker, RefusesWhatMustNotBePackedOrReplaced) {
    TempDir home("home");
    tt::writeText(home / "Work/a.txt", "a");
    tt::writeText(home / "OneKey/id_rsa", "key");
    // One file here and one in a subfolder: the count of 2 is reached only if the search goes
    // below the top level. Together with OneKey it also covers the singular and plural sentences.
    tt::writeText(home / "TwoKeys/id_rsa", "key");
    tt::writeText(home / "TwoKeys/sub/.env", "TOKEN=x");
    tt::writeText(home / "id_ed25519", "key");
    tt::writeText(home / ".ssh/config", "Host x");
    tt::makeFolder(home / "Backup");
    tt::makeSymlink(home / "Backup", home / "BackupLink");
    tt::makeSymlink(home / "Work", home / "WorkLink");
    // Points at nothing, so a check that follows links would call the name free.
    tt::makeSymlink(home / "nowhere", home / "Backup/Taken.tar.gz");
    tt::writeText(home / "Taken/a.txt", "a");
    tt::writeText(home / "file.txt", "a");
    // The fake runner is given no answers, since these cases are settled by planning alone.
    const ArchiveMaker maker(tt::homePolicy(home.path()), std::make_shared<FakeRunner>());
    const std::string h = home.path().string();
    struct Case {
        fs::path source;
        fs::path folder;
        std::string sentence;
    } cases[] = {
        {home / "Missing", home / "Backup", h + "/Missing isn't there."},
        {home / "WorkLink", home / "Backup", h + "/WorkLink is a symbolic link. Choose what it points to."},
        {home / "id_ed25519", home / "Backup", "Its name looks like a key or credential file."},
        {home / ".ssh", home / "Backup", "It's in ~/.ssh, which Mivane never looks inside."},
        {home.path(), home / "Elsewhere", "It holds ~/.ssh, which Mivane never looks inside."},
        {home / "Work", home / "file.txt", h + "/file.txt isn't a folder."},
        {home / "Work", home / "Missing", h + "/Missing isn't a folder."},
        {home / "Work", home / "Work", "The archive can't go inside what it's a copy of."},
        {home / "Work", home / "Work/sub/..", "The archive can't go inside what it's a copy of."},
        {home / "Backup", home / "BackupLink", "The archive can't go inside what it's a copy of."},
        {home / "OneKey", home / "Backup",
         "It holds 1 file named like keys or secrets. Move those out first: this copy may leave your Mac."},
        {home / "TwoKeys", home / "Backup",
         "It holds 2 files named like keys or secrets. Move those out first: this copy may leave your Mac."},
        // Even a dangling link holds the name.
        {home / "Taken", home / "Backup", h + "/Backup/Taken.tar.gz already exists, and Mivane doesn't replace files."},
    };
    // Has to exist before the loop, because "sub/.." can be resolved only through a real folder.
    // Without it that case would be refused as not being a folder.
    tt::makeFolder(home / "Work/sub");
    for (const auto& c : cases) EXPECT_EQ(refusal(maker, c.source, c.folder), c.sentence) << c.source;

    // The folder is tested through its link, but the archive keeps the folder as given; a folder
    // holding the source is fine.
    EXPECT_EQ(maker.plan(home / "Work", home / "BackupLink").destination, home / "BackupLink/Work.tar.gz");
    EXPECT_EQ(maker.plan(home / "Work", home.path()).destination, home / "Work.tar.gz");
}

TEST(ArchiveMaker, KeepsArchivesOfOddNamesWithoutAUTF8Locale) {
    // Under LANG=C tar would escape every one of these when listing them.
    struct Saved {
        std::string name;
        std::optional<std::string> value;
    };
    // The environment belongs to the whole process, so the old values are copied before they
    // change. An optional keeps a variable that was unset apart from one set to an empty string.
    // LC_ALL and LC_CTYPE both outrank LANG, which is why they are cleared for LANG=C to take
    // effect.
    std::vector<Saved> saved;
    for (const char* name : {"LANG", "LC_ALL", "LC_CTYPE"}) {
        const char* value = std::getenv(name);
        saved.push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
    }
    ::setenv("LANG", "C", 1);
    ::unsetenv("LC_ALL");
    ::unsetenv("LC_CTYPE");

    TempDir home("home");
    tt::makeFolder(home / "Backup");
    const ArchiveMaker maker(tt::homePolicy(home.path()), std::make_shared<ProcessRunner>());
    for (const std::string name : {"back\\slash", "new\nline", "R\u00e9sum\u00e9", "single\\file.txt"}) {
        SCOPED_TRACE(name);
        // The ending picks the kind of source: a lone file for the .txt name, a folder holding one
        // file for the others.
        if (name.ends_with(".txt")) tt::writeText(home / name, "one");
        else tt::writeText(home / name / "a.txt", "a");
        // A problem is recorded as a failure instead of leaving the test, so the remaining names
        // are still tried and the environment is restored below.
        try {
            const auto made = maker.write(maker.plan(home / name, home / "Backup"), 60);
            EXPECT_EQ(made.archive, home / "Backup" / (name + ".tar.gz"));
        } catch (const ArchiveMaker::Problem& problem) {
            ADD_FAILURE() << problem.what();
        }
    }
    // One archive for each of the four names and no temporary file beside them.
    EXPECT_EQ(leftovers(home / "Backup").size(), 4u);

    for (const auto& variable : saved) {
        if (variable.value) ::setenv(variable.name.c_str(), variable.value->c_str(), 1);
        else ::unsetenv(variable.name.c_str());
    }
}

TEST(ArchiveMaker, FailedStepsLeaveNoPartialArchive) {
    TempDir home("home");
    tt::writeText(home / "Photos/a.jpg", "a");
    tt::makeFolder(home / "Backup");
    // The temporary file sits in the destination folder, named after the archive with a dot in
    // front and .partial behind.
    const std::string temporary = (home / "Backup/.Photos.tar.gz.partial").string();
    ProcessResult stuck = FakeRunner::timedOut();
    // The spaces in front and the line break behind are there to be trimmed; the expected sentence
    // has neither.
    stuck.stderrBytes = "  tar: Photos: file changed as we read it\n";
    // One tar answer per case serves both making the archive and listing it, so a successful
    // answer's text is what gets read back. A listing must name the source: "Other/a.jpg" and a
    // blank line don't. A checksum must be long enough: blanks and a digest of 32 characters, half
    // of the 64 needed, are turned down just like a failed run.
    struct Case {
        ProcessResult tar;
        ProcessResult shasum;
        std::string sentence;
    } cases[] = {
        {stuck, FakeRunner::ok(""), "tar couldn't make it: tar: Photos: file changed as we read it"},
        {FakeRunner::failed(2), FakeRunner::ok(""), "tar couldn't make it: "},
        {FakeRunner::ok("Other/a.jpg\n"), FakeRunner::ok(""), "The archive couldn't be read back, so it was discarded."},
        {FakeRunner::ok("\r\n"), FakeRunner::ok(""), "The archive couldn't be read back, so it was discarded."},
        {FakeRunner::ok("Photos/\nPhotos/a.jpg\n"), FakeRunner::ok("   \n"),
         "Its checksum couldn't be worked out, so it was discarded."},
        {FakeRunner::ok("Photos/\n"), FakeRunner::ok("d41d8cd98f00b204e9800998ecf8427e  cut short\n"),
         "Its checksum couldn't be worked out, so it was discarded."},
        {FakeRunner::ok("Photos/\n"), FakeRunner::failed(1, "no such file"),
         "Its checksum couldn't be worked out, so it was discarded."},
    };
    for (const auto& c : cases) {
        auto runner = std::make_shared<FakeRunner>();
        runner->answerAny("/usr/bin/tar", c.tar);
        runner->answerAny("/usr/bin/shasum", c.shasum);
        const ArchiveMaker maker(tt::homePolicy(home.path()), runner);
        const auto plan = maker.plan(home / "Photos", home / "Backup");
        try {
            maker.write(plan, 5);
            // Reached only when the write went through although a tool's answer was bad.
            ADD_FAILURE() << c.sentence;
        } catch (const ArchiveMaker::Problem& problem) {
            EXPECT_EQ(problem, ArchiveMaker::Problem::failed(c.sentence));
        }
        // Neither the temporary file nor an archive may stay. The next case plans the same
        // destination again, so a leftover would also spoil that one.
        EXPECT_TRUE(leftovers(home / "Backup").empty()) << c.sentence;
        const auto calls = runner->calls();
        // Stops here when nothing ran, as the next lines read the first call.
        ASSERT_FALSE(calls.empty());
        // Tar changes to the parent folder first so that members start with "Photos". The "--"
        // keeps a name with a leading dash from being taken for an option, and --no-unquote keeps
        // backslashes in names literal.
        EXPECT_EQ(calls[0].arguments, (std::vector<std::string>{"--no-unquote", "-czf", temporary, "-C",
                                                                 home.path().string(), "--", "Photos"}));
        EXPECT_EQ(calls[0].timeout, 5);
    }

    // A link planted at the temporary name is refused and what it points to is left alone.
    tt::writeText(home / "precious.txt", "keep me");
    tt::makeSymlink(home / "precious.txt", temporary);
    // These answers would carry a write to its end, with a listing that fits and a checksum of 64
    // characters. A problem can therefore come only from the link.
    auto runner = std::make_shared<FakeRunner>();
    runner->answerAny("/usr/bin/tar", FakeRunner::ok("Photos/\n"));
    runner->answerAny("/usr/bin/shasum", FakeRunner::ok(std::string(64, 'a') + "  x\n"));
    const ArchiveMaker maker(tt::homePolicy(home.path()), runner);
    try {
        maker.write(maker.plan(home / "Photos", home / "Backup"), 5);
        ADD_FAILURE() << "wrote through a planted link";
    } catch (const ArchiveMaker::Problem& problem) {
        EXPECT_EQ(problem, ArchiveMaker::Problem::refused(temporary + " is there from an earlier try. Remove it first."));
    }
    // The refusal comes before tar is started, so nothing had a chance to write through the link.
    EXPECT_TRUE(runner->calls().empty());
    EXPECT_EQ(tt::readText(home / "precious.txt"), "keep me");
    EXPECT_TRUE(fs::is_symlink(temporary));
}

// Killed at random moments, a write leaves no tool of its own running, and the next write removes the
// temporary file it left and makes the archive. A temporary file that isn't a killed write's (not
// marked as one, or still locked by a write at work) stays, and the write is refused.
TEST(ArchiveMaker, AKilledWriteLeavesNothingBehind) {
    TempDir home("home");
    std::map<std::string, std::string> before;
    // Sizes grow from 4000 to 7887 bytes, about 1.8 MB in all, which gives a write enough work to
    // be interrupted. The bytes follow from the file number: file 3 starts with 3, then (7919 + 3)
    // % 251 = 141.
    for (int i = 0; i < 300; ++i) {
        std::string bytes(4000 + i * 13, '\0');
        for (std::size_t at = 0; at < bytes.size(); ++at) bytes[at] = static_cast<char>((at * 7919 + i) % 251);
        tt::writeText(home / "Photos" / ("p" + std::to_string(i)), bytes);
        before["p" + std::to_string(i)] = bytes;
    }
    tt::makeFolder(home / "Backup");
    const ArchiveMaker maker(tt::homePolicy(home.path()), std::make_shared<ProcessRunner>());
    // One plan serves all the rounds, so the destination has to be free again whenever a write
    // starts.
    const auto plan = maker.plan(home / "Photos", home / "Backup");
    const fs::path temporary = home / "Backup/.Photos.tar.gz.partial";
    tt::RandomMoments moments(78);
    for (int round = 0; round < 16; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // The write runs until the moment drawn for this round, and may be cut off before, during
        // or after its tools' work.
        const tt::KilledRun run([&] { maker.write(plan, 600); }, moments.next(round));
        moments.ran(round, run);
        EXPECT_EQ(run.survivors(), std::vector<pid_t>{});
        fs::remove(plan.destination);  // one the killed write finished
        // Must clear whatever temporary file the killed write left, without help from the test.
        EXPECT_NO_THROW(maker.write(plan, 600));
        EXPECT_EQ(leftovers(home / "Backup"), std::vector<std::string>{"Photos.tar.gz"});
        fs::remove(plan.destination);
    }
    // Compares names and contents with the map filled at the start: neither the kills nor the
    // cleaning up may touch the source.
    std::map<std::string, std::string> now;
    for (const auto& entry : fs::directory_iterator(home / "Photos")) now[entry.path().filename()] = tt::readText(entry.path());
    EXPECT_EQ(now, before);

    const std::string refused = temporary.string() + " is there from an earlier try. Remove it first.";
    // True only for exactly the expected refusal. Another problem, or a write that succeeds, gives
    // false.
    auto refusedWrite = [&] {
        try {
            maker.write(plan, 600);
        } catch (const ArchiveMaker::Problem& problem) {
            return problem == ArchiveMaker::Problem::refused(refused);
        }
        return false;
    };
    tt::writeText(temporary, "mine");
    EXPECT_TRUE(refusedWrite());
    EXPECT_EQ(tt::readText(temporary), "mine");
    // Some file systems don't take user attributes; there the locked case can't be set up and is
    // skipped.
    if (::setxattr(temporary.c_str(), "user.tesset.partial", "1", 1, 0) == 0) {
        // A flock belongs to the open file and not to the process, so the maker's own open of the
        // same path meets this lock even within one process. Closing on exec keeps a started tool
        // from inheriting the lock.
        const int fd = ::open(temporary.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_EQ(::flock(fd, LOCK_EX), 0);
        EXPECT_TRUE(refusedWrite());
        EXPECT_EQ(tt::readText(temporary), "mine");
        ::close(fd);
    }
}

TEST(ArchiveMaker, UploadCommandsQuoteEveryWord) {
    // Without a remote the commands carry placeholders. A single quote can't appear inside single
    // quotes, so the word is closed, an escaped quote added and the word opened again.
    const auto plain = ArchiveMaker::uploadCommands("/tmp/it's.tar.gz", std::nullopt);
    EXPECT_EQ(plain, (std::vector<std::string>{
                         "rclone copy '/tmp/it'\\''s.tar.gz' 'YOUR-REMOTE:YOUR-BUCKET/'",
                         "aws s3 cp '/tmp/it'\\''s.tar.gz' 's3://YOUR-BUCKET/' --endpoint-url https://YOUR-S3-ENDPOINT",
                     }));
    // The bucket is what follows the colon, as "r:b/photos" gives "b/photos". With no colon, or
    // nothing after it, the name itself is used: "r:" gives "r".
    struct Case {
        std::string remote;
        std::string bucket;
    } cases[] = {{"backup", "backup"}, {"r:b/photos", "b/photos"}, {"r:", "r"}, {"", ""}, {"x;rm -rf ~:b'", "b'"}};
    for (const auto& c : cases) {
        const auto lines = ArchiveMaker::uploadCommands("/a.tar.gz", c.remote);
        std::string quotedBucket = "s3://" + c.bucket + "/";
        size_t at = 0;
        while ((at = quotedBucket.find('\'', at)) != std::string::npos) {
            quotedBucket.replace(at, 1, "'\\''");
            at += 4;
        }
        EXPECT_EQ(lines[1], "aws s3 cp '/a.tar.gz' '" + quotedBucket + "' --endpoint-url https://YOUR-S3-ENDPOINT")
            << c.remote;
    }
    EXPECT_EQ(ArchiveMaker::uploadCommands("/a.tar.gz", "x;rm -rf ~:b")[0], "rclone copy '/a.tar.gz' 'x;rm -rf ~:b/'");
}
