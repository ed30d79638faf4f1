/*
 * Exercises how build output and dependency folders are recognised, found and turned into cleanup
 * items. The first tests lay out marker files in a temporary folder and call the static finders
 * directly. The tests on the ProjectBuilds fixture make git repositories dated against the
 * fixture's fixed clock, run ProjectBuildRule on them and compare titles, tiers, notes and
 * warnings. Because files and git commands otherwise take the machine's own time, much of the
 * setup sets times back before the rule runs, and that order has to be kept.
 */
#include "core/devrules/project_artifacts.h"
#include "core/devrules/node_modules_rule.h"
#include "core/devrules/project_build_rule.h"
#include "core/devrules/project_folders.h"
#include "core/foundation/process_runner.h"
#include "core/scan/cleanup_scanner.h"
#include "tests/devrules/devrules_fixture.h"
#include "tests/devrules/repo_fixture.h"
#include "tests/git/git_sandbox.h"
#include "tests/support/fake_change_journal.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace tesset;
using namespace tesset::testing;
using Kind = ProjectArtifact::Kind;
using Strings = std::vector<std::string>;

namespace {

// The same set the rule falls back on when Xcode settings name no folder of their own, so the
// finders are tried here with what a default scan would use.
const std::set<std::string> derived{"DerivedData"};

std::optional<Kind> kindOf(const fs::path& folder) { return ProjectArtifacts::kind(folder, derived); }

}  // namespace

// Positive cases are paired with near misses where the folder name is right but the marker is
// absent or only a link, so a check that goes by name alone fails here.
TEST(ProjectArtifacts, RecognisesFoldersByTheirMarkers) {
    TempDir dir("kinds");
    const fs::path p = dir.path();
    // An environment is known by the pyvenv.cfg inside it, whatever the folder is called.
    writeText(p / "venv-3.12/pyvenv.cfg", "home = /usr/bin\n");
    makeFolder(p / "linkedenv");
    writeText(p / "cfg", "x");
    // A marker that is a symbolic link doesn't count: linkedenv holds a pyvenv.cfg by name, yet
    // the expected kind is none.
    makeSymlink(p / "cfg", p / "linkedenv/pyvenv.cfg");
    // Gradle and Dart both write to "build". With both markers in one folder the Gradle answer has
    // to win, while "dart" below, with pubspec.yaml alone, gives dartOutput.
    writeText(p / "both/build.gradle", "");
    writeText(p / "both/pubspec.yaml", "");
    makeFolder(p / "both/build");
    writeText(p / "dart/pubspec.yaml", "");
    makeFolder(p / "dart/build");
    makeFolder(p / "dart/.dart_tool");
    writeText(p / "rust/Cargo.toml", "");
    // A second marker that could also claim "target"; the Cargo answer is still expected.
    writeText(p / "rust/pom.xml", "");
    makeFolder(p / "rust/target");
    makeFolder(p / "plain/target");
    makeFolder(p / "unity/Assets");
    makeFolder(p / "unity/ProjectSettings");
    makeFolder(p / "unity/Library");
    makeFolder(p / "fakeunity/ProjectSettings");
    // Library is a common name, so the folders beside it decide. Here ProjectSettings is real but
    // Assets is a link, and that isn't enough to make it a Unity project.
    makeSymlink(p / "unity/Assets", p / "fakeunity/Assets");
    makeFolder(p / "fakeunity/Library");
    makeFolder(p / "xc/App.xcodeproj");
    makeFolder(p / "xc/DerivedData");
    // Sits next to a real Xcode project but isn't in the set of derived names, so it is refused in
    // the table and accepted only by the last check, which passes a set that includes it.
    makeFolder(p / "xc/Derived");
    makeFolder(p / "noxc/DerivedData");
    writeText(p / "pods/Podfile", "");
    makeFolder(p / "pods/Pods");
    makeFolder(p / "nopods/Pods");
    writeText(p / "swift/Package.swift", "");
    makeFolder(p / "swift/.build");
    // The one case with no marker beside or inside it: the name .tox is enough.
    makeFolder(p / "py/.tox");
    writeText(p / "kts/settings.gradle.kts", "");
    makeFolder(p / "kts/.cxx");
    const std::vector<std::pair<fs::path, std::optional<Kind>>> cases{
        {p / "venv-3.12", Kind::pythonEnvironment}, {p / "linkedenv", std::nullopt},
        {p / "both/build", Kind::gradleOutput},     {p / "dart/build", Kind::dartOutput},
        {p / "dart/.dart_tool", Kind::dartOutput},  {p / "rust/target", Kind::cargoTarget},
        {p / "plain/target", std::nullopt},         {p / "unity/Library", Kind::unityCache},
        {p / "fakeunity/Library", std::nullopt},    {p / "xc/DerivedData", Kind::xcodeDerivedData},
        {p / "xc/Derived", std::nullopt},           {p / "noxc/DerivedData", std::nullopt},
        {p / "pods/Pods", Kind::pods},              {p / "nopods/Pods", std::nullopt},
        {p / "swift/.build", Kind::swiftPMBuild},   {p / "py/.tox", Kind::tox},
        {p / "kts/.cxx", Kind::gradleOutput},
    };
    for (const auto& [folder, expected] : cases) EXPECT_EQ(kindOf(folder), expected) << folder;
    EXPECT_EQ(ProjectArtifacts::kind(p / "xc/Derived", {"DerivedData", "Derived"}), Kind::xcodeDerivedData);
}

