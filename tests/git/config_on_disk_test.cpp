/*
 * Compares the configuration listing made straight from git's files with the one git prints, byte
 * for byte. Each case writes a user file and a repository file, and the reader must either give
 * exactly git's listing or give nothing, which leaves the question to git. A second test follows
 * the listing into a scan: the filters named in the files must turn up as switched off in the
 * options of the status run, without any `git config` run.
 */
#include "core/git/config_on_disk.h"
#include "core/git/git_client.h"

#include "tests/git/git_sandbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace tesset {
namespace {

using testing::GitSandbox;
using testing::writeText;

// Mixed case on purpose: git lowers section and key names but keeps the subsection, so
// remote.Up.URL is listed as remote.Up.url.
const std::vector<std::string> commandLine{"core.fsmonitor=false", "Core.HooksPath=/dev/null", "remote.Up.URL=x"};

std::string gitListing(const std::filesystem::path& folder) {
    std::vector<std::string> arguments;
    for (const std::string& option : commandLine) arguments.insert(arguments.end(), {"-c", option});
    // With -z each entry ends in a NUL, so values that hold newlines stay unambiguous; the origin
    // shows which file or command line an entry came from.
    arguments.insert(arguments.end(), {"config", "--list", "--show-origin", "-z"});
    // The -C and -c options belong to git itself and must stand before the subcommand.
    std::vector<std::string> all{"-C", folder.string()};
    all.insert(all.end(), arguments.begin(), arguments.end());
    ProcessResult r = ProcessRunner().run("/usr/bin/git", all, std::nullopt, {}, 30);
    EXPECT_TRUE(r.succeeded()) << r.errorOutput();
    return r.stdoutBytes;
}

// The user's and the repository's files read as git lists them, in a top folder and in a bare
// repository; any form git reads by rules of its own is left to git.
TEST(ConfigOnDisk, ListsAsGitDoes) {
    GitSandbox box("config");
    const auto repo = box.repo("r", false);
    const auto bare = box.dir / "b.git";
    box.git(box.dir.path(), {"init", "-q", "--bare", bare.string()});
    // Set in this process's environment, so the reader under test and the git run it is compared
    // with find the same user file.
    const auto global = box.dir / "global";
    ::setenv("GIT_CONFIG_GLOBAL", global.c_str(), 1);
    struct Case {
        std::string name;
        std::string global;
        std::string local;
        // True where the files must be read here, false where the reader must decline.
        bool read;
    };
    const std::vector<Case> cases{
        {"plain files",
         "[user]\n\tname = J\xC3\xBC  rgen\t # who\n\temail=a@b.invalid\n; a note\n# another\n\n",
         "[remote \"origin\"]\n\turl = /x/y.git#frag\n\tfetch = +refs/heads/*:refs/remotes/origin/*\n"
         "[filter \"Lfs\"]\n\tclean = x %f\n[core]\n\tflag\n\tempty =\n  \tIndented-Key = 1;2\n",
         true},
        {"names in any case", "[User]\n  Name = A\n[Remote \"Up\"]\n\tURL = u\n[ALIAS] # aliases\n\tst = status\n", "",
         true},
        {"a subsection with spaces", "", "[branch \"a b]c\"]\n\tremote = origin\n", true},
        {"no files", "", "", true},
        {"an include", "[include]\n\tpath = other\n", "", false},
        {"a conditional include", "", "[includeIf \"gitdir:/x/\"]\n\tpath = y\n", false},
        {"quotes and escapes",
         "[alias]\n\tlg = \"log  --graph\t# not a comment\" ; a comment\n\tq = a\"\" b\n"
         "\tesc = a\\\\b\\\"c\\td\\ne\\bf\n\tempty = \"\"\n",
         "", true},
        {"a tab inside a value", "[user]\n\tnote = a\tb\n", "", false},
        {"an unknown escape", "[user]\n\tname = a\\qb\n", "", false},
        {"a quote left open", "[user]\n\tname = \"a\n", "", false},
        {"a continued line", "[alias]\n\tx = a \\\n b\n", "", false},
        {"an old-style subsection", "[remote.origin]\n\turl = u\n", "", false},
        {"a key on the section's line", "[alias] st = status\n", "", false},
        {"a carriage return", "[user]\r\n\tname = a\r\n", "", false},
        {"a byte order mark", "\xEF\xBB\xBF[user]\n\tname = a\n", "", false},
        {"an extension", "", "[extensions]\n\tworktreeConfig = true\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeText(global, c.global);
        // In a bare repository the folder is itself the git folder; the other one keeps it in
        // .git.
        for (const auto& [folder, gitDir] : {std::pair{repo, repo / ".git"}, std::pair{bare, bare}}) {
            // Git needs these lines to take the folder as a repository of the right kind, so each
            // case's text is added after them.
            const std::string base = "[core]\n\trepositoryformatversion = 0\n\tbare = " +
                               std::string(gitDir == bare ? "true" : "false") + "\n";
            writeText(gitDir / "config", base + c.local);
            const auto listed = ConfigOnDisk::listing(folder, gitDir, commandLine);
            if (c.read) {
                ASSERT_TRUE(listed);
                EXPECT_EQ(*listed, gitListing(folder));
            } else {
                // No comparison with git here: some of these texts, such as an unknown escape or
                // an open quote, are errors to git as well.
                EXPECT_FALSE(listed);
            }
        }
    }
    ::setenv("GIT_CONFIG_GLOBAL", "/dev/null", 1);
}

// A scan reads a plain repository's configuration from its files, switches off the filters it
// names, and reads it again once it changes.
TEST(ConfigOnDisk, AScanSwitchesOffWhatTheFilesName) {
    GitSandbox box("scan-config");
    const auto repo = box.repo("r");
    box.git(repo, {"config", "filter.early.clean", "false"});
    testing::makeFile(repo / "new.txt", 1);
    // Keeps the arguments of each run the client makes. The sandbox's own git commands don't go
    // through it, so the counts are the scan's alone.
    auto recording = std::make_shared<testing::RecordingRunner>();
    const GitClient scan = GitClient("/usr/bin/git", recording, 30).forOneScan();
    EXPECT_EQ(scan.uncommittedCount(repo), 1);
    auto status = recording->last("status");
    // An option on the command line outranks the files, so the empty value takes the place of the
    // repository's `false` command.
    EXPECT_NE(std::find(status.begin(), status.end(), "filter.early.clean="), status.end());
    // Only a smudge command is set, yet the clean command is looked for below: a filter's name is
    // enough to have it switched off.
    box.git(repo, {"config", "filter.late.smudge", "false"});
    EXPECT_EQ(scan.uncommittedCount(repo), 1);
    status = recording->last("status");
    EXPECT_NE(std::find(status.begin(), status.end(), "filter.late.clean="), status.end());
    // Both readings, the first and the one after the change, came from the files.
    EXPECT_EQ(recording->count("config"), 0);
}

}  // namespace
}  // namespace tesset
