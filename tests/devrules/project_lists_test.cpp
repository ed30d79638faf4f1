/*
 * Exercises two sources of cleanup items: node_modules folders, with the install command that
 * brings them back, and the folders a repository lists in its own .tessetclean file. The steps are
 * first tried alone, namely the search for folders, the choice of lockfile, the parsing of the
 * list and the matching of its patterns. Then each rule runs on git repositories and its items and
 * warnings are compared as a whole. Commits and files that could count as fresh work are dated 30
 * days back, because recent activity would change the tier.
 */
#include "core/devrules/node_modules_rule.h"
#include "core/devrules/repo_cleanup_file.h"
#include "core/devrules/repo_cleanup_file_rule.h"
#include "core/foundation/process_runner.h"
#include "tests/devrules/devrules_fixture.h"
#include "tests/devrules/repo_fixture.h"
#include "tests/git/git_sandbox.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace tesset;
using namespace tesset::testing;
using Strings = std::vector<std::string>;

namespace {

class ProjectLists : public RepoFixture {
protected:
    ProjectLists() : RepoFixture("lists") {}

    // The path is relative to the home folder, and the default age of 30 days is old enough for
    // items to come out as safe.
    fs::path repo(const std::string& relative, const std::string& ignore, int64_t ageDays = 30) {
        return repoAt(home / relative, ignore, ageDays);
    }
    // Adds with -f so that files in ignored folders can be tracked too, and dates the commit 30
    // days back so that it doesn't make the project look active.
    void commit(const fs::path& root, const Strings& files) {
        Strings add{"add", "-f"};
        add.insert(add.end(), files.begin(), files.end());
        sandbox.git(root, add);
        committedDaysBefore(now, 30, [&] { sandbox.git(root, {"commit", "-q", "-m", "more"}); });
    }
};

}  // namespace

TEST_F(ProjectLists, FindsNodeModulesFolders) {
    const fs::path root = sandbox.dir / "walk";
    // Six of these ten are expected. Left out are the one inside another node_modules, which goes
    // with the outer one, those under "build" and "dist", the one in a nested repository, and
    // a/b/c/d/e/node_modules, at level 6 with a limit of 5.
    for (const char* folder : {"node_modules/a/node_modules", "web/node_modules", "build/node_modules",
                               "dist/node_modules", "a/b/c/d/node_modules", "a/b/c/d/e/node_modules",
                               "nested/node_modules", ".hidden/node_modules", "rust/target/site/node_modules",
                               "env3/lib/node_modules"})
        makeFolder(root / folder);
    writeText(root / "nested/.git", "gitdir: elsewhere\n");
    // Inside a build tool's output, looked for all the same.
    writeText(root / "rust/Cargo.toml", "");
    writeText(root / "env3/pyvenv.cfg", "home = /usr/bin\n");
    makeFolder(sandbox.dir / "elsewhere/node_modules");
    // The link itself is called node_modules, and still it is not returned, since its contents lie
    // outside the root.
    makeSymlink(sandbox.dir / "elsewhere/node_modules", root / "linked/node_modules");
    EXPECT_EQ(NodeModulesRule::nodeModulesFolders(root, 5),
              (std::vector<fs::path>{root / ".hidden/node_modules", root / "a/b/c/d/node_modules",
                                     root / "env3/lib/node_modules", root / "node_modules",
                                     root / "rust/target/site/node_modules", root / "web/node_modules"}));
}