// The expected list holds three folders only, so each other folder laid out here stands for a
// place the search must not enter or a depth it must not reach.
TEST(ProjectArtifacts, SearchStopsAtArtifactsNestedRepositoriesAndDepth) {
    TempDir dir("find");
    const fs::path root = dir / "repo";
    writeText(root / "android/build.gradle", "");
    makeFolder(root / "android/.gradle/build");  // found once, not entered
    makeFolder(root / "android/build");
    // A .git that is a file, as submodules have, marks a nested repository just as a folder would.
    // Its build folder has a build.gradle beside it and is still left out.
    writeText(root / "vendor/lib/.git", "gitdir: ../../.git/modules/lib\n");
    writeText(root / "vendor/lib/build.gradle", "");
    makeFolder(root / "vendor/lib/build");
    writeText(root / "node_modules/pkg/build.gradle", "");
    makeFolder(root / "node_modules/pkg/build");
    // "dist" is not searched either, so this Pods folder stays unfound although its Podfile is in
    // place.
    writeText(root / "dist/x/Podfile", "");
    makeFolder(root / "dist/x/Pods");
    writeText(root / "a/b/c/d/e/Podfile", "");
    makeFolder(root / "a/b/c/d/e/Pods");      // depth 6: found
    writeText(root / "a/b/c/d/e/f/Podfile", "");
    makeFolder(root / "a/b/c/d/e/f/Pods");    // depth 7: not
    makeFolder(dir / "outside");
    writeText(dir / "outside/Podfile", "");
    makeFolder(dir / "outside/Pods");
    // The link leads to a folder with a valid Podfile and Pods pair. Following it would report
    // something outside the repository.
    makeSymlink(dir / "outside", root / "linked");
    // Depth counts the levels below the root, with the artifact itself included: a/b/c/d/e/Pods is
    // 6 and passes the limit, a/b/c/d/e/f/Pods is 7. Results come sorted by path, which the checks
    // by index rely on.
    auto found = ProjectArtifacts::find(root, 6, derived);
    EXPECT_EQ(found, (std::vector<ProjectArtifact>{{Kind::pods, root / "a/b/c/d/e/Pods"},
                                                   {Kind::gradleOutput, root / "android/.gradle"},
                                                   {Kind::gradleOutput, root / "android/build"}}));
    EXPECT_EQ(found[1].project(), root / "android");
}

