/*
 * Checks the rules that find what developer tools leave on disk: Python, conda, Go, Homebrew and
 * npm caches, and Homebrew's own clean-up. Each rule gets a finder that says which tools exist
 * and, where it needs them, environment variables as a map, so a test decides both. Questions to
 * tools go through a FakeRunner under the sandbox command that wrapped builds, and an answer must
 * be registered in that same form to be found. The tests then compare items, notes, warnings and
 * the recorded calls, and the last one runs several rules together in a scanner.
 */
#include "core/devrules/go_rule.h"
#include "core/devrules/homebrew_cache_rule.h"
#include "core/devrules/node_cache_rule.h"
#include "core/devrules/homebrew_cleanup_rule.h"
#include "core/devrules/python_cache_rule.h"
#include "core/foundation/file_system.h"
#include "core/foundation/json_io.h"
#include "core/records/action_log.h"
#include "core/moving/move_engine.h"
#include "core/trash/usual_trash.h"
#include "core/foundation/text.h"
#include "core/scan/cleanup_scanner.h"
#include "tests/support/fake_change_journal.h"
#include "tests/devrules/devrules_fixture.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>
#include <set>

namespace fs = std::filesystem;
using namespace tesset;
using namespace tesset::testing;
using Strings = std::vector<std::string>;