TEST_F(ProjectLists, InstallCommandPrefersTrackedLockfiles) {
    const fs::path root = repo("Developer/app", "node_modules/\n");
    writeText(root / "package-lock.json", "{}");
    // Comes before package-lock.json in the rule's order, as the check without git shows, but it
    // is untracked. The tracked file decides, and the note tells the reader which one was passed
    // over.
    writeText(root / "yarn.lock", "");
    commit(root, {"package-lock.json"});
    EXPECT_EQ(NodeModulesRule::installCommand(root, root, sandbox.client),
              (NodeModulesRule::Install{"npm install", "Ignored an untracked yarn.lock here; git tracks package-lock.json."}));
    // Without git the nearest lockfile in table order decides.
    EXPECT_EQ(NodeModulesRule::installCommand(root, root, std::nullopt), (NodeModulesRule::Install{"yarn install", std::nullopt}));

    const fs::path bun = repo("Developer/bun", "");
    writeText(bun / "bun.lock", "");
    writeText(bun / "bun.lockb", "");
    // The untracked bun.lock is passed over here too, but both files lead to the same command, so
    // no note is expected.
    commit(bun, {"bun.lockb"});
    EXPECT_EQ(NodeModulesRule::installCommand(bun, bun, sandbox.client), (NodeModulesRule::Install{"bun install", std::nullopt}));

    const fs::path mono = repo("Developer/mono", "");
    // Never committed, yet it decides: an untracked lockfile is used when no tracked one is found.
    // It is also found from packages/ui, because the search climbs as far as the root.
    writeText(mono / "pnpm-lock.yaml", "");
    makeFolder(mono / "packages/ui");
    EXPECT_EQ(NodeModulesRule::installCommand(mono / "packages/ui", mono, sandbox.client).command, "pnpm install");
    writeText(sandbox.dir / "home/Developer/package-lock.json", "{}");  // above the root: never read
    const fs::path none = repo("Developer/none", "");
    // With no lockfile up to the root the result is wording for a reader, not a command that could
    // be run.
    EXPECT_EQ(NodeModulesRule::installCommand(none, none, sandbox.client).command,
              "your package manager's install command");
}

TEST_F(ProjectLists, NodeModulesItems) {
    const fs::path root = repo("Developer/shop", "node_modules/\n");
    writeText(root / "package-lock.json", "{}");
    commit(root, {"package-lock.json"});
    makeFile(root / "node_modules/left-pad/index.js", 10);
    makeFolder(root / "docs/node_modules");
    // The .gitignore nearest to a folder has the last word, so this line undoes the root's rule
    // for docs only, and that folder ends in a warning.
    writeText(root / "docs/.gitignore", "!node_modules/\n");
    writeText(root / "tools/node_modules/x.js", "tracked");
    commit(root, {"tools/node_modules/x.js", "docs/.gitignore"});
    auto output = NodeModulesRule().candidates(context({{root, false}}));
    ASSERT_EQ(output.items.size(), 1u);
    const CleanupItem& item = output.items[0];
    EXPECT_EQ(item.title, "node_modules \u00b7 shop");
    EXPECT_EQ(item.tier, Tier::safe);
    EXPECT_EQ(item.howItComesBack, "Run npm install in ~/Developer/shop (needs network).");
    EXPECT_EQ(item.reinstall, (ReinstallStep{root.string(), root.string(), {{"npm", "install"}}}));
    EXPECT_EQ(item.comeback, Comeback::reinstall);
    EXPECT_EQ(item.notes, Strings{"No commits for 30 days."});
    EXPECT_EQ(output.warnings, (Strings{"Left ~/Developer/shop/docs/node_modules alone: git doesn't ignore it.",
                                        "Left ~/Developer/shop/tools/node_modules alone: git tracks 1 file(s) inside it."}));

    auto noGit = NodeModulesRule().candidates(context({{root, false}}, false));
    EXPECT_EQ(noGit.warnings, Strings{"git wasn't found, so project folders weren't checked."});
    // The warning about git appears only if there were projects to check.
    EXPECT_TRUE(NodeModulesRule().candidates(context({}, false)).warnings.empty());
}

