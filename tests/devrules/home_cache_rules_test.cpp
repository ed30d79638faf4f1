/*
 * Runs the cleanup rules for Xcode, Cargo, Maven, Pub, Unity, Homebrew, CocoaPods and Node against
 * a temporary home folder and compares what they offer with exact expected lines. A test first
 * builds folders, files and links on disk, then creates a rule with injected settings, environment
 * variables or a tool finder, calls candidates() with a scan context and flattens the output with
 * summary(). Answers of external tools are scripted on a shared fake runner, which has to be
 * filled before the rule runs. The last test swaps that fake for a real process runner and a small
 * shell script.
 */
#include "core/devrules/cocoapods_rule.h"
#include "core/devrules/homebrew_cache_rule.h"
#include "core/devrules/node_cache_rule.h"
#include "core/devrules/package_cache_rules.h"
#include "core/devrules/xcode_rule.h"
#include "core/foundation/process_runner.h"
#include "tests/devrules/devrules_fixture.h"
#include "tests/support/rule_fixture.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace tesset;
using namespace tesset::testing;
using Strings = std::vector<std::string>;

namespace {

// Member order matters: home is built from dir, so dir has to be declared first. context() hands
// over whatever fake points to at that moment, so a test that replaces the runner must call
// context() again afterwards or the rule keeps talking to the old one.
class HomeCaches : public ::testing::Test {
protected:
    TempDir dir{"caches"};
    fs::path home = dir / "home";
    std::shared_ptr<FakeRunner> fake = std::make_shared<FakeRunner>();
    void SetUp() override { makeFolder(home); }
    ScanContext context() const { return devContext(home, fake); }
};

// The map is captured by value because the reader lives on inside the rule after this function
// returns. A missing key gives nullopt while a key with empty text gives an empty string, and the
// settings test depends on that difference.
XcodeRule xcodeWith(std::map<std::string, std::string> values) {
    return XcodeRule([values](const std::string& key) -> std::optional<std::string> {
        auto it = values.find(key);
        if (it == values.end()) return std::nullopt;
        return it->second;
    });
}

}  // namespace

