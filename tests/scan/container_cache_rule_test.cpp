/*
 * Each test lays out a temporary home folder, builds a ContainerCacheRule over it and compares the
 * items from candidates() with exact texts. The rule gets two byte limits and two callbacks: one
 * says whether the home may be looked at, the other supplies the installed apps, so neither answer
 * depends on the machine. Files must exist before candidates() is called, because that call does
 * the looking. The same rule object can scan again after a limit or the disk has changed, and two
 * tests rely on that.
 */
#include "core/scan/container_cache_rule.h"
#include "tests/support/fake_runner.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace tesset;
using namespace tesset::testing;
namespace fs = std::filesystem;

namespace {

constexpr int64_t entryBytes = 5'100'000;  // just over the smallest entry offered

// The bundle path is derived from the id. Leaving out the executable gives an app whose process
// name is unknown, which changes what its items wait for.
InstalledApp app(std::string name, std::string id, std::optional<std::string> executable = std::nullopt) {
    return {std::move(name), std::move(id), std::nullopt, "/Applications/" + id + ".app", std::move(executable)};
}

// The clock is pinned to one Unix time, so results don't vary with the day of the run.
ScanContext contextFor(const fs::path& home) {
    return ScanContext::make(home, std::nullopt, std::make_shared<FakeRunner>(), std::nullopt, std::nullopt,
                             std::vector<fs::path>{}, IsoDate::fromUnix(1'700'000'000));
}

ContainerCacheRule::LookCheck always(bool answer) {
    return [answer](const fs::path&) { return answer; };
}

// Keeps the order of the items, so comparing with a list checks sorting as well as content.
std::vector<std::string> titles(const RuleOutput& output) {
    std::vector<std::string> out;
    for (const auto& item : output.items) out.push_back(item.title);
    return out;
}

}  // namespace

TEST(ContainerCacheRule, OffersLargeEntriesOfInstalledAppsContainers) {
    TempDir dir;
    const auto home = dir / "home";
    const auto containers = home / "Library/Containers";
    // The mixed case is deliberate: the app list below spells this id in lower case and in
    // capitals, and the container must still match.
    const auto foo = containers / "com.Example.Foo/Data/Library/Caches";
    makeFile(foo / "big/part", entryBytes);
    makeFile(foo / "blob.bin", entryBytes);
    makeFile(foo / "ShipIt/part", entryBytes);
    makeFile(foo / "small/part", 100'000);
    // A link to an entry that is already offered; following it would list the same bytes twice.
    makeSymlink(foo / "big", foo / "link");
    makeFile(containers / "org.noexec/Data/Library/Caches/Sparkle/part", entryBytes);
    makeFile(containers / "com.apple.Notes/Data/Library/Caches/big/part", entryBytes);
    // Large enough, but no installed app has this id, so nothing may be offered.
    makeFile(containers / "org.missing/Data/Library/Caches/big/part", entryBytes);
    // The two entries add up to 6,000,000 bytes, over the 5,000,000 minimum, but each is below it.
    // Nothing is offered, so the limit applies to single entries and not to their sum.
    makeFile(containers / "org.spread/Data/Library/Caches/a/part", 3'000'000);
    makeFile(containers / "org.spread/Data/Library/Caches/b/part", 3'000'000);
    makeFile(dir / "outside/Library/Caches/big/part", entryBytes);
    // The container is a real folder, but its Library leads outside the home. The large entry
    // behind that link must not show up.
    makeFolder(containers / "org.linked/Data");
    makeSymlink(dir / "outside/Library", containers / "org.linked/Data/Library");

    ContainerCacheRule rule(5'000'000, 1'000'000'000, always(true),
                            [](const fs::path&) {
                                // Two apps share one id when case is ignored. The first supplies
                                // the name and the process to wait for, and the entries aren't
                                // repeated for the second.
                                return std::vector<InstalledApp>{
                                    app("Foo", "com.example.foo", "Foo"), app("Foo Copy", "COM.EXAMPLE.FOO", "Copy"),
                                    app("No Exec", "org.noexec"), app("Notes", "com.apple.Notes", "Notes"),
                                    app("Spread", "org.spread", "Spread"), app("Linked", "org.linked", "Linked")};
                            });
    EXPECT_EQ(rule.id(), "app.containerCache");
    EXPECT_TRUE(rule.yieldsToOtherRules());
    const auto output = rule.candidates(contextFor(home));
    EXPECT_TRUE(output.warnings.empty());
    // "ShipIt" comes before "big" because capitals sort before small letters in byte order.
    EXPECT_EQ(titles(output), (std::vector<std::string>{"Foo cache (ShipIt)", "Foo cache (big)", "Foo cache (blob.bin)",
                                                        "No Exec cache (Sparkle)"}));
    // Stops the test here on a wrong count, since the lines below index up to items[3].
    ASSERT_EQ(output.items.size(), 4u);

    const auto& shipIt = output.items[0];
    EXPECT_EQ(shipIt.id, "app.containerCache:" + (foo / "ShipIt").string());
    EXPECT_EQ(shipIt.location, "~/Library/Containers/com.Example.Foo/Data/Library/Caches/ShipIt");
    // An updater's folder waits for the updater processes as well as the app; the plain entry
    // "big" below waits for Foo alone.
    EXPECT_EQ(shipIt.waitsFor, (std::vector<std::string>{"Foo", "ShipIt", "Autoupdate"}));
    EXPECT_EQ(shipIt.recommended, true);

    const auto& big = output.items[1];
    EXPECT_EQ(big.url, foo / "big");
    EXPECT_EQ(big.ecosystem, Ecosystem::apps);
    EXPECT_EQ(big.tier, Tier::decision);
    EXPECT_EQ(big.action, CleanupAction::moveToTrash());
    EXPECT_EQ(big.whatYouLose, "Files Foo keeps to work faster, in its own container. Apps rebuild what's in Caches.");
    EXPECT_EQ(big.howItComesBack, "Foo saves them again as you use it.");
    EXPECT_TRUE(big.notes.empty());
    EXPECT_EQ(big.waitsFor, std::vector<std::string>{"Foo"});
    EXPECT_EQ(big.comeback, Comeback::byItself);
    ASSERT_TRUE(big.size);
    EXPECT_GE(big.size->freeableBytes, 5'000'000);

    const auto& noExec = output.items[3];
    // Without an executable the wait list is nullopt, not an empty list. The item is still
    // offered, but neither recommended nor picked, even though its folder belongs to an updater.
    EXPECT_EQ(noExec.waitsFor, std::nullopt);
    EXPECT_EQ(noExec.recommended, std::nullopt);
    EXPECT_FALSE(noExec.isPick());
}

TEST(ContainerCacheRule, PhotoAnalysisContainerHasItsOwnThreshold) {
    TempDir dir;
    const auto home = dir / "home";
    const auto caches = home / "Library/Containers/com.apple.mediaanalysisd/Data/Library/Caches";
    makeFile(caches / "analysis/part", entryBytes);
    makeFile(caches / "tiny", 10'000);
    // The app list is empty, so this container is offered without an installed app to match.
    ContainerCacheRule rule(1, 0, always(true), [](const fs::path&) { return std::vector<InstalledApp>{}; });
    // The limit is set to the measured size of the whole Caches folder, "tiny" included.
    // "analysis" alone is smaller than that, so the test passes only if the total is compared.
    // "tiny" itself isn't offered, although both numbers given to the constructor are at most 1.
    rule.photoAnalysisBytes = AppCacheRule::measure(caches).freeableBytes;

    const auto output = rule.candidates(contextFor(home));
    ASSERT_EQ(titles(output), std::vector<std::string>{"Photo analysis cache (analysis)"});
    const auto& item = output.items[0];
    EXPECT_EQ(item.whatYouLose, "What macOS worked out about your photos, such as who and what is in them, kept to "
                                "search them. Not your photos.");
    EXPECT_EQ(item.howItComesBack, "macOS works it out again in the background, which takes a while. It may grow back.");
    // An empty list, which the comparison tells apart from the nullopt of an app without an
    // executable.
    EXPECT_EQ(item.waitsFor, std::vector<std::string>{});
    EXPECT_EQ(item.recommended, std::nullopt);
    EXPECT_EQ(item.comeback, Comeback::byItself);

    // A total equal to the limit was enough; one byte more and nothing is offered.
    rule.photoAnalysisBytes += 1;
    EXPECT_TRUE(rule.candidates(contextFor(home)).items.empty());

    const ContainerCacheRule defaults;
    EXPECT_EQ(defaults.minimumBytes, 50'000'000);
    EXPECT_EQ(defaults.photoAnalysisBytes, 1'000'000'000);
}

TEST(ContainerCacheRule, WithoutFullDiskAccessLooksAtNothing) {
    TempDir dir;
    const auto home = dir / "home";
    makeFile(home / "Library/Containers/org.app/Data/Library/Caches/big/part", entryBytes);
    std::atomic<int> asked = 0;
    // Holds the counter by reference, so copies of this callback in both rules add to the same
    // number.
    const auto source = [&asked](const fs::path&) {
        ++asked;
        return std::vector<InstalledApp>{app("App", "org.app", "App")};
    };

    ContainerCacheRule refused(1, 1, always(false), source);
    EXPECT_TRUE(refused.candidates(contextFor(home)).items.empty());
    // The app list isn't even asked for once access is refused.
    EXPECT_EQ(asked, 0);

    // The default check: no Trash folder to probe cannot tell, which counts as no.
    ContainerCacheRule probing(1, 1, nullptr, source);
    EXPECT_TRUE(probing.candidates(contextFor(home)).items.empty());
    makeFolder(home / ".Trash");
    // The same rule object now finds the entry, so the earlier "no" wasn't remembered.
    EXPECT_EQ(titles(probing.candidates(contextFor(home))), std::vector<std::string>{"App cache (big)"});
}