namespace {

// The script needs its execute permission, since the conda rule passes over a conda file that
// can't be run.
void makeTool(const fs::path& path) {
    writeText(path, "#!/bin/sh\nexit 0\n");
    ::chmod(path.c_str(), 0755);
}

// Gives each test its own home folder and runner. The clock is fixed by default, so results that
// depend on age can be worked out exactly.
class ToolRules : public ::testing::Test {
protected:
    TempDir dir{"tools"};
    fs::path home = dir / "home";
    std::shared_ptr<FakeRunner> fake = std::make_shared<FakeRunner>();
    void SetUp() override { makeFolder(home); }
    ScanContext context(Date now = IsoDate::fromUnix(1'750'000'000)) const { return devContext(home, fake, now); }
};

// The finder answers from the list of names and never looks at the disk, so bin need not exist. It
// captures by copy and can outlive the arguments.
FindTool toolsIn(const fs::path& bin, Strings names) {
    return [=](const std::string& name, const fs::path&) -> std::optional<fs::path> {
        if (std::find(names.begin(), names.end(), name) == names.end()) return std::nullopt;
        return bin / name;
    };
}

}  // namespace

TEST_F(ToolRules, PythonCachesFromVariablesToolsAndDefaults) {
    const fs::path caches = home / "Library/Caches";
    makeFolder(caches / "pip");
    makeFolder(dir / "pipenv-real");
    // A cache that is a symbolic link is not offered: pipenv is missing from the expected list
    // although its target exists.
    makeSymlink(dir / "pipenv-real", caches / "pipenv");
    makeFolder(dir / "poetry/cache");
    makeFolder(dir / "poetry/virtualenvs");
    makeFolder(dir / "uvcache");
    const fs::path bin = "/usr/local/bin";
    fake->answer(NoNetwork::sandboxExec(), wrapped(bin / "pip3", {"cache", "dir"}), FakeRunner::ok(caches.string() + "/pip\n"));
    // The trailing slash matters here: the same folder written in two ways still has to be
    // recognised as one.
    fake->answer(NoNetwork::sandboxExec(), wrapped(bin / "uv", {"cache", "dir"}), FakeRunner::ok(caches.string() + "/pip/\n"));
    // A relative PIP_CACHE_DIR is ignored, so pip3 is asked instead. The absolute Poetry folder is
    // split into its cache, which is safe, and its environments, which need a decision.
    PythonCacheRule rule(toolsIn(bin, {"pip3", "uv"}),
                         {{"PIP_CACHE_DIR", "relative"}, {"POETRY_CACHE_DIR", (dir / "poetry").string()}});
    auto output = rule.candidates(context());
    // uv answered pip's folder: offered once.
    EXPECT_EQ(summary(output),
              (Strings{"python.pip safe ~/Library/Caches/pip | pip cache",
                       "python.poetry safe " + (dir / "poetry/cache").string() + " | Poetry cache",
                       "python.poetry-envs decision " + (dir / "poetry/virtualenvs").string() + " | Poetry environments"}));
    // One question each for pip3 and uv. Poetry's folder came from its variable, and pipenv isn't
    // among the tools found.
    EXPECT_EQ(fake->calls().size(), 2u);
    EXPECT_EQ(output.items[0].id, "python.pip:" + (caches / "pip").string());
    EXPECT_EQ(output.items[0].comeback, Comeback::download);
    EXPECT_EQ(output.items[2].comeback, Comeback::reinstall);
    EXPECT_TRUE(output.warnings.empty());

    // An absolute variable is taken unasked; without tools the defaults count.
    fake = std::make_shared<FakeRunner>();
    PythonCacheRule offline(toolsIn(bin, {}), {{"UV_CACHE_DIR", (dir / "uvcache").string()}});
    EXPECT_EQ(summary(offline.candidates(context())),
              (Strings{"python.pip safe ~/Library/Caches/pip | pip cache",
                       "python.uv safe " + (dir / "uvcache").string() + " | uv cache"}));
    EXPECT_TRUE(fake->calls().empty());
}

TEST_F(ToolRules, CondaInstallationsRunTheirDryRunAndAreNeverMoved) {
    // Four installations have a package folder, but only two are offered: conda in anaconda3 isn't
    // executable and miniforge3 has no conda at all.
    for (const char* base : {"miniconda3", "opt/anaconda3", "anaconda3", "miniforge3"}) makeFolder(home / base / "pkgs");
    makeTool(home / "miniconda3/bin/conda");
    makeTool(home / "opt/anaconda3/bin/conda");
    writeText(home / "anaconda3/bin/conda", "not executable");
    makeTool(home / "mambaforge/bin/conda");  // no pkgs folder
    const fs::path mini = home / "miniconda3/bin/conda";
    // Only miniconda's dry run gets an answer. The one for opt/anaconda3 stays unanswered, to show
    // what happens when a dry run fails.
    fake->answer(NoNetwork::sandboxExec(), wrapped(mini, {"clean", "--all", "--dry-run"}),
                 FakeRunner::ok("Will remove 2 (1.1 MB) package(s).\n" + home.string() + "/miniconda3/pkgs/x-1.0\n"));
    PythonCacheRule rule(toolsIn("/nowhere", {}), {});
    auto output = rule.candidates(context());
    ASSERT_EQ(summary(output), (Strings{"python.conda safe ~/miniconda3/pkgs | conda package cache",
                                        "python.conda safe ~/opt/anaconda3/pkgs | conda package cache"}));
    // The notes hold a fixed explanation, a heading and then the lines of the dry run, with the
    // home folder shortened to ~.
    EXPECT_EQ(output.items[0].notes,
              (Strings{"The size is the whole package folder; conda removes only what no environment uses, as its "
                       "dry run says.",
                       "conda's dry run (conda clean --all --dry-run) says:",
                       "\u2022 Will remove 2 (1.1 MB) package(s).", "\u2022 ~/miniconda3/pkgs/x-1.0"}));
    // A failed dry run changes the last note but doesn't drop the item.
    EXPECT_EQ(output.items[1].notes.back(),
              "conda's dry run (conda clean --all --dry-run) didn't finish. Run it yourself to see what would go.");
    EXPECT_EQ(output.items[0].action, CleanupAction::runYourself(mini.string() + " clean --all"));
    const auto calls = fake->calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].timeout, 90);
    EXPECT_EQ(calls[0].currentDirectory, home);
    // The tool's own folder comes first in PATH, ahead of a fixed list of the usual places.
    EXPECT_EQ(calls[0].environment.at("PATH"), (home / "miniconda3/bin").string() + ":/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin");