TEST(RepoCleanupFile, ParsesLinesIntoEntriesAndProblems) {
    using Entry = RepoCleanupFile::Entry;
    // The common tail of each problem message; the loop below puts the line number in front.
    const std::string problem = " of .tessetclean was left out: a folder must be inside the repository, written relative to it.";
    const std::string text = "# generated folders\n"
                             "build/\n"
                             "./dist # made by the bundler\n"
                             "out rebuild: make assets\n"
                             "packages/*/dist rebuild: npm run build\n"
                             "../shared/build\n"
                             "/tmp/cache\n"
                             "a//b\n"
                             ".git/lfs\n"
                             "rebuild: make\n"
                             "build///\n"
                             "./\n"
                             ".\n"
                             "/\n"
                             "out#1\n"
                             "out #1\n"
                             "gen rebuild: make \x1b[31mred\x1b[0m\xc2\x9b\r\n"
                             "~/x\n"
                             "a/**/b\n"
                             "\n"
                             "tail rebuild:   ";
    auto parsed = RepoCleanupFile::parse(text);
    // A leading "./" and trailing slashes are dropped, and a folder listed twice stays twice. A #
    // starts a comment only after a space: "out#1" is a name, "out #1" is "out". Control
    // characters are removed from the command, which leaves "[31mred[0m" as plain text, and a
    // blank command counts as none.
    EXPECT_EQ(parsed.entries, (std::vector<Entry>{{"build", std::nullopt},
                                                  {"dist", std::nullopt},
                                                  {"out", "make assets"},
                                                  {"packages/*/dist", "npm run build"},
                                                  {"build", std::nullopt},
                                                  {"out#1", std::nullopt},
                                                  {"out", std::nullopt},
                                                  {"gen", "make [31mred[0m"},
                                                  {"tail", std::nullopt}}));
    Strings problems;
    for (int line : {6, 7, 8, 9, 10, 12, 13, 14, 18, 19}) problems.push_back("Line " + std::to_string(line) + problem);
    EXPECT_EQ(parsed.problems, problems);
    EXPECT_EQ(RepoCleanupFile::parse(""), RepoCleanupFile::Parsed{});
    EXPECT_EQ(RepoCleanupFile::parse("# only\n# comments\n"), RepoCleanupFile::Parsed{});
}

TEST(RepoCleanupFile, MatchesFoldersLevelByLevel) {
    TempDir dir("match");
    const fs::path root = dir / "repo";
    makeFolder(root / "out");
    makeFolder(root / ".cache");
    makeFolder(root / ".git/lfs");
    makeFile(root / "file", 1);
    makeFolder(dir / "elsewhere");
    makeSymlink(dir / "elsewhere", root / "linked");
    // 600 matches, to go over the limit of 500. Numbering from 1000 gives names of equal length,
    // so they sort in number order and p1000 comes first.
    for (int i = 0; i < 600; ++i) makeFolder(root / "a" / ("p" + std::to_string(1000 + i)) / "b");
    // A star passes over names that start with a dot, plain files and links.
    EXPECT_EQ(RepoCleanupFile::folders("*", root), (std::vector<fs::path>{root / "a", root / "out"}));
    EXPECT_EQ(RepoCleanupFile::folders(".*", root), std::vector<fs::path>{root / ".cache"});
    // The pattern fits .git, which must never be matched, even when the dot is written out.
    EXPECT_EQ(RepoCleanupFile::folders(".gi?", root), std::vector<fs::path>{});
    EXPECT_EQ(RepoCleanupFile::folders("file", root), std::vector<fs::path>{});
    EXPECT_EQ(RepoCleanupFile::folders("linked", root), std::vector<fs::path>{});
    // With no level to descend, the root itself is the answer. The parser reports lines that come
    // down to this, such as "./", as problems, so they don't become entries.
    EXPECT_EQ(RepoCleanupFile::folders("", root), std::vector<fs::path>{root});
    const auto many = RepoCleanupFile::folders("a/*/b", root);
    EXPECT_EQ(many.size(), 500u);
    EXPECT_EQ(many.front(), root / "a/p1000/b");
}

