#include "core/space/space_options.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tesset {
namespace {

namespace fs = std::filesystem;
using Action = SpaceOption::Action;
using SpaceOptions::Totals;

const Date kNow = Date(std::chrono::seconds(1'800'000'000));

std::vector<std::string> ids(const std::vector<SpaceOption>& options) {
    std::vector<std::string> out;
    for (const auto& o : options) out.push_back(o.id);
    return out;
}

CleanupItem command(std::string ruleID, std::optional<int64_t> bytes) {
    CleanupItem item(std::move(ruleID), "Tool cache", "~/x", fs::path("/x"), Ecosystem::docker, Tier::decision,
                     CleanupAction::runYourself("tool clean"), "Its cache goes.", "It comes back.");
    if (bytes) {
        SizeReport size;
        size.allocatedBytes = *bytes;
        item.size = size;
    }
    return item;
}

std::vector<SpaceOption> list(int64_t found, std::vector<CleanupItem> commands, std::optional<int64_t> caches,
                              std::optional<int64_t> swap, int snapshots, bool parallels, Totals totals) {
    return SpaceOptions::list(found, commands, caches, swap, snapshots, parallels, totals, kNow);
}

TEST(SpaceOptions, ThresholdsAreInclusive) {
    const int64_t at = SpaceOptions::cacheWorthListing;
    const Date yearAgo = kNow - std::chrono::seconds(SpaceOptions::backupWorthALook);
    const auto listed = list(1, {command("tool.clean", at)}, at, SpaceOptions::swapWorthARestart, 2, false,
                             Totals(at, at, at, at, yearAgo));
    EXPECT_EQ(ids(listed), (std::vector<std::string>{"restart", "caches", "trash", "docker", "command:tool.clean:/x",
                                                     "vms", "backups", "found", "snapshots"}));
    EXPECT_TRUE(list(0, {command("tool.clean", at - 1)}, at - 1, SpaceOptions::swapWorthARestart - 1, 1, false,
                     Totals(at - 1, at - 1, at - 1, at - 1, yearAgo))
                    .empty());
    // A day short of a year, or no change date at all, hides the backups.
    EXPECT_TRUE(list(0, {}, {}, {}, 0, false, Totals({}, {}, {}, at, yearAgo + std::chrono::days(1))).empty());
    EXPECT_TRUE(list(0, {}, {}, {}, 0, false, Totals({}, {}, {}, at * 10, std::nullopt)).empty());

    const auto backups = list(0, {}, {}, {}, 0, false, Totals({}, {}, {}, at, yearAgo));
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(backups[0].action, Action::storageSettings);
    EXPECT_TRUE(backups[0].detail.starts_with("Last "));
    EXPECT_TRUE(backups[0].detail.ends_with(
        ". Apple warns a deleted backup can't be recovered, and an old one may be your only copy of an old phone. "
        "They're in System Settings \u203a General \u203a Storage \u203a iOS Files."));
}

TEST(SpaceOptions, SnapshotsVirtualMachinesAndDocker) {
    EXPECT_EQ(list(0, {}, {}, {}, 2, false, {})[0].detail,
              "1 older local Time Machine snapshot can hold on to what you deleted. Your backups on a backup disk "
              "aren't touched.");
    EXPECT_TRUE(list(0, {}, {}, {}, 3, false, {})[0].detail.starts_with("2 older local Time Machine snapshots can"));

    const auto vms = list(5, {}, {}, {}, 0, true, {});
    EXPECT_EQ(ids(vms), (std::vector<std::string>{"found", "vms"}));
    EXPECT_EQ(vms[1].bytes, std::nullopt);
    EXPECT_EQ(vms[1].detail,
              "Their disks grow and don't give space back by themselves. In Parallels Desktop, File \u203a Free Up "
              "Disk Space deletes nothing, but how much it frees isn't known until it runs. To get all of it back, "
              "delete a machine you no longer need, in the app that made it.");

    const int64_t big = 2 * SpaceOptions::cacheWorthListing;
    const auto withDocker = list(0, {command("docker.reclaim", std::nullopt)}, {}, {}, 0, false, Totals({}, {}, big, {}, {}));
    ASSERT_EQ(ids(withDocker), std::vector<std::string>{"docker"});
    EXPECT_EQ(withDocker[0].action, Action::everythingFound);
    EXPECT_EQ(list(0, {}, {}, {}, 0, false, Totals({}, {}, big, {}, {}))[0].action, Action::none);
    const auto small = list(0, {command("docker.reclaim", std::nullopt)}, {}, {}, 0, false, Totals({}, {}, 10, {}, {}));
    ASSERT_EQ(ids(small), std::vector<std::string>{"command:docker.reclaim:/x"});
    EXPECT_EQ(small[0].detail, "Its cache goes. You run the command yourself.");
    EXPECT_EQ(small[0].bytes, std::nullopt);
}

TEST(SpaceOptions, TotalsFromRows) {
    const auto store = [](const std::string& id, int64_t bytes) {
        ExplorerEntry r("/x", id, ExplorerEntry::Kind::package, std::nullopt, ExplorerEntry::Access::open(), bytes,
                        std::nullopt);
        r.fixedID = "store:" + id;
        r.changed = Date(std::chrono::seconds(5));
        return r;
    };
    const Totals totals({store("trash", 1), store("vms", 2), store("trash", 9), store("docker", 3)});
    EXPECT_EQ(totals, Totals(1, 2, 3, std::nullopt, std::nullopt));
    EXPECT_EQ(Totals({store("backups", 4)}), Totals({}, {}, {}, 4, Date(std::chrono::seconds(5))));
}

TEST(Leftovers, RelocatedItemsAndBootCamp) {
    testing::TempDir root("leftovers");
    const fs::path shared = root / "Shared";
    testing::makeFolder(shared / "Relocated Items");
    testing::makeFolder(shared / "Previously Relocated Items 2");
    testing::makeFile(shared / "Relocated Items.txt", 1);
    testing::makeSymlink(shared / "Relocated Items", shared / "Relocated Items link");
    testing::makeFolder(root / "Library/Application Support/BootCamp");
    EXPECT_EQ(Leftovers::find(shared, root / "Library", false),
              (std::vector<fs::path>{shared / "Previously Relocated Items 2", shared / "Relocated Items"}));
    const auto withBootCamp = Leftovers::find(shared, root / "Library", true);
    ASSERT_EQ(withBootCamp.size(), 3u);
    EXPECT_EQ(Leftovers::note(withBootCamp[2]),
              "Boot Camp support files. Boot Camp doesn't run on Apple silicon, so they came from an older Mac and do "
              "nothing here.");
    EXPECT_EQ(Leftovers::note(withBootCamp[0]),
              "macOS set these aside during an upgrade, because they didn't fit where they were. Look through them "
              "before you move them.");
}

}  // namespace
}  // namespace tesset