    // The package folder carries a URL, but the move engine leaves it where it is.
    TempDir support("support");
    // Points the Trash at a folder inside the temporary directory, so a wrong move would end up
    // there.
    auto trash = usualTrash({{"TESSET_TEST_TRASH_FOLDER", (dir / "Trash").string()}});
    MoveEngine engine(context().policy, trash, std::nullopt, ActionLog(support.path()), nullptr, false);
    // The item's action is a command for the user to run, so the engine must move nothing even
    // when handed the item directly.
    RunReceipt receipt = engine.run({output.items[0]}, RunKind::manual, std::nullopt, false);
    EXPECT_TRUE(receipt.moved().empty());
    EXPECT_TRUE(FileSystem::status(home / "miniconda3/pkgs"));
}

TEST_F(ToolRules, GoCachesAndTheModuleCacheDryRun) {
    const fs::path go = "/usr/local/go/bin/go";
    makeFolder(home / "Library/Caches/go-build");
    makeFolder(dir / "a/go/pkg/mod/cache");
    // Both env questions fail, one by timeout and one by exit status, so the rule has to work out
    // the two folders by itself.
    fake->answer(NoNetwork::sandboxExec(), wrapped(go, {"env", "GOCACHE"}), FakeRunner::timedOut());
    fake->answer(NoNetwork::sandboxExec(), wrapped(go, {"env", "GOMODCACHE"}), FakeRunner::failed(1));
    fake->answer(NoNetwork::sandboxExec(), wrapped(go, {"clean", "-n", "-modcache"}),
                 FakeRunner::ok("rm -rf " + (dir / "a/go/pkg/mod").string() + "\n"));
    // Empty entries in GOPATH are skipped and the first real one counts, which gives a/go/pkg/mod.
    // GOCACHE is relative and therefore ignored, leaving the default build cache in
    // Library/Caches.
    const Environment environment{{"GOPATH", "::" + (dir / "a/go").string() + ":/b/go"}, {"GOCACHE", "rel"}};
    GoRule rule(environment, [&](const fs::path&) { return std::optional<fs::path>(go); });
    auto output = rule.candidates(context());
    ASSERT_EQ(summary(output), (Strings{"go.caches safe ~/Library/Caches/go-build | Go build cache",
                                        "go.caches safe " + (dir / "a/go/pkg/mod").string() + " | Go module cache"}));
    // The two Go caches are handled differently: the build cache can go to the Trash, while the
    // module cache is left to Go's own command.
    EXPECT_EQ(output.items[0].action, CleanupAction::moveToTrash());
    EXPECT_EQ(output.items[0].comeback, Comeback::rebuild);
    EXPECT_EQ(output.items[1].comeback, Comeback::download);
    EXPECT_EQ(output.items[1].action, CleanupAction::runYourself("/usr/local/go/bin/go clean -modcache"));
    EXPECT_EQ(output.items[1].notes,
              (Strings{"Go keeps these files read-only, so its own command removes them; moved to the Trash, they'd "
                       "be hard to empty.",
                       "Go's dry run (go clean -n -modcache) says:",
                       "\u2022 rm -rf " + (dir / "a/go/pkg/mod").string()}));
    const auto calls = fake->calls();
    // Two env questions and one dry run.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[2].timeout, 30);
    // Built by hand to pin the whole environment: the quiet settings, PATH led by Go's folder, and
    // GOPATH exactly as it was given, empty entries included.
    Environment expected = NoNetwork::quiet();
    expected["PATH"] = "/usr/local/go/bin:/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin";
    expected["GOPATH"] = environment.at("GOPATH");
    EXPECT_EQ(calls[2].environment, expected);  // no GOCACHE, no GOMODCACHE when unset

    // A scan that keeps only movable items gets the module cache without Go's dry run.
    fake = std::make_shared<FakeRunner>();
    ScanContext keeping = context();
    // The module cache's action is a command, so this filter turns it down. The rule still returns
    // the item but saves the cost of the dry run, leaving one note and the two env questions.
    keeping.wanted = [](const CleanupItem& item) { return item.action == CleanupAction::moveToTrash(); };
    auto kept = rule.candidates(keeping);
    ASSERT_EQ(kept.items.size(), 2u);
    EXPECT_EQ(kept.items[1].notes.size(), 1u);
    EXPECT_EQ(fake->calls().size(), 2u);

    // No go: the build cache from an absolute GOCACHE only, nothing started.
    fake = std::make_shared<FakeRunner>();
    makeFolder(dir / "gocache");
    // Without go there is no command to offer for the module cache, so only the build cache can
    // appear.
    GoRule noGo({{"GOCACHE", (dir / "gocache").string()}}, [](const fs::path&) { return std::optional<fs::path>(); });
    EXPECT_EQ(summary(noGo.candidates(context())),
              Strings{"go.caches safe " + (dir / "gocache").string() + " | Go build cache"});
    EXPECT_TRUE(fake->calls().empty());

    // A go path with a space; a relative GOPATH gives ~/go/pkg/mod, missing here: no dry run.
    fake = std::make_shared<FakeRunner>();
    const fs::path spaced = "/Users/ann/sdk/go 1.22/bin/go";
    // GOCACHE is absolute, so go isn't asked for it. The finder refers to spaced by reference,
    // which is fine while both live in this test.
    GoRule other({{"GOPATH", "rel/go"}, {"GOCACHE", home.string()}}, [&](const fs::path&) { return std::optional<fs::path>(spaced); });
    EXPECT_TRUE(other.candidates(context()).items.empty());  // GOCACHE=$HOME is never offered
    EXPECT_EQ(fake->calls().size(), 1u);                     // only the module cache question
    // Once the default module folder exists, the same rule object offers it. Nothing is remembered
    // from the run before.
    makeFolder(home / "go/pkg/mod");
    fake = std::make_shared<FakeRunner>();
    auto spacedOutput = other.candidates(context());
    ASSERT_EQ(spacedOutput.items.size(), 1u);
    // The space in the path forces quotes around the program, but not around its arguments.
    EXPECT_EQ(spacedOutput.items[0].action,
              CleanupAction::runYourself("'/Users/ann/sdk/go 1.22/bin/go' clean -modcache"));
}