TEST_F(ProjectLists, CleanupListItems) {
    const fs::path shop = repo("Code/shop", "build/\ngen/\nvendor/\nout/\n");
    makeFolder(shop / "build/x");
    makeFolder(shop / "gen");
    makeFolder(shop / "docs");
    makeFolder(shop / "out");
    // An ignored nested clone with work of its own: never offered.
    const fs::path clone = shop / "vendor/lib";
    makeFolder(clone);
    sandbox.git(clone, {"init", "-q"});
    writeText(clone / "work.txt", "unpushed");
    sandbox.git(clone, {"add", "work.txt"});
    sandbox.git(clone, {"commit", "-q", "-m", "mine"});
    // "build" and "buil*" both match the build folder. The first line to list it wins, so the item
    // says make, not other, and appears once.
    writeText(shop / ".tessetclean", "# folders\nbuild rebuild: make\nbuil* rebuild: other\n../x\ngen\ndocs\nvendor/*\n"
                                     "out rebuild: \x1b]0;title\x07make\r\n");
    setTimes(shop / ".tessetclean", IsoDate::toUnix(now) - 30 * 86'400);  // written with the last commit
    auto output = RepoCleanupFileRule().candidates(context({{shop, false}}));
    Strings titles;
    for (const auto& item : output.items) titles.push_back(item.title + " | " + toString(item.tier));
    // All three are equally old. "gen" needs a decision because its line gives no command for
    // making it again.
    EXPECT_EQ(titles, (Strings{"build \u00b7 shop | safe", "gen \u00b7 shop | decision", "out \u00b7 shop | safe"}));
    const CleanupItem& build = output.items[0];
    EXPECT_EQ(build.howItComesBack, "Run make in ~/Code/shop, as the project's .tessetclean says.");
    EXPECT_EQ(build.notes, (Strings{"Listed in .tessetclean as build/.", "No commits for 30 days."}));
    EXPECT_EQ(build.comeback, Comeback::rebuild);
    EXPECT_EQ(build.ecosystem, Ecosystem::declared);
    EXPECT_EQ(output.items[1].howItComesBack, "The project's .tessetclean doesn't say how to make it again.");
    EXPECT_EQ(output.items[1].comeback, std::nullopt);
    // The escape and bell characters are gone from the command, so only harmless-looking text is
    // left of the terminal sequence.
    EXPECT_EQ(output.items[2].howItComesBack, "Run ]0;titlemake in ~/Code/shop, as the project's .tessetclean says.");
    EXPECT_EQ(output.warnings,
              (Strings{"~/Code/shop: Line 4 of .tessetclean was left out: a folder must be inside the repository, "
                       "written relative to it.",
                       "Left ~/Code/shop/docs alone: git doesn't ignore it."}));
    EXPECT_TRUE(RepoCleanupFileRule().yieldsToOtherRules());

    const fs::path app = repo("Code/shop2/app", "");
    // One byte over the limit of 64 × 1,024 = 65,536. The file is then not read at all, not cut
    // short.
    writeText(app / ".tessetclean", std::string(65'537, '#'));
    auto big = RepoCleanupFileRule().candidates(context({{app, false}}));
    EXPECT_EQ(big.warnings, Strings{"~/Code/shop2/app/.tessetclean is bigger than 64 KB, so it wasn't read."});
    // Four bytes for "tmp" and its line break plus 65,532 make exactly 65,536, which is still
    // read. The warning about tmp proves it.
    writeText(app / ".tessetclean", "tmp\n" + std::string(65'536 - 4, '#'));
    makeFolder(app / "tmp");
    auto exact = RepoCleanupFileRule().candidates(context({{app, false}}));
    EXPECT_EQ(exact.warnings, Strings{"Left ~/Code/shop2/app/tmp alone: git doesn't ignore it."});
    writeText(app / ".gitignore", "tmp/\n");
    // The same list now gives an item, since git ignores tmp. The title puts the parent folder
    // before "app".
    EXPECT_EQ(RepoCleanupFileRule().candidates(context({{app, false}})).items.at(0).title, "tmp \u00b7 shop2/app");
}