// One walk serves both searches, each going only where it would alone: node_modules is looked for
// in a plain "target" and not in "build", build output in "build" and not in a plain "target".
TEST(ProjectFolders, OneWalkFindsWhatEachSearchFindsAlone) {
    TempDir dir("folders");
    const fs::path root = dir / "repo";
    makeFolder(root / "node_modules/pkg/build");
    writeText(root / "node_modules/pkg/build.gradle", "");
    // No marker stands beside this "target", so it is not an artifact itself, and the node_modules
    // inside it is expected.
    makeFolder(root / "target/site/node_modules");
    // "build" has no marker at the root, so the artifact search goes through it and finds Pods.
    // The node_modules search stays out, which is why build/web/node_modules is missing from the
    // result.
    writeText(root / "build/ios/Podfile", "");
    makeFolder(root / "build/ios/Pods");
    makeFolder(root / "build/web/node_modules");
    writeText(root / "rust/Cargo.toml", "");
    // Here "target" is a real Cargo folder. It is reported as an artifact and not searched for
    // more of them, yet the other search still goes in and finds the node_modules below.
    makeFolder(root / "rust/target/web/node_modules");
    // The two limits differ: node_modules at level 5 is found and at level 6 is not, while Pods at
    // level 6 in the same folder is. A walk that applied one limit to both would fail.
    makeFolder(root / "a/b/c/d/node_modules");
    makeFolder(root / "a/b/c/d/e/node_modules");
    writeText(root / "a/b/c/d/e/Podfile", "");
    makeFolder(root / "a/b/c/d/e/Pods");
    writeText(root / "vendor/lib/.git", "gitdir: ../../.git/modules/lib\n");
    makeFolder(root / "vendor/lib/node_modules");
    const ProjectFolders::Found found =
        ProjectFolders::find(root, ProjectFolders::nodeModulesDepth, ProjectFolders::artifactDepth, derived);
    EXPECT_EQ(found.nodeModules, (std::vector<fs::path>{root / "a/b/c/d/node_modules", root / "node_modules",
                                                        root / "rust/target/web/node_modules",
                                                        root / "target/site/node_modules"}));
    EXPECT_EQ(found.artifacts, (std::vector<ProjectArtifact>{{Kind::pods, root / "a/b/c/d/e/Pods"},
                                                             {Kind::pods, root / "build/ios/Pods"},
                                                             {Kind::cargoTarget, root / "rust/target"}}));
    // A depth of 0 switches off one search only: even node_modules directly under the root, at
    // level 1, is no longer returned.
    EXPECT_EQ(ProjectFolders::find(root, 0, ProjectFolders::artifactDepth, derived).nodeModules,
              std::vector<fs::path>{});
}

TEST(ProjectArtifacts, PythonReinstallCommand) {
    TempDir dir("python");
    const fs::path root = dir / "repo";
    writeText(dir / "uv.lock", "");  // above the repository: never used
    writeText(root / "requirements.txt", "requests\n");
    // The lookup starts in the folder holding the environment and climbs to the repository root.
    // Nothing in "app" helps yet, so the root's requirements.txt decides, the command is to be run
    // from the root, and the environment's path is written relative to it.
    makeFolder(root / "app/.venv");
    auto found = ProjectArtifacts::pythonReinstall(root / "app/.venv", root);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->first, "python3 -m venv app/.venv && app/.venv/bin/pip install -r requirements.txt");
    EXPECT_EQ(found->second, root);
    // Now "app" has files of its own. The lock file there beats both the requirements.txt beside
    // it and the one at the root.
    writeText(root / "app/poetry.lock", "");
    writeText(root / "app/requirements.txt", "");
    EXPECT_EQ(ProjectArtifacts::pythonReinstall(root / "app/.venv", root)->first, "poetry install");
    // A folder name starting with a dash would be read as an option by python3, so the command has
    // to write it as ./-rf.
    makeFolder(root / "-rf");
    EXPECT_EQ(ProjectArtifacts::pythonReinstall(root / "-rf", root)->first,
              "python3 -m venv ./-rf && ./-rf/bin/pip install -r requirements.txt");
    TempDir bare("bare");
    makeFolder(bare / "r/env");
    // The only lock file lies above the repository root, so there is nothing to build a command
    // from and the result is empty.
    writeText(bare / "uv.lock", "");
    EXPECT_FALSE(ProjectArtifacts::pythonReinstall(bare / "r/env", bare / "r"));
}

namespace {

// Repositories go under Developer in the fixture's home folder, which is why the expected texts
// read ~/Developer/name. The age is that of the first commit, in days before the scan's clock.
class ProjectBuilds : public RepoFixture {
protected:
    ProjectBuilds() : RepoFixture("builds") {}

    fs::path repo(const std::string& name, const std::string& ignore, int64_t ageDays) {
        return repoAt(home / "Developer" / name, ignore, ageDays);
    }
};

}  // namespace