TEST(HomebrewCleanup, ParsesDryRunLines) {
    using Entry = HomebrewCleanupRule::Entry;
    // Only the last pair of brackets is read as the size, so "/a (b)" keeps its own. Within it the
    // text after the last comma counts, which skips the number of files. A size that is missing,
    // has an unknown unit or is too large becomes 0, while the entry itself stays. Lines about
    // pruning and empty lines give no entry.
    const std::string output =
        "Would remove: /opt/homebrew/Cellar/python@3.11/3.11.6 (3,212 files, 3.4MB)\n"
        "Would remove: /Users/ann/Library/Caches/Homebrew/wget--1.21.bottle.tar.gz (512B)\n"
        "Would remove (empty directory): /opt/homebrew/var/empty\n"
        "Would remove: /opt/homebrew/Cellar/old (1.2TB)\n"
        "Would remove: /opt/homebrew/logs/x\n"
        "Would remove: /a (b) (, 2KB)\n"
        "Would remove: /huge (99999999999GB)\n"
        "Would prune 12 symbolic links and 3 directories from /opt/homebrew\n"
        "\n";
    EXPECT_EQ(HomebrewCleanupRule::parse(output),
              (std::vector<Entry>{{"/opt/homebrew/Cellar/python@3.11/3.11.6", 3'565'158},
                                  {"/Users/ann/Library/Caches/Homebrew/wget--1.21.bottle.tar.gz", 512},
                                  {"/opt/homebrew/var/empty", 0},
                                  {"/opt/homebrew/Cellar/old", 0},
                                  {"/opt/homebrew/logs/x", 0},
                                  {"/a (b)", 2048},
                                  {"/huge", 0}}));
    // Units are powers of 1024: 3.4 x 1,048,576 gives 3,565,158 whole bytes. 8589934592GB is
    // exactly 2^63, one more than int64_t can hold, so it is refused; one GB less still fits.
    // Commas inside a number are dropped, but spaces, nan and inf are refused.
    const std::vector<std::pair<std::string, std::optional<int64_t>>> sizes{
        {"3.4MB", 3'565'158}, {"512B", 512},      {"1.2TB", std::nullopt}, {"1,024KB", 1'048'576},
        {"nanKB", std::nullopt}, {"infGB", std::nullopt}, {" 1MB", std::nullopt}, {"1 MB", std::nullopt},
        {"8589934592GB", std::nullopt}, {"8589934591GB", 9'223'372035'781'033'984}, {"MB", std::nullopt},
        {"12", std::nullopt}, {"1e3B", 1000}, {"1.5GB ", std::nullopt}};
    for (const auto& [text, expected] : sizes) EXPECT_EQ(HomebrewCleanupRule::bytes(text), expected) << text;
}

TEST_F(ToolRules, HomebrewCleanupItemAndItsStoredRun) {
    // The space in the folder and the quote in the program name are there to test shell quoting.
    const fs::path prefix = dir / "brew prefix";
    const fs::path brew = prefix / "bin/bre'w";
    makeFolder(prefix / "Cellar");
    const fs::path support = dir / "support";
    const fs::path downloads = home / "Library/Caches/Homebrew";
    std::string lines;
    // Nine entries of 1 KB lie in the Cellar and a tenth of 2 MB lies in the downloads folder, so
    // the two kinds can be told apart in the totals.
    for (int i = 1; i <= 9; ++i) lines += "Would remove: " + (prefix / "Cellar/f").string() + std::to_string(i) + " (1KB)\n";
    lines += "Would remove: " + downloads.string() + "/downloads/x.tar.gz (2MB)\n";
    fake->answer(NoNetwork::sandboxExec(), wrapped(brew, {"cleanup", "-n"}), FakeRunner::ok(lines));
    // This answer tells the rule which entries belong to the downloads item. Those are left out of
    // the size, or the same bytes would be counted twice.
    fake->answer(NoNetwork::sandboxExec(), wrapped(brew, {"--cache"}), FakeRunner::ok(downloads.string() + "/\n"));
    HomebrewCleanupRule rule([&] { return std::optional<fs::path>(brew); });
    const Date now = IsoDate::fromUnix(1'750'000'000);
    ScanContext scan = context(now);
    // Setting a cache directory lets the rule store its dry run there, which the second half of
    // the test reads back.
    scan.cacheDirectory = support;
    auto output = rule.candidates(scan);
    ASSERT_EQ(output.items.size(), 1u);
    const CleanupItem& item = output.items[0];
    EXPECT_EQ(item.id, "homebrew.cleanup:Homebrew: old versions and leftovers");
    EXPECT_EQ(item.location, "Homebrew");
    EXPECT_FALSE(item.url);
    EXPECT_EQ(item.action, CleanupAction::runYourself("'" + (prefix / "bin").string() + "/bre'\\''w' cleanup"));
    // Nine times 1024 bytes: the download of 2 MB is not included.
    EXPECT_EQ(item.size->freeableBytes, 9 * 1024);
    EXPECT_EQ(item.size->allocatedBytes, 9 * 1024);
    EXPECT_EQ(item.size->fileCount, 9);
    EXPECT_EQ(item.comeback, Comeback::nothing);
    // One heading, eight entries, one line for the rest and one about the downloads make 11. The
    // heading still counts all ten entries, so two are left after the eight shown.
    ASSERT_EQ(item.notes.size(), 11u);
    EXPECT_EQ(item.notes[0], "Homebrew's dry run (brew cleanup -n) would remove 10 items:");
    EXPECT_EQ(item.notes[1], "\u2022 " + (prefix / "Cellar/f1").string() + " (1 KB)");
    EXPECT_EQ(item.notes[9], "\u2026and 2 more.");
    // Notes show decimal units: 2 x 1,048,576 is 2,097,152 bytes, written as 2.1 MB.
    EXPECT_EQ(item.notes[10], "2.1 MB of it is in Homebrew downloads, so it's counted in that item, not here.");
    const auto calls = fake->calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].timeout, 90);
    EXPECT_EQ(calls[0].environment.at("HOME"), home.string());
    EXPECT_EQ(calls[0].environment.at("PATH"), (prefix / "bin").string() + ":/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin");

    // Stored with sorted keys; reused until six hours have passed, and not when dated ahead.
    auto stored = HomebrewCleanupRule::loadCache(support);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->key, HomebrewCleanupRule::cacheKey(brew, home));
    // The answer is stored with its slash; only the newline is gone.
    EXPECT_EQ(stored->cachePath, downloads.string() + "/");
    EXPECT_TRUE(readText(support / "homebrew-cleanup.json").starts_with("{\"cachePath\":"));
    // Each pair is an age in seconds and the number of calls expected. Six hours are 21,600
    // seconds: one second less reuses the stored run, while the exact limit starts a new one. At
    // -1 the record lies in the future and is not used either.
    const std::vector<std::pair<int64_t, size_t>> ages{{21'599, 0}, {21'600, 2}, {-1, 2}, {0, 0}};
    for (const auto& [age, runs] : ages) {
        // Puts the first record back, because a new run in an earlier round may have replaced it.
        HomebrewCleanupRule::saveCache(*stored, support);
        fake = std::make_shared<FakeRunner>();
        fake->answer(NoNetwork::sandboxExec(), wrapped(brew, {"cleanup", "-n"}), FakeRunner::ok(lines));
        ScanContext later = context(now + std::chrono::seconds(age));
        later.cacheDirectory = support;
        auto again = rule.candidates(later);
        EXPECT_EQ(fake->calls().size(), runs) << age;
        ASSERT_EQ(again.items.size(), 1u);
        // A reused run still knows the downloads folder and leaves that entry out, giving 9. A new
        // run gets no answer to brew --cache here, so all 10 count.
        EXPECT_EQ(again.items[0].size->fileCount, runs ? 10 : 9) << age;  // no folder answer: all kept
    }
    // A change to the Cellar changes the key.
    const std::string before = HomebrewCleanupRule::cacheKey(brew, home);
    // Only the folder's times change, not its contents, so the key must depend on them.
    setTimes(prefix / "Cellar", 1'600'000'000);
    EXPECT_NE(HomebrewCleanupRule::cacheKey(brew, home), before);
    // A brew with no folders around it gets a dash for each of two fields. What follows the first
    // "|-|" in the real key is the same for both programs, so it is cut out by skipping those
    // three characters and reused.
    EXPECT_EQ(HomebrewCleanupRule::cacheKey("/x/bin/brew", home),
              "/x/bin/brew|-|-|" + HomebrewCleanupRule::cacheKey(brew, home).substr(
                                       HomebrewCleanupRule::cacheKey(brew, home).find("|-|") + 3));
}