TEST_F(HomeCaches, XcodeDerivedDataSettings) {
    const fs::path derived = home / "Library/Developer/Xcode/DerivedData";
    const std::string warning = "Xcode keeps DerivedData inside each project (Build/Derived); Mivane only finds them "
                                "when that's a single folder name.";
    struct Case {
        std::map<std::string, std::string> values;
        std::vector<fs::path> folders;
        std::optional<std::string> warning;
    };
    // The default folder is expected first in each row, and a usable setting only adds a second
    // one. An override that is present but empty still shuts out the custom location, so /x is not
    // listed. Surrounding spaces and tabs are trimmed, but the space inside "Build Products"
    // stays. A relative value never adds a folder: "DerivedData" is a single name and stays
    // silent, while "Build/Derived" has a slash and brings the warning. "~bob/DD" is not expanded
    // and counts as relative too.
    const std::vector<Case> cases{
        {{}, {derived}, std::nullopt},
        {{{"IDECustomDerivedDataLocation", "/Volumes/Fast/DD"}}, {derived, "/Volumes/Fast/DD"}, std::nullopt},
        {{{"IDEDerivedDataPathOverride", ""}, {"IDECustomDerivedDataLocation", "/x"}}, {derived}, std::nullopt},
        {{{"IDECustomDerivedDataLocation", " \t~/Build Products \t"}}, {derived, home / "Build Products"}, std::nullopt},
        {{{"IDECustomDerivedDataLocation", "~"}}, {derived, home}, std::nullopt},
        {{{"IDECustomDerivedDataLocation", "Build/Derived"}}, {derived}, warning},
        {{{"IDECustomDerivedDataLocation", "DerivedData"}}, {derived}, std::nullopt},
        {{{"IDECustomDerivedDataLocation", "~bob/DD"}},
         {derived},
         "Xcode keeps DerivedData inside each project (~bob/DD); Mivane only finds them when that's a single folder "
         "name."},
        {{{"IDEDerivedDataPathOverride", "/o"}, {"IDECustomDerivedDataLocation", "/c"}}, {derived, "/o"}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto result = xcodeWith(c.values).derivedDataFolders(home);
        EXPECT_EQ(result.folders, c.folders);
        EXPECT_EQ(result.warning, c.warning);
    }
    EXPECT_EQ(XcodeRule().derivedDataFolders(home).folders, std::vector<fs::path>{derived});  // no settings here
}

TEST_F(HomeCaches, XcodeItems) {
    const fs::path xcode = home / "Library/Developer/Xcode";
    makeFolder(xcode / "DerivedData/App-abc");
    makeFolder(dir / "custom");
    makeFolder(xcode / "Archives");
    // 17.0 is created before 16.4, yet the expected list has 16.4 first, so the result can't
    // depend on creation order.
    makeFolder(xcode / "iOS DeviceSupport/17.0 (21A329)");
    makeFolder(xcode / "iOS DeviceSupport/16.4 (20E247)");
    // A plain file among the version folders must not become an item; it is missing from the
    // expected list below.
    makeFile(xcode / "iOS DeviceSupport/notes.txt", 4);
    makeFolder(xcode / "macOS DeviceSupport/14.1");
    makeFolder(dir / "elsewhere");
    // The version folder is a link to a folder elsewhere. No watchOS line is expected, so links
    // are skipped at this level as well.
    makeSymlink(dir / "elsewhere", xcode / "watchOS DeviceSupport/10.0");
    auto output = xcodeWith({{"IDECustomDerivedDataLocation", (dir / "custom").string()}}).candidates(context());
    EXPECT_EQ(summary(output),
              (Strings{"xcode.derived-data safe ~/Library/Developer/Xcode/DerivedData | Xcode build cache",
                       "xcode.derived-data safe " + (dir / "custom").string() + " | Xcode build cache",
                       "xcode.archives decision ~/Library/Developer/Xcode/Archives | Xcode archives",
                       "xcode.device-support decision ~/Library/Developer/Xcode/iOS DeviceSupport/16.4 (20E247) | "
                       "iOS device support \u00b7 16.4 (20E247)",
                       "xcode.device-support decision ~/Library/Developer/Xcode/iOS DeviceSupport/17.0 (21A329) | "
                       "iOS device support \u00b7 17.0 (21A329)",
                       "xcode.device-support decision ~/Library/Developer/Xcode/macOS DeviceSupport/14.1 | "
                       "macOS device support \u00b7 14.1"}));
    EXPECT_TRUE(output.warnings.empty());
    // The checks go by position in the list above: 0 is the default DerivedData, 2 the archives
    // and 3 the first device support folder. Adding an expected item ahead of them shifts these
    // indexes.
    EXPECT_EQ(output.items[0].comeback, Comeback::rebuild);
    EXPECT_EQ(output.items[2].comeback, Comeback::gone);
    EXPECT_EQ(output.items[2].notes, Strings{"Keep these for any version people still use."});
    EXPECT_EQ(output.items[3].comeback, Comeback::byItself);
    EXPECT_EQ(output.items[0].id, "xcode.derived-data:" + (xcode / "DerivedData").string());

    // A setting naming the default folder another way gives one item; a linked DerivedData none.
    auto same = xcodeWith({{"IDECustomDerivedDataLocation", "~/Library/Developer/../Developer/Xcode/DerivedData/"}})
                    .candidates(context());
    // The setting resolves to the default folder once ".." and the trailing slash are normalised,
    // so it is not counted twice: one DerivedData, one Archives and three device support folders
    // make 5.
    EXPECT_EQ(same.items.size(), 5u);
    // The real folder moves away and a link takes its place, so DerivedData drops out and the 4
    // items expected at the end are the archives and three device support folders.
    fs::rename(xcode / "DerivedData", dir / "dd");
    makeSymlink(dir / "dd", xcode / "DerivedData");
    // Shows that the warning from derivedDataFolders() also reaches the output of candidates().
    EXPECT_EQ(xcodeWith({{"IDECustomDerivedDataLocation", "a/b"}}).candidates(context()).warnings.size(), 1u);
    EXPECT_EQ(xcodeWith({}).candidates(context()).items.size(), 4u);
}

TEST_F(HomeCaches, PackageCacheFolders) {
    makeFolder(home / ".cargo/registry/src");
    makeFolder(home / ".cargo/git/db");
    makeFolder(dir / "cargo/registry/cache");
    makeFolder(home / ".m2/wrapper");
    makeFolder(dir / "m2repo");
    // The repository is a link here, so the Maven case below expects the wrapper folder alone.
    makeSymlink(dir / "m2repo", home / ".m2/repository");
    makeFolder(dir / "pub/hosted");
    makeFolder(dir / "pub/git");
    makeFolder(home / "Library/Unity/cache");
    makeFolder(home / "Library/Unity/Asset Store-5.x");
    makeFolder(home / "Library/Unity/Asset Store");
    // On a case-insensitive volume this is the same folder as "Asset Store"; on a case-sensitive
    // one it is a second folder. The expected list names only "Asset Store", so the test holds on
    // both.
    makeFolder(home / "Library/Unity/asset store");
    // It has a fitting name but is a file, so no item is expected for it.
    makeFile(home / "Library/Unity/Asset Store-4.x", 3);
    struct Case {
        std::shared_ptr<CleanupRule> rule;
        Strings items;
    };
    const std::string unityLater = "unity.caches decision ~/Library/Unity/";
    // A relative CARGO_HOME is ignored and gives the same items as no variable at all. An absolute
    // one replaces ~/.cargo entirely: only registry/cache under it is listed, although the home
    // folder still has its own sources. The trailing slash on PUB_CACHE must not show up in the
    // locations, and without the variable there is no Pub folder in this home, hence the empty
    // list.
    const std::vector<Case> cases{
        {std::make_shared<CargoRule>(),
         {"rust.cargo safe ~/.cargo/registry/src | Cargo crate sources",
          "rust.cargo safe ~/.cargo/git/db | Cargo git repositories"}},
        {std::make_shared<CargoRule>(Environment{{"CARGO_HOME", "cargo"}}),
         {"rust.cargo safe ~/.cargo/registry/src | Cargo crate sources",
          "rust.cargo safe ~/.cargo/git/db | Cargo git repositories"}},
        {std::make_shared<CargoRule>(Environment{{"CARGO_HOME", (dir / "cargo").string()}}),
         {"rust.cargo safe " + (dir / "cargo/registry/cache").string() + " | Cargo downloads"}},
        {std::make_shared<MavenRule>(), {"java.maven safe ~/.m2/wrapper | Maven Wrapper downloads"}},
        {std::make_shared<PubCacheRule>(Environment{{"PUB_CACHE", (dir / "pub").string() + "/"}}),
         {"flutter.pub safe " + (dir / "pub/hosted").string() + " | Dart packages (pub)",
          "flutter.pub safe " + (dir / "pub/git").string() + " | Dart packages from git (pub)"}},
        {std::make_shared<PubCacheRule>(), {}},
        {std::make_shared<UnityRule>(),
         {"unity.caches safe ~/Library/Unity/cache | Unity package cache",
          unityLater + "Asset Store | Unity Asset Store downloads",
          unityLater + "Asset Store-5.x | Unity Asset Store downloads"}},
    };
    // The rule id is streamed into the failure text because the rows share one loop, and the Cargo
    // rows share one id, so compare the items to tell those apart.
    for (const auto& c : cases) {
        auto output = c.rule->candidates(context());
        EXPECT_EQ(summary(output), c.items) << c.rule->id();
        EXPECT_TRUE(output.warnings.empty());
        for (const auto& item : output.items) EXPECT_EQ(item.comeback, Comeback::download);
    }
    auto maven = MavenRule().candidates(context());
    makeFolder(home / ".m2/real");
    // An assert rather than an expect: the next line reads items[0], which would be out of bounds
    // on an empty list.
    ASSERT_EQ(maven.items.size(), 1u);
    EXPECT_EQ(maven.items[0].howItComesBack, "./mvnw downloads the version a project needs again (needs network).");
}

TEST_F(HomeCaches, HomebrewCacheAsksBrewWithoutNetwork) {
    const fs::path brew = "/opt/homebrew/bin/brew";
    const fs::path fallback = home / "Library/Caches/Homebrew";
    makeFolder(fallback);
    makeFolder(dir / "brewcache");
    makeFolder(dir / "envcache");
    auto withBrew = [&] { return std::optional<fs::path>(brew); };
    struct Case {
        Environment environment;
        bool brewInstalled;
        std::optional<ProcessResult> answer;
        std::optional<fs::path> item;
        size_t runs;
    };
    // An absolute HOMEBREW_CACHE settles the matter without running brew, even when its folder is
    // missing; the existing default is not offered instead. A relative value is ignored and brew
    // is asked once. When brew fails, the default folder under Library/Caches is used. Without
    // brew nothing is offered, although that default folder exists.
    const std::vector<Case> cases{
        {{}, false, FakeRunner::ok("/x\n"), std::nullopt, 0},
        {{{"HOMEBREW_CACHE", (dir / "envcache").string()}}, true, std::nullopt, dir / "envcache", 0},
        {{{"HOMEBREW_CACHE", (dir / "missing").string()}}, true, std::nullopt, std::nullopt, 0},
        {{{"HOMEBREW_CACHE", "rel"}}, true, FakeRunner::ok((dir / "brewcache").string() + "\n"), dir / "brewcache", 1},
        {{}, true, FakeRunner::failed(1), fallback, 1},
        {{}, true, FakeRunner::ok(home.string() + "\n"), std::nullopt, 1},  // never the home folder
    };
    for (const auto& c : cases) {
        // A fresh runner for each row keeps the call count from adding up across rows and stops an
        // earlier answer from serving a later one.
        fake = std::make_shared<FakeRunner>();
        // The answer is registered for the sandbox executable with the wrapped arguments, not for
        // brew itself, so it fits only a rule that starts brew through the no-network wrapper.
        if (c.answer) fake->answer(NoNetwork::sandboxExec(), wrapped(brew, {"--cache"}), *c.answer);
        // Both branches are converted to FindBrew because two lambdas have unrelated types and the
        // conditional operator needs a common one.
        HomebrewCacheRule rule(c.environment, c.brewInstalled ? FindBrew(withBrew) : FindBrew([] {
            return std::optional<fs::path>();
        }));
        auto output = rule.candidates(context());
        EXPECT_EQ(fake->calls().size(), c.runs);
        if (!c.item) {
            // Reading items[0] is fine here: the streamed text is evaluated only when the
            // expectation fails, which means there is at least one item.
            EXPECT_TRUE(output.items.empty()) << output.items[0].location;
            continue;
        }
        ASSERT_EQ(output.items.size(), 1u);
        // Appending an empty component adds a trailing separator. Path comparison is by component,
        // so "/a/b" and "/a/b/" are different, and the rule's url carries the separator.
        EXPECT_EQ(output.items[0].url, *c.item / "");
        EXPECT_EQ(output.items[0].title, "Homebrew downloads");
        EXPECT_EQ(output.items[0].comeback, Comeback::download);
    }
    // A linked cache folder gives nothing.
    fs::remove_all(fallback);
    makeSymlink(dir / "brewcache", fallback);
    fake = std::make_shared<FakeRunner>();
    EXPECT_TRUE(HomebrewCacheRule({}, withBrew).candidates(context()).items.empty());
}

TEST_F(HomeCaches, CocoaPodsCacheAndSpecClones) {
    makeFolder(home / "Library/Caches/CocoaPods");
    makeFolder(home / ".cocoapods/repos/master/.git");
    makeFolder(home / ".cocoapods/repos/cocoapods");
    // A .git that is a file pointing to another folder, as in a worktree or submodule, counts as a
    // clone just like a .git folder. The trunk folder below has neither and is left out of the
    // expected items.
    writeText(home / ".cocoapods/repos/cocoapods/.git", "gitdir: /elsewhere\n");
    makeFolder(home / ".cocoapods/repos/trunk");
    // This master folder has no .git, so pointing CP_HOME_DIR at cp leaves no spec item. The cache
    // under Library/Caches is still offered, as it does not move with that variable.
    makeFolder(dir / "cp/repos/master");
    auto output = CocoaPodsRule().candidates(context());
    EXPECT_EQ(summary(output), (Strings{"cocoapods.cache safe ~/Library/Caches/CocoaPods | CocoaPods cache",
                                        "cocoapods.specs decision ~/.cocoapods/repos/master | CocoaPods spec "
                                        "repository (master)",
                                        "cocoapods.specs decision ~/.cocoapods/repos/cocoapods | CocoaPods spec "
                                        "repository (cocoapods)"}));
    EXPECT_EQ(output.items[1].howItComesBack,
              "Only a Podfile with source 'https://github.com/CocoaPods/Specs.git' needs it; pod install clones it "
              "again then (needs network).");
    EXPECT_EQ(output.items[1].comeback, Comeback::download);
    // Another home folder without a git clone: only the cache.
    auto elsewhere = CocoaPodsRule({{"CP_HOME_DIR", (dir / "cp").string()}}).candidates(context());
    EXPECT_EQ(elsewhere.items.size(), 1u);
}

TEST_F(HomeCaches, NodeCachesAskTheToolsInOrder) {
    const fs::path bin = "/usr/local/bin";
    // Every tool asked for is reported as installed, so the scripted answers and the variables
    // alone decide which folders come up.
    auto found = [&](const std::string& name, const fs::path&) { return std::optional<fs::path>(bin / name); };
    makeFolder(dir / "npm/_cacache");
    makeFolder(home / ".npm/_npx");
    makeFolder(home / ".npm/_cacache");
    makeFolder(home / "Library/Caches/Yarn/v6");
    makeFolder(home / ".yarn/berry/cache");
    makeFolder(home / ".bun/install/cache");
    makeFolder(dir / "store/v3");
    makeFolder(dir / "pnpm-real");
    // The metadata cache is a link, so no line for it is expected, whereas the same path as a real
    // folder is offered in a later test.
    makeSymlink(dir / "pnpm-real", home / "Library/Caches/pnpm");
    // pnpm names the versioned folder store/v3, but the expected item is its parent, store. Yarn's
    // v6 is treated the same way.
    fake->answer(NoNetwork::sandboxExec(), wrapped(bin / "pnpm", {"store", "path"}),
                 FakeRunner::ok((dir / "store/v3").string() + "\n"));
    fake->answer(NoNetwork::sandboxExec(), wrapped(bin / "yarn", {"cache", "dir"}),
                 FakeRunner::ok((home / "Library/Caches/Yarn/v6").string() + "\n"));
    fake->answer(NoNetwork::sandboxExec(), wrapped(bin / "npm", {"config", "get", "cache"}),
                 FakeRunner::ok((home / ".npm").string() + "\n"));
    // A relative lower-case value is not used, yet it still hides the upper-case one:
    // dir/npm/_cacache exists but is not expected. npm is asked instead, and its answer ~/.npm
    // leads to both npm items.
    NodeCacheRule rule(found, {{"npm_config_cache", "relative"}, {"NPM_CONFIG_CACHE", (dir / "npm").string()}});
    auto output = rule.candidates(context());
    EXPECT_EQ(summary(output), (Strings{"node.caches safe ~/.npm/_cacache | npm download cache",
                                        "node.caches safe ~/.npm/_npx | npx package cache",
                                        "node.caches safe ~/Library/Caches/Yarn | Yarn cache",
                                        "node.caches safe ~/.yarn/berry/cache | Yarn cache",
                                        "node.caches safe ~/.bun/install/cache | Bun cache",
                                        "node.caches decision " + (dir / "store").string() + " | pnpm package store"}));
    Strings asked;
    // The third argument of the wrapped command is the path of the real tool, so index 2 shows who
    // was asked. The order of asking, npm, pnpm, yarn, differs from the order of the items.
    for (const auto& call : fake->calls()) asked.push_back(call.arguments.at(2));
    EXPECT_EQ(asked, (Strings{(bin / "npm").string(), (bin / "pnpm").string(), (bin / "yarn").string()}));

    // The lower-case variable wins when absolute, and npm is not asked; no tools: the default folders.
    fake = std::make_shared<FakeRunner>();
    auto none = [](const std::string&, const fs::path&) { return std::optional<fs::path>(); };
    NodeCacheRule offline(none, {{"npm_config_cache", (dir / "npm").string()}, {"NPM_CONFIG_CACHE", "/x"}});
    EXPECT_EQ(offline.caches(context())[0].url, dir / "npm/_cacache");
    EXPECT_EQ(offline.caches(context())[3].url, home / "Library/Caches/Yarn");
    // caches() also returns folders that do not exist: nothing creates Library/pnpm/store here.
    // Only candidates() drops those, so the fixed positions 0, 3 and 6 hold whatever is on disk.
    EXPECT_EQ(offline.caches(context())[6].url, home / "Library/pnpm/store");
    EXPECT_TRUE(fake->calls().empty());
    EXPECT_EQ(offline.candidates(context()).items.size(), 4u);  // npm, Yarn (v6's parent), berry, bun

    // Only a last component made of "v" and at least one digit is removed, so "v10" goes while
    // "v", "v1a" and "version" stay. A trailing slash does not get in the way, and the last row
    // shows that a digit outside ASCII counts too.
    const std::vector<std::pair<fs::path, fs::path>> versions{
        {"/c/Yarn/v10", "/c/Yarn"}, {"/c/Yarn/v", "/c/Yarn/v"}, {"/c/Yarn/v1a", "/c/Yarn/v1a"},
        {"/c/Yarn/version", "/c/Yarn/version"}, {"/c/Yarn/v6/", "/c/Yarn"}, {"/c/s/v\u0663", "/c/s"}};
    for (const auto& [url, expected] : versions) EXPECT_EQ(NodeCacheRule::withoutVersionFolder(url), expected) << url;
}

TEST_F(HomeCaches, BroadPlacesNamedByVariablesAreNeverOffered) {
    makeFolder(home / "registry/cache");
    EXPECT_TRUE(CargoRule({{"CARGO_HOME", dir.path().string()}}).candidates(context()).items.empty());
    // A variable naming the home folder's parent: the home folder itself is never one cache.
    makeFolder(dir / "hosted");
    auto pub = PubCacheRule({{"PUB_CACHE", home.parent_path().string()}}).candidates(context());
    EXPECT_EQ(summary(pub), Strings{"flutter.pub safe " + (dir / "hosted").string() + " | Dart packages (pub)"});
    const fs::path npm = "/usr/local/bin/npm";
    // An answer of "/" would put the npm caches directly below the root folder; no npm item is
    // expected from it.
    fake->answer(NoNetwork::sandboxExec(), wrapped(npm, {"config", "get", "cache"}), FakeRunner::ok("/\n"));
    makeFolder(home / "Library/Caches/pnpm");
    // Dropping the version folder from home/v3 leaves the home folder itself, which must not be
    // offered as a store. The check therefore has to apply after the version is stripped, not to
    // the raw answer.
    fake->answer(NoNetwork::sandboxExec(), wrapped("/usr/local/bin/pnpm", {"store", "path"}),
                 FakeRunner::ok(home.string() + "/v3\n"));
    NodeCacheRule node([](const std::string& name, const fs::path&) { return std::optional<fs::path>("/usr/local/bin/" + name); });
    EXPECT_EQ(summary(node.candidates(context())),
              Strings{"node.caches safe ~/Library/Caches/pnpm | pnpm metadata cache"});
}

TEST_F(HomeCaches, RealToolAnswersThroughTheRunner) {
    // A stand-in npm that prints a notice and the folder, as the real one does when asked.
    writeText(dir / "bin/npm", "#!/bin/sh\n[ \"$1 $2 $3\" = 'config get cache' ] || exit 2\necho 'npm notice'\necho \"" +
                                   (dir / "npmcache").string() + "\"\n");
    ::chmod((dir / "bin/npm").c_str(), 0755);
    makeFolder(dir / "npmcache/_npx");
    // Built by hand because context() would pass the fake runner; this one starts the script as a
    // real process.
    ScanContext real = ScanContext::make(home, std::nullopt, std::make_shared<ProcessRunner>(), std::nullopt,
                                         std::nullopt, std::vector<fs::path>{}, IsoDate::now());
    // Only npm is found, so neither pnpm nor yarn on the machine running the test can be started.
    NodeCacheRule rule([&](const std::string& name, const fs::path&) {
        return name == "npm" ? std::optional<fs::path>(dir / "bin/npm") : std::nullopt;
    });
    EXPECT_EQ(summary(rule.candidates(real)),
              Strings{"node.caches safe " + (dir / "npmcache/_npx").string() + " | npx package cache"});
}