// A folder must pass two tests to be offered: git ignores it, and git tracks nothing inside it.
// One that fails either gives a warning saying which, instead of an item.
TEST_F(ProjectBuilds, OffersOnlyIgnoredFoldersWithoutTrackedFiles) {
    const fs::path shop = repo("shop", "build/\n.gradle/\nPods/\n.venv/\n", 30);
    writeText(shop / "android/build.gradle", "");
    // Tracking the marker isn't required. The Podfile and the Python files below are never added
    // to git, and their folders are offered all the same.
    sandbox.git(shop, {"add", "android/build.gradle"});
    makeFile(shop / "android/build/out.apk", 100);
    makeFolder(shop / "android/.gradle");
    writeText(shop / "ios/Podfile", "");
    makeFolder(shop / "ios/Pods/Alamofire");
    writeText(shop / "web/pyproject.toml", "");
    writeText(shop / "web/poetry.lock", "");
    writeText(shop / "web/.venv/pyvenv.cfg", "");
    // A tracked file inside an ignored folder: never offered.
    writeText(shop / "lib/build.gradle", "");
    writeText(shop / "lib/build/keep.txt", "mine");
    // Without -f git refuses to add keep.txt, because build/ is ignored. Once tracked, the file
    // would be lost with the folder, so being ignored is not enough to offer it.
    sandbox.git(shop, {"add", "-f", "lib/build/keep.txt", "lib/build.gradle"});
    sandbox.git(shop, {"commit", "-q", "-m", "tracked"});
    // Not ignored.
    writeText(shop / "game/Assets/.keep", "");
    // Assets and ProjectSettings make this a Unity project and Temp one of its caches, but the
    // ignore list above doesn't name it, so it ends up in the warnings.
    makeFolder(shop / "game/ProjectSettings");
    makeFolder(shop / "game/Temp");
    auto output = ProjectBuildRule().candidates(context({{shop, false}}));

    Strings titles;
    for (const auto& item : output.items) titles.push_back(item.title + " | " + toString(item.tier));
    EXPECT_EQ(titles, (Strings{"Gradle .gradle \u00b7 shop/android | decision", "Gradle build \u00b7 shop/android | decision",
                               "Pods \u00b7 shop/ios | decision", ".venv \u00b7 web | decision"}))
        << "the second commit carries today's date, ahead of the scan's clock: an active project";
    EXPECT_EQ(output.warnings,
              (Strings{"Left ~/Developer/shop/game/Temp alone: git doesn't ignore it.",
                       "Left ~/Developer/shop/lib/build alone: git tracks 1 file(s) inside it."}));
    const CleanupItem& pods = output.items[2];
    // The step holds the folder to run in, the repository and the commands split into arguments.
    // howItComesBack gives the same command as a sentence for the reader.
    EXPECT_EQ(pods.reinstall, (ReinstallStep{(shop / "ios").string(), shop.string(), {{"pod", "install"}}}));
    EXPECT_EQ(pods.notes.back(), "There's no Podfile.lock here, so pod install may pick newer versions than you have now.");
    EXPECT_EQ(pods.howItComesBack, "Run pod install in ~/Developer/shop/ios (needs network).");
    EXPECT_EQ(pods.repository, shop);
    EXPECT_EQ(pods.comeback, Comeback::reinstall);
    const CleanupItem& venv = output.items[3];
    EXPECT_EQ(venv.howItComesBack, "Run poetry install in ~/Developer/shop/web (needs network).");
    ASSERT_TRUE(venv.reinstall);
    EXPECT_EQ(venv.reinstall->steps, (std::vector<Strings>{{"poetry", "install"}}));
    // The id joins the rule's name and the full path, so two projects that both have a "build"
    // folder get different ids.
    EXPECT_EQ(output.items[1].id, "projects.builds:" + (shop / "android/build").string());
    EXPECT_EQ(output.items[1].whatYouLose, "Build outputs Gradle made for this project.");
    EXPECT_EQ(output.items[1].ecosystem, Ecosystem::android);
}

