#include "core/foundation/process_runner.h"
#include "core/scan/cleanup_scanner.h"
#include "core/scan/repository_guard.h"
#include "tests/git/git_sandbox.h"
#include "tests/support/fake_change_journal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

using namespace tesset;
namespace fs = std::filesystem;

namespace {

CleanupItem itemAt(const fs::path& home, const std::string& relative) {
    return CleanupItem("a.rule", relative, "~/" + relative, home / relative, Ecosystem::apps, Tier::safe,
                       CleanupAction::moveToTrash(), "lose", "back");
}

// Runs git for real and tells when a run names a folder at or below `watched`.
struct WatchingRunner : CommandRunning {
    explicit WatchingRunner(std::string watched_) : watched(std::move(watched_)) {}
    ProcessResult run(const fs::path& executable, const std::vector<std::string>& arguments,
                      const std::optional<fs::path>& currentDirectory, const Environment& environment,
                      double timeout) const override {
        if (std::any_of(arguments.begin(), arguments.end(), [&](const std::string& a) { return a.starts_with(watched); })) {
            std::lock_guard guard(lock);
            asked = true;
            seen.notify_all();
        }
        return ProcessRunner().run(executable, arguments, currentDirectory, environment, timeout);
    }
    // Whether git was asked about the watched folder within `seconds`.
    bool waitForAsking(double seconds) const {
        std::unique_lock guard(lock);
        return seen.wait_for(guard, std::chrono::duration<double>(seconds), [&] { return asked; });
    }

    std::string watched;
    mutable std::mutex lock;
    mutable std::condition_variable seen;
    mutable bool asked = false;
};

struct OfferingRule : CleanupRule {
    std::vector<CleanupItem> items;
    std::string id() const override { return "a.rule"; }
    RuleOutput candidates(const ScanContext&) const override { return {items, {}}; }
};

// Stands for a rule waiting for a slow tool: it ends once git was asked about the other rule's folder.
struct WaitingRule : CleanupRule {
    std::shared_ptr<const WatchingRunner> runner;
    mutable bool sawGitFirst = false;
    std::string id() const override { return "b.rule"; }
    RuleOutput candidates(const ScanContext&) const override {
        sawGitFirst = runner->waitForAsking(60);
        return {};
    }
};

}  // namespace

// The repositories inside an offered folder are asked about while a slower rule still looks, and
// the folder is still kept out.
TEST(RepositoryGuard, ChecksWhileASlowerRuleStillLooks) {
    tesset::testing::GitSandbox box("ahead");
    const fs::path home = box.dir.path();
    box.repo("Library/Caches/Holder/x/repo");
    auto runner = std::make_shared<WatchingRunner>((home / "Library/Caches/Holder").string());
    auto offering = std::make_shared<OfferingRule>();
    offering->items = {itemAt(home, "Library/Caches/Holder")};
    auto waiting = std::make_shared<WaitingRule>();
    waiting->runner = runner;
    const CleanupScanner scanner({offering, waiting}, DiskUsage{false}, 120, std::nullopt, false,
                                 std::make_shared<tesset::testing::FakeChangeJournal>());
    const ScanContext context = ScanContext::make(home, std::nullopt, std::make_shared<ProcessRunner>(),
                                                  GitClient("/usr/bin/git", runner, 30), std::nullopt,
                                                  std::vector<fs::path>{}, IsoDate::fromUnix(1'750'000'000));

    const ScanResult result = scanner.scan(context);
    EXPECT_TRUE(waiting->sawGitFirst);
    EXPECT_TRUE(result.items.empty());
    EXPECT_EQ(result.warnings, std::vector<std::string>{"Skipped ~/Library/Caches/Holder: it holds the git repository "
                                                        "x/repo with work that exists only on this Mac."});
}

// An answer found ahead stands only for the repositories it was about: a folder in which the last
// look finds another one is asked about again. A check still waiting its turn is taken by the last one.
TEST(RepositoryGuard, TakesAnAnswerFoundAheadOnlyForTheSameRepositories) {
    tesset::testing::GitSandbox box("same");
    const fs::path home = box.dir.path();
    // Each holds a pushed repository and one with work only here.
    for (std::string name : {"Same", "Grown", "Queued"}) {
        box.withRemote(box.repo("Library/Caches/" + name + "/" + name + "-pushed"));
        box.repo("Library/Caches/" + name + "/work");
    }
    auto folder = [&](const std::string& name) { return (home / "Library/Caches" / name).string(); };
    auto pushedOnly = [&](const std::string& name) {
        return OnlyOnThisMac::ReposInside{{DiscoveredRepo{folder(name) + "/" + name + "-pushed", false}}, true};
    };
    const OnlyOnThisMac::ReposInside both{{DiscoveredRepo{folder("Queued") + "/Queued-pushed", false},
                                           DiscoveredRepo{folder("Queued") + "/work", false}},
                                          true};
    RepositoryGuard guard(box.client, 120);
    // Walks that met only the pushed repository, and one that met both.
    guard.checkAhead(folder("Same"), pushedOnly("Same"));
    guard.checkAhead(folder("Grown"), pushedOnly("Grown"));
    guard.checkAhead(folder("Queued"), both);

    std::vector<CleanupItem> items{itemAt(home, "Library/Caches/Same"), itemAt(home, "Library/Caches/Grown"),
                                   itemAt(home, "Library/Caches/Queued")};
    std::vector<CleanupMeasuring::ItemMeasure> measures(3);
    // The measuring walks of the first and the last met the same as ahead; the second is looked through again.
    measures[0].repos = pushedOnly("Same");
    measures[2].repos = both;
    std::vector<std::string> warnings;
    guard.guard(items, measures, warnings);

    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].title, "Library/Caches/Same");
    EXPECT_EQ(warnings, (std::vector<std::string>{
                            "Skipped ~/Library/Caches/Grown: it holds the git repository work with work that exists "
                            "only on this Mac.",
                            "Skipped ~/Library/Caches/Queued: it holds the git repository work with work that exists "
                            "only on this Mac.",
                        }));
}