TEST_F(ToolRules, HomebrewCleanupWarnings) {
    const fs::path brew = "/opt/homebrew/bin/brew";
    struct Case {
        ProcessResult result;
        Strings warnings;
        size_t items;
    };
    // A failure whose output speaks of downloading API data gets its own warning, since running
    // the command by hand can help there.
    ProcessResult api = FakeRunner::failed(1, "==> Downloading Homebrew API data\nError: no network\n");
    // An empty dry run means there is nothing to remove, so it gives neither an item nor a
    // warning. A timeout does warn.
    const std::vector<Case> cases{
        {api, {"Homebrew's dry run needs its package list, which isn't on this Mac, and Mivane doesn't let it download "
               "anything. Run brew cleanup -n yourself to see what it would remove."}, 0},
        {FakeRunner::timedOut(), {"Homebrew's dry run didn't finish, so its cleanup isn't suggested."}, 0},
        {FakeRunner::ok(""), {}, 0},
        {FakeRunner::ok("Would remove: /opt/homebrew/Cellar/a/1 (10B)\n"), {}, 1},
    };
    for (const auto& c : cases) {
        fake = std::make_shared<FakeRunner>();
        fake->answer(NoNetwork::sandboxExec(), wrapped(brew, {"cleanup", "-n"}), c.result);
        auto output = HomebrewCleanupRule([&] { return std::optional<fs::path>(brew); }).candidates(context());
        EXPECT_EQ(output.warnings, c.warnings);
        EXPECT_EQ(output.items.size(), c.items);
        if (c.items) {
            // A single entry checks the singular wording.
            EXPECT_EQ(output.items[0].notes[0], "Homebrew's dry run (brew cleanup -n) would remove 1 item:");
        }
    }
    fake = std::make_shared<FakeRunner>();
    // A missing brew is normal and stays silent: no item, no warning and no process.
    auto none = HomebrewCleanupRule([] { return std::optional<fs::path>(); }).candidates(context());
    EXPECT_TRUE(none.items.empty() && none.warnings.empty() && fake->calls().empty());
}