TEST_F(ProjectBuilds, ActivityDecidesTheTierAndGitIsAskedOnlyWhenNeeded) {
    const fs::path old = repo("old", "target/\n.build/\n", 30);
    writeText(old / "Cargo.toml", "");
    makeFolder(old / "target/debug");
    writeText(old / "pkg/Package.swift", "");
    makeFolder(old / "pkg/.build");
    // Begun as long ago as the last commit: no work of today's.
    for (const char* file : {"Cargo.toml", "pkg/Package.swift"}) setTimes(old / file, IsoDate::toUnix(now) - 30 * 86'400);
    const fs::path empty = repo("empty", "", 1);
    // A day-old commit here must not affect the other project: activity is judged for each
    // repository by itself, and one without artifacts adds no item.
    writeText(empty / "README", "no artifacts");
    auto output = ProjectBuildRule().candidates(context({{empty, false}, {old, false}}));
    ASSERT_EQ(output.items.size(), 2u);
    EXPECT_EQ(output.items[0].title, "Swift build \u00b7 pkg");  // sorted by path: old/pkg/.build first
    EXPECT_EQ(output.items[0].waitsFor, (Strings{"swift-build", "swift-test", "swift-run", "swift-package"}));
    EXPECT_EQ(output.items[1].title, "Cargo target \u00b7 old");
    EXPECT_EQ(output.items[1].tier, Tier::safe);
    EXPECT_EQ(output.items[1].notes, Strings{"No commits for 30 days."});
    // Unset, not an empty list: the Cargo item names nothing to wait for, whereas the Swift item
    // names four commands.
    EXPECT_EQ(output.items[1].waitsFor, std::nullopt);
    EXPECT_EQ(output.items[1].comeback, Comeback::rebuild);
    // The second argument leaves the scan without git. Whether a folder is ignored or tracked
    // can't be asked then, so nothing is offered, though the same project gave two items above.
    EXPECT_TRUE(ProjectBuildRule().candidates(context({{old, false}}, false)).items.empty());
}

TEST(ProjectBuildRule, DerivedDataNameFromXcodeSettings) {
    // Builds a rule whose settings reader looks in a map instead of the real Xcode settings. A key
    // that isn't in the map reads as unset. The map is captured by value, so the reader doesn't
    // depend on the argument's lifetime.
    auto names = [](std::map<std::string, std::string> values) {
        return ProjectBuildRule([values](const std::string& key) -> std::optional<std::string> {
                   auto it = values.find(key);
                   return it == values.end() ? std::nullopt : std::optional<std::string>(it->second);
               }).derivedDataNames;
    };
    using Names = std::set<std::string>;
    // Spaces around the name are trimmed, and the result is added to the default name rather than
    // replacing it.
    EXPECT_EQ(names({{"IDECustomDerivedDataLocation", "  Derived "}}), (Names{"DerivedData", "Derived"}));
    // A custom location helps only if it is a single folder name that can be matched inside a
    // project. An absolute path, one with a slash in it and one starting at the home folder are
    // all dropped.
    EXPECT_EQ(names({{"IDECustomDerivedDataLocation", "/abs/DD"}}), Names{"DerivedData"});
    EXPECT_EQ(names({{"IDECustomDerivedDataLocation", "a/b"}}), Names{"DerivedData"});
    EXPECT_EQ(names({{"IDECustomDerivedDataLocation", "~/DD"}}), Names{"DerivedData"});
    // The override key takes precedence even when it holds only spaces: the custom name, valid by
    // itself, is then not used.
    EXPECT_EQ(names({{"IDEDerivedDataPathOverride", "   "}, {"IDECustomDerivedDataLocation", "Derived"}}),
              Names{"DerivedData"});
    EXPECT_EQ(ProjectBuildRule().derivedDataNames, Names{"DerivedData"});
}

// Recent work keeps a project active though the checked-out branch is old: a commit on another
// branch, or a tracked file changed and not committed.
TEST_F(ProjectBuilds, RecentWorkOffTheCheckedOutBranchKeepsTheProjectActive) {
    // Each case does its work in "arm" on a repository that is a month old, then names the tier
    // and the single note the rule should give.
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> arm;
        Tier tier;
        std::string note;
    };
    const std::vector<Case> cases{
        {"branch", [&](const fs::path& root) {
             sandbox.git(root, {"checkout", "-q", "-b", "feature"});
             committedDaysBefore(now, 2, [&] { sandbox.git(root, {"commit", "-q", "--allow-empty", "-m", "wip"}); });
             // The dash returns to the branch checked out before, whatever git calls its first
             // branch. HEAD is old again, and only "feature" has the commit from two days ago.
             sandbox.git(root, {"checkout", "-q", "-"});
         }, Tier::decision, "Active project: last commit 2 day(s) ago."},
        {"edit", [&](const fs::path& root) {
             writeText(root / ".gitignore", "target/\n# and more\n");
             setTimes(root / ".gitignore", IsoDate::toUnix(now) - 3600);
         }, Tier::decision, "Active project: uncommitted changes today."},
        {"edit long ago", [&](const fs::path& root) {
             writeText(root / ".gitignore", "target/\n# and more\n");
             // The file still differs from what git has, but it was last written 20 days ago. The
             // age of the change counts, not that there is one, so the project stays safe.
             setTimes(root / ".gitignore", IsoDate::toUnix(now) - 20 * 86'400);
         }, Tier::safe, "No commits for 30 days."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path root = repo(c.name, "target/\n", 30);
        setTimes(root / ".gitignore", IsoDate::toUnix(now) - 30 * 86'400);
        sandbox.git(root, {"add", ".gitignore"});  // the index takes the old time
        writeText(root / "Cargo.toml", "");
        // Cargo.toml is never added to git, and a new untracked file counts as work. Left with the
        // time it was just written, it would blur what each case is testing.
        setTimes(root / "Cargo.toml", IsoDate::toUnix(now) - 30 * 86'400);
        makeFolder(root / "target/debug");
        c.arm(root);
        // The plain client and the one made for a single scan have to lead to the same answer. The
        // second is created after "arm" has run, so it can't hold anything from before the work.
        for (const GitClient& git : {sandbox.client, sandbox.client.forOneScan()}) {
            ScanContext scan = context({{root, false}});
            scan.git = git;
            auto output = ProjectBuildRule().candidates(scan);
            ASSERT_EQ(output.items.size(), 1u);
            EXPECT_EQ(output.items[0].tier, c.tier);
            EXPECT_EQ(output.items[0].notes, Strings{c.note});
        }
    }
}

// Work done today on a project whose commits are a month old keeps it active, whatever form it takes:
// in a submodule, a file deleted or begun, a stash, a branch switched, a fresh clone, a worktree
// elsewhere. What a build wrote into an ignored folder is not work.
TEST_F(ProjectBuilds, TodaysWorkOfEveryKindKeepsTheProjectActive) {
    // Today by the scan's clock, not the machine's. Subtracting 30 days more gives 3,600 +
    // 2,592,000 = 2,595,600 seconds before the scan, the time given to files that should look
    // untouched.
    const int64_t hourAgo = IsoDate::toUnix(now) - 3600;
    // These also wrap commands that make no commit, such as checkout, stash and clone, because the
    // date git records for them counts as activity too.
    auto today = [&](auto body) { committedDaysBefore(now, 0, body); };
    auto monthAgo = [&](auto body) { committedDaysBefore(now, 30, body); };
    // A submodule "lib", added a month ago.
    auto withSubmodule = [&](const fs::path& root, const std::string& name) {
        const fs::path lib = home / "libs" / name;
        makeFolder(lib);
        monthAgo([&] {
            sandbox.git(lib, {"init", "-q"});
            writeText(lib / "lib.c", "int x;\n");
            sandbox.git(lib, {"add", "lib.c"});
            sandbox.git(lib, {"commit", "-q", "-m", "lib"});
            // Git may refuse to clone a submodule from a local path by default, so the file
            // protocol is allowed for this one command.
            sandbox.git(root, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", lib.string(), "lib"});
            sandbox.git(root, {"commit", "-q", "-m", "add lib"});
        });
        // The checkout has just written these files, so they carry the machine's time. Set back,
        // they leave the submodule looking a month old until a case touches it.
        setTimes(root / "lib/lib.c", hourAgo - 30 * 86'400);
        setTimes(root / ".gitmodules", hourAgo - 30 * 86'400);
        monthAgo([&] { sandbox.git(root / "lib", {"add", "lib.c"}); });  // the index takes the old time
        return root / "lib";
    };
    auto worktreeElsewhere = [&](const fs::path& root, const std::string& name) {
        const fs::path elsewhere = home / "elsewhere" / name;
        // With --detach the worktree takes the current commit without creating a branch. It lies
        // outside Developer and is not handed to the scan, so work in it can only be noticed
        // through the repository it belongs to.
        monthAgo([&] { sandbox.git(root, {"worktree", "add", "-q", "--detach", elsewhere.string()}); });
        setTimes(elsewhere / ".gitignore", hourAgo - 30 * 86'400);
        monthAgo([&] { sandbox.git(elsewhere, {"add", ".gitignore"}); });
        return elsewhere;
    };
    // Two notes tell the sources apart: files that differ from what git has, and things git itself
    // recorded, such as a stash or a switched branch.
    const std::string changes = "Active project: uncommitted changes today.";
    const std::string used = "Active project: git activity today.";
    struct Case {
        std::string name;
        std::function<fs::path(const fs::path&)> arm;  // the project looked at
        Tier tier;
        std::string note;
    };
    const std::vector<Case> cases{
        {"nothing", [](const fs::path& root) { return root; }, Tier::safe, "No commits for 30 days."},
        {"submodule committed and edited", [&](const fs::path& root) {
             const fs::path lib = withSubmodule(root, "committed");
             today([&] { sandbox.git(lib, {"commit", "-q", "--allow-empty", "-m", "today"}); });
             // The submodule has both a commit and an edit from today, and the note about
             // uncommitted changes is the one expected.
             writeText(lib / "lib.c", "int x, y;\n");
             setTimes(lib / "lib.c", hourAgo);
             return root;
         }, Tier::decision, changes},
        {"submodule edited", [&](const fs::path& root) {
             const fs::path lib = withSubmodule(root, "edited");
             writeText(lib / "lib.c", "int x, y;\n");
             setTimes(lib / "lib.c", hourAgo);
             return root;
         }, Tier::decision, changes},
        {"submodule left alone", [&](const fs::path& root) {
             // The control for withSubmodule: adding one a month ago must not in itself make the
             // project active.
             withSubmodule(root, "alone");
             return root;
         }, Tier::safe, "No commits for 30 days."},
        {"file deleted", [&](const fs::path& root) {
             fs::remove(root / "src/app.js");
             // A deleted file has no time left to read, so the time of the folder it was in stands
             // for it. For the deleted folder in the next case it is the root's time.
             setTimes(root / "src", hourAgo);
             return root;
         }, Tier::decision, changes},
        {"folder deleted", [&](const fs::path& root) {
             fs::remove_all(root / "src");
             setTimes(root, hourAgo);
             return root;
         }, Tier::decision, changes},
        {"stash", [&](const fs::path& root) {
             writeText(root / "src/app.js", "let a = 2;\n");
             today([&] { sandbox.git(root, {"stash", "-q"}); });
             // The stash has put the old text back and so rewritten the file. With its time set
             // back too, the stash itself is the only sign of today's work.
             setTimes(root / "src/app.js", hourAgo - 30 * 86'400);
             return root;
         }, Tier::decision, used},
        {"branch switched", [&](const fs::path& root) {
             today([&] { sandbox.git(root, {"checkout", "-q", "-b", "other"}); });
             return root;
         }, Tier::decision, used},
        {"clone", [&](const fs::path& root) {
             const fs::path clone = home / "Developer/fresh-clone";
             today([&] { sandbox.git(home, {"clone", "-q", root.string(), clone.string()}); });
             // A clone brings neither the untracked Cargo.toml nor the ignored target folder. Both
             // are made here, or there would be no item to judge.
             writeText(clone / "Cargo.toml", "");
             makeFolder(clone / "target/debug");
             return clone;
         }, Tier::decision, used},
        {"worktree elsewhere committed", [&](const fs::path& root) {
             const fs::path elsewhere = worktreeElsewhere(root, "committed");
             today([&] { sandbox.git(elsewhere, {"commit", "-q", "--allow-empty", "-m", "today"}); });
             return root;
         }, Tier::decision, used},
        {"file begun", [&](const fs::path& root) {
             writeText(root / "src/new.js", "let b;\n");
             setTimes(root / "src/new.js", hourAgo);
             return root;
         }, Tier::decision, changes},
        {"output built", [&](const fs::path& root) {
             makeFile(root / "target/debug/app", 10);
             setTimes(root / "target/debug/app", hourAgo);
             return root;
         }, Tier::safe, "No commits for 30 days."},
        {"worktree elsewhere edited", [&](const fs::path& root) {
             const fs::path elsewhere = worktreeElsewhere(root, "edited");
             writeText(elsewhere / ".gitignore", "target/\n# and more\n");
             setTimes(elsewhere / ".gitignore", hourAgo);
             return root;
         }, Tier::decision, changes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The name comes from the position in the vector, which the loop's reference makes
        // possible: "file deleted" is at index 4 and becomes p4. A copy in the loop would break
        // the subtraction.
        const std::string name = "p" + std::to_string(&c - cases.data());
        const fs::path root = home / "Developer" / name;
        makeFolder(root / "src");
        writeText(root / ".gitignore", "target/\n");
        writeText(root / "src/app.js", "let a = 1;\n");
        // Must come before git add, so the index records the old times and the files don't look
        // changed.
        for (const char* file : {".gitignore", "src/app.js"}) setTimes(root / file, hourAgo - 30 * 86'400);
        monthAgo([&] {
            sandbox.git(root, {"init", "-q"});
            sandbox.git(root, {"add", "."});
            sandbox.git(root, {"commit", "-q", "-m", "first"});
        });
        // Git has just written the index by the machine's clock, so it is set back as well.
        setTimes(root / ".git/index", hourAgo - 30 * 86'400);
        writeText(root / "Cargo.toml", "");
        setTimes(root / "Cargo.toml", hourAgo - 30 * 86'400);
        makeFolder(root / "target/debug");
        const fs::path project = c.arm(root);
        for (const GitClient& git : {sandbox.client, sandbox.client.forOneScan()}) {
            ScanContext scan = context({{project, false}});
            scan.git = git;
            auto output = ProjectBuildRule().candidates(scan);
            // Stops here on a wrong count, since the checks below read the first item.
            ASSERT_EQ(output.items.size(), 1u);
            EXPECT_EQ(output.items[0].tier, c.tier);
            EXPECT_EQ(output.items[0].notes, Strings{c.note});
        }
    }
}

// The repository rules of one scan share what they learn of a project's activity; the next scan
// looks again.
TEST_F(ProjectBuilds, EachScanLooksAtTheActivityAfresh) {
    const fs::path root = repo("shared", "target/\nnode_modules/\n", 30);
    writeText(root / "Cargo.toml", "");
    setTimes(root / "Cargo.toml", IsoDate::toUnix(now) - 30 * 86'400);
    makeFile(root / "target/debug/app", 10);
    makeFile(root / "node_modules/pad/index.js", 10);
    // Two rules over one repository, each with a folder of its own to offer, so both have to ask
    // about the same project's activity in one scan.
    const CleanupScanner scanner({std::make_shared<ProjectBuildRule>(), std::make_shared<NodeModulesRule>()},
                                 DiskUsage{}, 60, std::nullopt, false, std::make_shared<FakeChangeJournal>());
    // Even a store the caller hands over lives for one scan only.
    ScanContext given = context({{root, false}});
    // Both scans below get this same context. If the scanner kept its answers in the store handed
    // in, the second would still report the month-old commit.
    given.shared = std::make_shared<SharedAnswers>();
    auto expectNotes = [&](const std::string& note) {
        const ScanResult result = scanner.scan(given, {});
        std::set<std::string> rules;
        for (const CleanupItem& item : result.items) {
            rules.insert(item.ruleID);
            EXPECT_EQ(item.notes, Strings{note}) << item.ruleID;
        }
        // Guards the loop above, which would pass on an empty result: both rules must have given
        // an item.
        EXPECT_EQ(rules, (std::set<std::string>{"node.modules", "projects.builds"}));
    };
    expectNotes("No commits for 30 days.");
    // Only the history changes between the scans; no file is touched. The new note can therefore
    // come only from asking git again.
    committedDaysBefore(now, 0, [&] { sandbox.git(root, {"commit", "-q", "--allow-empty", "-m", "today"}); });
    expectNotes("Active project: committed today.");
}
