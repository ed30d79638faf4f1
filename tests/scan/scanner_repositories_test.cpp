// An offered folder never holds a repository with work found only on this Mac: how the scan looks.
#include "core/git/only_on_this_mac.h"
#include "core/scan/cleanup_scanner.h"
#include "tests/git/git_sandbox.h"
#include "tests/scan/scanner_fixture.h"
#include "tests/support/fake_change_journal.h"
#include "tests/support/fake_runner.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <set>

using namespace tesset;
using namespace tesset::testing::scanning;
using tesset::testing::FakeChangeJournal;
using tesset::testing::TempDir;
namespace fs = std::filesystem;

TEST(CleanupScanner, NeverOffersAFolderHoldingARepositoryWithWorkOnlyHere) {
    tesset::testing::GitSandbox box("guard");
    const fs::path home = box.dir.path();
    const fs::path caches = home / "Library/Caches";
    // Pushed and clean, deep inside.
    box.withRemote(box.repo("Library/Caches/Clean/a/b/repo"));
    // An old extension copy that is itself a repository with a file never committed.
    const fs::path extension = box.repo("Library/Caches/Extension");
    box.withRemote(extension);
    makeFiles(extension / "notes", 1);
    // A repository without a remote, two folders down.
    box.repo("Library/Caches/Holder/x/repo");
    // Pushed, but its index is unreadable.
    const fs::path broken = box.repo("Library/Caches/Broken/kept");
    box.withRemote(broken);
    tesset::testing::writeText(broken / ".git/index", "garbage\n");
    makeFiles(caches / "Plain", 2);
    // A link to a repository is not followed.
    makeFiles(caches / "Linked", 1);
    tesset::testing::makeSymlink(extension, caches / "Linked/to-extension");

    std::vector<CleanupItem> items;
    for (std::string name : {"Clean", "Extension", "Holder", "Broken", "Plain", "Linked"})
        items.push_back(itemAt("a.rule", home, "Library/Caches/" + name));
    auto rules = std::vector<std::shared_ptr<const CleanupRule>>{rule("a.rule", false, items)};
    auto journal = std::make_shared<FakeChangeJournal>();
    auto context = [&](std::optional<GitClient> git) {
        return ScanContext::make(home, std::nullopt, std::make_shared<ProcessRunner>(), std::move(git), std::nullopt,
                                 std::vector<fs::path>{}, IsoDate::fromUnix(1'750'000'000));
    };

    const ScanResult result = scannerWith(rules, journal).scan(context(box.client));
    std::set<std::string> offered;
    for (const auto& item : result.items) offered.insert(item.title);
    EXPECT_EQ(offered, (std::set<std::string>{"Library/Caches/Clean", "Library/Caches/Plain", "Library/Caches/Linked"}));
    EXPECT_EQ(result.warnings,
              (std::vector<std::string>{
                  "Skipped ~/Library/Caches/Extension: it is a git repository with work that exists only on this Mac.",
                  "Skipped ~/Library/Caches/Holder: it holds the git repository x/repo with work that exists only on "
                  "this Mac.",
                  "Skipped ~/Library/Caches/Broken: it holds the git repository kept, which Mivane couldn't check for "
                  "work that exists only on this Mac.",
              }));

    // Without git nothing holding a repository can be vouched for.
    const ScanResult blind = scannerWith(rules, journal).scan(context(std::nullopt));
    offered.clear();
    for (const auto& item : blind.items) offered.insert(item.title);
    EXPECT_EQ(offered, (std::set<std::string>{"Library/Caches/Plain", "Library/Caches/Linked"}));
    EXPECT_EQ(blind.warnings.front(), "Skipped ~/Library/Caches/Clean: it holds a git repository, and git isn't "
                                      "available to check it for work that exists only on this Mac.");
}

// Every kind of repository an offered folder can hold is asked about: a bare one (whatever its
// name), one with a ".git" file (a linked worktree, a submodule), one whose linked worktree lies
// elsewhere and one whose submodule holds the work. The measuring walk and a fresh look agree.
TEST(CleanupScanner, EveryKindOfRepositoryIsAskedAbout) {
    tesset::testing::GitSandbox box("kinds");
    const fs::path home = box.dir.path();
    const fs::path caches = home / "Library/Caches";
    struct Case {
        std::string item;
        std::function<void(const fs::path&)> arm;  // given the item's folder
        std::string reason;                        // empty: offered
    };
    auto committedElsewhere = [&](const std::string& name) {
        const fs::path source = box.repo("sources/" + name);
        box.commits(source, 2);
        return source;
    };
    const std::string only = " with work that exists only on this Mac.";
    // As Cargo leaves a git dependency: its branch's upstream gone and its marker untracked.
    std::string editedAt;  // the edited checkout's folder, named after its revision
    auto cargoCheckout = [&](const fs::path& item, const fs::path& source) {
        const std::string revision = Text::trimmed(box.git(source, {"rev-parse", "--short=7", "HEAD"}));
        const fs::path checkout = item / "git/checkouts/crate-0123456789abcdef" / revision;
        box.git(home, {"clone", "-q", source.string(), checkout.string()});
        box.git(checkout, {"update-ref", "-d", "refs/remotes/origin/HEAD"});
        box.git(checkout, {"update-ref", "-d", "refs/remotes/origin/main"});
        tesset::testing::writeText(checkout / ".cargo-ok", "");
        return checkout;
    };
    const std::vector<Case> cases{
        {"Bare", [&](const fs::path& item) {
             const fs::path bare = item / "out/backup.git";
             box.git(home, {"init", "-q", "--bare", bare.string()});
             box.git(committedElsewhere("bare"), {"push", "-q", bare.string(), "HEAD:refs/heads/main"});
         }, "it holds the git repository out/backup.git" + only},
        {"Mirror", [&](const fs::path& item) {
             box.git(home, {"clone", "-q", "--mirror", committedElsewhere("mirror").string(), item.string()});
             box.git(item, {"remote", "remove", "origin"});
         }, "it is a git repository" + only},
        {"Worktree", [&](const fs::path& item) {
             const fs::path main = box.repo("sources/main");
             box.withRemote(main);
             box.git(main, {"worktree", "add", "-q", (item / "wt").string()});
             tesset::testing::writeText(item / "wt/README", "edited\n");
         }, "it holds the git repository wt" + only},
        {"Main", [&](const fs::path& item) {
             const fs::path repo = box.repo("Library/Caches/Main/repo");
             box.withRemote(repo);
             box.git(repo, {"worktree", "add", "-q", "--detach", (home / "elsewhere/wt").string()});
             box.git(home / "elsewhere/wt", {"commit", "-q", "--allow-empty", "-m", "here only"});
             (void)item;
         }, "it holds the git repository repo" + only},
        {"Super", [&](const fs::path& item) {
             const fs::path lib = box.repo("sources/lib");
             const fs::path origin = box.withRemote(lib);
             const fs::path app = box.repo("Library/Caches/Super/app");
             box.withRemote(app);
             box.git(app, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", origin.string(), "lib"});
             box.git(app, {"commit", "-q", "-m", "add lib"});
             box.git(app, {"push", "-q", "origin", "HEAD"});
             box.git(app / "lib", {"commit", "-q", "--allow-empty", "-m", "here only"});
             (void)item;
         }, "it holds the git repository app" + only},
        // A mirror's branches are its remote's, by its setting or by a fetch onto itself.
        {"Mirrored", [&](const fs::path& item) {
             box.git(home, {"clone", "-q", "--mirror", committedElsewhere("mirrored").string(), (item / "m").string()});
         }, ""},
        // A backup made as a mirror that took a push of a branch no other repository has, and one
        // whose remote can't be asked without a network: the branches are the user's.
        {"MirrorPushed", [&](const fs::path& item) {
             box.git(home, {"clone", "-q", "--mirror", committedElsewhere("pushed").string(), (item / "m").string()});
             const fs::path work = box.repo("work/pushed");
             box.commits(work, 1, "only in the backup");  // "first" alone may be the source's own commit
             box.git(work, {"push", "-q", (item / "m").string(), "HEAD:refs/heads/experiment"});
             tesset::testing::removeTree(work);
         }, "it holds the git repository m" + only},
        {"MirrorAway", [&](const fs::path& item) {
             box.git(home, {"clone", "-q", "--mirror", committedElsewhere("away").string(), (item / "m").string()});
             box.git(item / "m", {"remote", "set-url", "origin", "https://example.invalid/away.git"});
         }, "it holds the git repository m" + only},
        {"Refspec", [&](const fs::path& item) {
             box.git(home, {"init", "-q", "--bare", (item / "r").string()});
             box.git(item / "r", {"remote", "add", "origin", committedElsewhere("refspec").string()});
             box.git(item / "r", {"config", "remote.origin.fetch", "+refs/heads/*:refs/heads/*"});
             box.git(item / "r", {"fetch", "-q", "origin"});
         }, ""},
        // A push mirror's branches are the user's: commits made since the last push are here only.
        {"PushMirror", [&](const fs::path& item) {
             const fs::path repo = box.repo("Library/Caches/PushMirror/r");
             box.git(repo, {"remote", "add", "--mirror=push", "backup", box.withRemote(box.repo("sources/pm")).string()});
             (void)item;
         }, "it holds the git repository r" + only},
        // No branch and no remote, only what was fetched: nothing of its own.
        {"Fetched", [&](const fs::path& item) {
             box.git(home, {"init", "-q", "--bare", (item / "db").string()});
             box.git(item / "db", {"fetch", "-q", committedElsewhere("fetched").string(), "+refs/heads/*:refs/remotes/origin/*"});
         }, ""},
        // Xcode's copy of a package, cloned bare: its branches are the package's.
        {"DerivedData", [&](const fs::path& item) {
             const fs::path copy = item / "App-abc/SourcePackages/repositories/pkg-1f2e3d4c";
             box.git(home, {"clone", "-q", "--bare", committedElsewhere("pkg").string(), copy.string()});
         }, ""},
        {"Cargo", [&](const fs::path& item) { cargoCheckout(item, committedElsewhere("crate")); }, ""},
        {"CargoEdited", [&](const fs::path& item) {
             const fs::path checkout = cargoCheckout(item, committedElsewhere("edited"));
             tesset::testing::writeText(checkout / "README", "patched\n");
             editedAt = checkout.filename().string();
         }, "it holds the git repository git/checkouts/crate-0123456789abcdef/<revision>" + only},
        // Names a git folder has, without being one.
        {"Lookalike", [&](const fs::path& item) {
             tesset::testing::writeText(item / "x/HEAD", "ref: refs/heads/main\n");
             tesset::testing::makeFolder(item / "x/refs");
             tesset::testing::makeFolder(item / "y/objects");
             makeFiles(item, 2);
         }, ""},
    };
    std::vector<CleanupItem> items;
    for (const Case& c : cases) {
        tesset::testing::makeFolder(caches / c.item);
        c.arm(caches / c.item);
        items.push_back(itemAt("a.rule", home, "Library/Caches/" + c.item));
    }
    auto rules = std::vector<std::shared_ptr<const CleanupRule>>{rule("a.rule", false, items)};
    auto journal = std::make_shared<FakeChangeJournal>();
    journal->history = "H";
    TempDir support("support");
    const SizeCacheStore sizes(support / "Mivane");
    const ScanContext context = ScanContext::make(home, std::nullopt, std::make_shared<ProcessRunner>(), box.client,
                                                  std::nullopt, std::vector<fs::path>{}, IsoDate::fromUnix(1'750'000'000));
    std::set<std::string> offered;
    std::vector<std::string> warnings;
    for (const Case& c : cases) {
        if (c.reason.empty()) {
            offered.insert("Library/Caches/" + c.item);
            continue;
        }
        warnings.push_back("Skipped ~/Library/Caches/" + c.item + ": " + c.reason);
        if (const size_t at = warnings.back().find("<revision>"); at != std::string::npos)
            warnings.back().replace(at, 10, editedAt);
    }
    auto titles = [](const ScanResult& result) {
        std::set<std::string> all;
        for (const auto& item : result.items) all.insert(item.title);
        return all;
    };
    // Measured: the walk noted the repositories.
    const ScanResult first = scannerWith(rules, journal, sizes, true).scan(context);
    EXPECT_EQ(titles(first), offered);
    EXPECT_EQ(first.warnings, warnings);
    // A size reused: a look finds the bare repository added since.
    box.git(home, {"init", "-q", "--bare", (caches / "Lookalike/z").string()});
    box.git(committedElsewhere("late"), {"push", "-q", (caches / "Lookalike/z").string(), "HEAD:refs/heads/main"});
    const ScanResult second = scannerWith(rules, journal, sizes, true).scan(context);
    EXPECT_EQ(second.measuredSizes, 0);  // no walk: the look found it
    offered.erase("Library/Caches/Lookalike");
    EXPECT_EQ(titles(second), offered);
    warnings.push_back("Skipped ~/Library/Caches/Lookalike: it holds the git repository z" + only);
    EXPECT_EQ(second.warnings, warnings);
}

// A folder inside an offered item that can't be entered may hide a repository: neither the measuring
// walk nor a look vouches for the item.
TEST(CleanupScanner, AFolderItCannotEnterLeavesTheLookForRepositoriesUnfinished) {
    TempDir dir("shut");
    const fs::path home = dir.path();
    const fs::path locked = home / "Library/Caches/Locked";
    makeFiles(locked / "open", 2);
    makeFiles(locked / "shut", 1);
    makeFiles(home / "Library/Caches/Plain", 1);
    ASSERT_EQ(::chmod((locked / "shut").c_str(), 0), 0);
    std::vector<CleanupItem> items{itemAt("a.rule", home, "Library/Caches/Locked"),
                                   itemAt("a.rule", home, "Library/Caches/Plain")};
    auto rules = std::vector<std::shared_ptr<const CleanupRule>>{rule("a.rule", false, items)};
    const int status = tesset::testing::runAsNobody([&] {
        const ScanResult result = scannerWith(rules, std::make_shared<FakeChangeJournal>()).scan(contextFor(home));
        const bool offered = result.items.size() == 1 && result.items[0].title == "Library/Caches/Plain";
        const bool told = result.warnings == std::vector<std::string>{
                                                 "Skipped ~/Library/Caches/Locked: Mivane couldn't finish looking for "
                                                 "git repositories in it."};
        const bool looks = !OnlyOnThisMac::reposInside(locked, std::nullopt).complete &&
                           OnlyOnThisMac::reposInside(locked / "open", std::nullopt).complete;
        return offered && told && looks ? 0 : 1;
    });
    ::chmod((locked / "shut").c_str(), 0700);
    EXPECT_EQ(status, 0);
}

TEST(CleanupScanner, RepositoriesMetWhileMeasuringAreJudgedAsALookFindsThem) {
    tesset::testing::GitSandbox box("noted");
    const fs::path home = box.dir.path();
    const fs::path caches = home / "Library/Caches";
    // Work only here, inside an offered folder that lies inside another offered folder.
    box.repo("Library/Caches/Outer/Inner/x/repo");
    makeFiles(caches / "Outer", 2);
    // Pushed and clean; a look never enters a ".git" folder, so what lies in one is not a repository.
    const fs::path store = box.repo("Library/Caches/Store/repo");
    box.withRemote(store);
    tesset::testing::writeText(store / ".git/stray/.git", "gitdir: /nowhere\n");
    makeFiles(caches / "Later", 2);

    std::vector<CleanupItem> items;
    for (std::string name : {"Outer", "Outer/Inner", "Store", "Later"})
        items.push_back(itemAt("a.rule", home, "Library/Caches/" + name));
    auto rules = std::vector<std::shared_ptr<const CleanupRule>>{rule("a.rule", false, items)};
    auto journal = std::make_shared<FakeChangeJournal>();
    journal->history = "H";
    TempDir support("support");
    const SizeCacheStore sizes(support / "Mivane");
    auto scan = [&] {
        const ScanContext context =
            ScanContext::make(home, std::nullopt, std::make_shared<ProcessRunner>(), box.client, std::nullopt,
                              std::vector<fs::path>{}, IsoDate::fromUnix(1'750'000'000));
        return scannerWith(rules, journal, sizes, true).scan(context);
    };
    auto offered = [](const ScanResult& result) {
        std::set<std::string> titles;
        for (const auto& item : result.items) titles.insert(item.title);
        return titles;
    };
    const std::string outer = "Skipped ~/Library/Caches/Outer: it holds the git repository Inner/x/repo with work that "
                              "exists only on this Mac.";
    const std::string inner = "Skipped ~/Library/Caches/Outer/Inner: it holds the git repository x/repo with work "
                              "that exists only on this Mac.";

    const ScanResult first = scan();
    EXPECT_EQ(offered(first), (std::set<std::string>{"Library/Caches/Store", "Library/Caches/Later"}));
    EXPECT_EQ(first.warnings, (std::vector<std::string>{outer, inner}));
    // What was skipped is neither counted nor remembered.
    EXPECT_EQ(first.measuredSizes, 2);
    const std::optional<SizeCache> saved = sizes.load();
    ASSERT_TRUE(saved);
    std::set<std::string> remembered;
    for (const auto& [key, entry] : saved->entries) remembered.insert(key);
    EXPECT_EQ(remembered, (std::set<std::string>{SizeCache::canonicalPath(caches / "Store"),
                                                 SizeCache::canonicalPath(caches / "Later")}));

    // A size taken from the cache had no walk: the folder is looked through again.
    box.repo("Library/Caches/Later/r");
    const ScanResult second = scan();
    EXPECT_EQ(offered(second), std::set<std::string>{"Library/Caches/Store"});
    EXPECT_EQ(second.warnings,
              (std::vector<std::string>{outer, inner,
                                        "Skipped ~/Library/Caches/Later: it holds the git repository r with work that "
                                        "exists only on this Mac."}));
    EXPECT_EQ(second.reusedSizes, 1);
    EXPECT_EQ(second.measuredSizes, 0);
}

// The rules that read the repositories get every one found, however long the search takes beside
// the rules that don't.
TEST(CleanupScanner, GivesTheRulesThatReadRepositoriesAllThatWereFound) {
    struct Reading : FakeRule {
        mutable std::mutex lock;
        mutable std::vector<fs::path> seen;
        using FakeRule::FakeRule;
        bool readsRepositories() const override { return true; }
        RuleOutput candidates(const ScanContext& context) const override {
            std::lock_guard guard(lock);
            for (const DiscoveredRepo& repo : context.repos) seen.push_back(repo.root);
            return FakeRule::candidates(context);
        }
    };
    TempDir home("home");
    for (const char* repo : {"Code/a/.git", "Code/b/deep/c/.git", "Work/d/.git"})
        tesset::testing::makeFolder(home / repo);
    std::vector<std::shared_ptr<const CleanupRule>> rules;
    std::vector<std::shared_ptr<Reading>> readers;
    for (int i = 0; i < 12; ++i) {
        rules.push_back(rule("quick" + std::to_string(i), false, {}));
        if (i % 4 == 0) {
            readers.push_back(std::make_shared<Reading>("reads" + std::to_string(i), false, std::vector<CleanupItem>{}));
            rules.push_back(readers.back());
        }
    }
    const ScanResult result = scannerWith(rules, std::make_shared<FakeChangeJournal>())
                                  .scan(contextFor(home.path(), {home / "Code", home / "Work"}));
    ASSERT_EQ(result.repos.size(), 3u);
    for (const auto& reader : readers) {
        ASSERT_EQ(reader->seen.size(), 3u);
        for (size_t i = 0; i < 3; ++i) EXPECT_EQ(reader->seen[i], result.repos[i].root);
    }
}