// Each tool question is asked once in a scan: ahead of the rules, again by the rule itself, and by
// two rules that want the same folder.
TEST_F(ToolRules, AScanAsksEachToolOnce) {
    const fs::path bin = "/usr/local/bin";
    const fs::path brew = bin / "brew";
    makeFolder(home / "npm/_cacache");
    makeFolder(home / "caches/pip");
    makeFolder(home / "caches/brew");
    // npm names the parent folder; the rule offers the _cacache folder inside it.
    fake->answer(NoNetwork::sandboxExec(), wrapped(bin / "npm", {"config", "get", "cache"}),
                 FakeRunner::ok((home / "npm").string() + "\n"));
    fake->answer(NoNetwork::sandboxExec(), wrapped(bin / "pip3", {"cache", "dir"}), FakeRunner::ok((home / "caches/pip").string()));
    fake->answer(NoNetwork::sandboxExec(), wrapped(brew, {"--cache"}), FakeRunner::ok((home / "caches/brew").string()));
    // Keeps the clean-up rule from offering an item. Its item has no url, and the loop over the
    // results reads one from each item.
    fake->answer(NoNetwork::sandboxExec(), wrapped(brew, {"cleanup", "-n"}), FakeRunner::ok(""));
    const auto findBrew = [brew] { return std::optional<fs::path>(brew); };
    const CleanupScanner scanner({std::make_shared<NodeCacheRule>(toolsIn(bin, {"npm"})),
                                  std::make_shared<PythonCacheRule>(toolsIn(bin, {"pip3"})),
                                  std::make_shared<HomebrewCacheRule>(Environment{}, findBrew),
                                  std::make_shared<HomebrewCleanupRule>(findBrew)},
                                 DiskUsage{}, 60, std::nullopt, false, std::make_shared<FakeChangeJournal>());
    const ScanResult result = scanner.scan(context(), {});
    std::set<std::string> offered;
    for (const CleanupItem& item : result.items) offered.insert(item.url->string());
    // The urls of folders end in a slash, so the expected paths do too. A set is compared because
    // the order of items doesn't matter here.
    EXPECT_EQ(offered, (std::set<std::string>{(home / "npm/_cacache/").string(), (home / "caches/pip/").string(),
                                              (home / "caches/brew/").string()}))
        << Text::joined(result.warnings, "\n");
    std::map<std::string, int> asked;
    // The wrapped arguments include the tool's path as well as its question, so equal text means
    // that the same tool was asked the same thing.
    for (const auto& call : fake->calls()) asked[Text::joined(call.arguments, " ")] += 1;
    EXPECT_EQ(asked.size(), 4u);  // npm, pip3, brew --cache and brew's dry run; pnpm, Yarn and uv aren't there
    for (const auto& [question, times] : asked) EXPECT_EQ(times, 1) << question;
}
