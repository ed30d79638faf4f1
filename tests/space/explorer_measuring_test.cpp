/*
 * Checks how the space explorer measures rows, turns picked rows into cleanup items, and lists
 * other drives. Expected sizes come from separate walks of the same temporary folders, since space
 * on disk varies with the file system. A row goes through in two steps: measuring fills in its
 * bytes, counts and sizes per path, and making items reuses those figures where they exist. The
 * drive test feeds in made-up volumes along with real paths, among them /proc as a device other
 * than the home's.
 */
#include "core/foundation/bulk_walk.h"
#include "core/foundation/fingerprint.h"
#include "core/foundation/protection_policy.h"
#include "core/space/space_explorer.h"
#include "tests/support/temp_dir.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tesset {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using Access = ExplorerEntry::Access;
using Kind = ExplorerEntry::Kind;

// The yardstick for the sizes below. With the default empty skip set it counts everything under
// url, including folders the explorer would leave out.
SizeReport walked(const fs::path& url, const FolderSkip& skip = {}, bool clonesAware = false) {
    BulkWalk walk;
    walk.clonesAware = clonesAware;
    walk.skipping = skip;
    return walk.run(url);
}

// root comes before home because home is built from it. File lengths are known, but tests compare
// allocated bytes through walks instead of relying on those lengths.
struct MeasuringHome {
    TempDir root{"measuring"};
    fs::path home = root / "home";

    MeasuringHome() {
        makeFile(home / "stuff/a.bin", 30000);
        makeFile(home / ".ssh/id_ed25519", 20000);
        makeFile(home / "Library/Containers/x/data", 20000);
        makeFile(home / "Tidy/inside.txt", 4000);
        makeFile(root / "shared/lib/f", 12000);
        makeFile(root / "apps/Tool.app/Contents/MacOS/tool", 9000);
        makeSymlink(root / "shared", root / "shared-link");
    }

    SpaceExplorer explorer() const {
        const ProtectionPolicy policy(home, {home / "Never"}, {}, {home / "Tidy"},
                                      ProtectionPolicy::defaultSystemPrefixes());
        // Each list holds a path that doesn't exist, and the shared list also holds a link to its
        // own first folder. Measuring has to pass over the missing ones and must not count the
        // linked folder twice.
        return SpaceExplorer(home, policy, std::vector<fs::path>{root / "apps", root / "no-apps"},
                             std::vector<fs::path>{root / "shared", root / "shared-link", root / "gone"});
    }
};

// Builds an unmeasured row with bytes left unset, so a size seen later must come from the code
// under test or from the test setting it.
ExplorerEntry row(fs::path url, Kind kind = Kind::folder, std::optional<ExplorerPlace> place = std::nullopt,
                  Access access = Access::open()) {
    return ExplorerEntry(std::move(url), "Row", kind, std::move(place), std::move(access), std::nullopt, std::nullopt);
}

TEST(SpaceExplorerMeasure, EachCaseWalksOnlyWhatItShould) {
    MeasuringHome f;
    const auto explorer = f.explorer();
    const fs::path& h = f.home;

    // These kinds come back equal in every compared field, so measuring them leaves the bytes
    // unset and doesn't turn them into 0.
    for (Kind kind : {Kind::file, Kind::link, Kind::drive, Kind::reported}) {
        const auto untouched = row(h / "stuff", kind);
        EXPECT_EQ(explorer.measure(untouched), untouched);
    }
    const auto closed = row(h / "stuff", Kind::folder, std::nullopt, Access::closed("no"));
    EXPECT_EQ(explorer.measure(closed), closed);

    // A row standing for other places walks those, never its own URL, and stays out of the never-walked folders.
    auto stores = row(f.root / "elsewhere", Kind::package);
    // Home is listed twice and stuff also lies inside it, to show that each listed path is added
    // as it stands, with overlaps counted again.
    stores.alsoMeasures = {h, h / "stuff", h};
    stores.moveURLs = stores.alsoMeasures;
    const auto measuredStores = explorer.measure(stores);
    const int64_t homeWithoutKeys = walked(h).allocatedBytes - walked(h / ".ssh").allocatedBytes;
    EXPECT_EQ(measuredStores.bytes, 2 * homeWithoutKeys + walked(h / "stuff").allocatedBytes);
    // Home has three files once the key folder is left out: a.bin, data and inside.txt. Two passes
    // over home and one over stuff make 2 * 3 + 1 = 7.
    EXPECT_EQ(measuredStores.fileCount, 2 * 3 + 1);
    // Sizes are kept by path, so the doubled home leaves one entry and the three paths give two.
    ASSERT_EQ(measuredStores.moveSizes.size(), 2u);
    EXPECT_EQ(measuredStores.moveSizes.at(h).allocatedBytes, homeWithoutKeys);

    // The row's place decides what is walked, not its url: the total is that of the shared list,
    // where the link and the missing folder add nothing.
    const auto shared = explorer.measure(row("/Library", Kind::folder, ExplorerPlace::shared()));
    EXPECT_EQ(shared.bytes, walked(f.root / "shared").allocatedBytes);
    const auto apps = explorer.measure(row("/Applications", Kind::folder, ExplorerPlace::apps()));
    EXPECT_EQ(apps.bytes, walked(f.root / "apps").allocatedBytes);

    // A folder row walks with the browser's skip set: personal data stays out.
    const auto home = explorer.measure(row(h, Kind::folder, ExplorerPlace::folder(h)));
    // The same skip set is used on both sides, and the next check proves it really leaves
    // something out. Skipped folders don't make the row incomplete, as that would suggest
    // something couldn't be read.
    EXPECT_EQ(home.bytes, walked(h, explorer.skip(h)).allocatedBytes);
    EXPECT_LT(*home.bytes, walked(h).allocatedBytes);
    EXPECT_FALSE(home.incomplete);
    EXPECT_TRUE(home.changed.has_value());

    auto kept = row(h);
    kept.changed = Date(std::chrono::seconds(100));
    kept.incomplete = true;
    // An empty report still counts as an answer: bytes become 0 rather than unset, and the
    // incomplete mark goes. It brings no date, so the earlier one is kept.
    kept.absorb({});
    EXPECT_EQ(kept.bytes, 0);
    EXPECT_EQ(kept.fileCount, 0);
    EXPECT_FALSE(kept.incomplete);
    EXPECT_EQ(kept.changed, Date(std::chrono::seconds(100)));
}

TEST(SpaceExplorerItems, PickedRowsBecomeExactCleanupItems) {
    MeasuringHome f;
    const auto explorer = f.explorer();
    const fs::path app = f.root / "apps/Tool.app";
    // The executable named in this plist is what the item later waits for, so tool must match the
    // expectation below.
    writeText(app / "Contents/Info.plist",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
              "<key>CFBundleExecutable</key><string>tool</string>"
              "<key>CFBundleIdentifier</key><string>com.acme.tool</string></dict></plist>\n");

    auto appRow = row(app, Kind::package);
    // The row already has its figures, so the item takes 9000 as both allocated and freeable and
    // doesn't walk the app again. The plist just added would otherwise change the size.
    appRow.bytes = 9000;
    appRow.fileCount = 2;
    const CleanupItem appItem = explorer.item(appRow, false);
    EXPECT_EQ(appItem.id, "explorer.chosen:" + app.string());
    EXPECT_EQ(appItem.ruleID, "explorer.chosen");
    EXPECT_EQ(appItem.title, "Row");
    EXPECT_EQ(appItem.ecosystem, Ecosystem::apps);
    EXPECT_EQ(appItem.tier, Tier::decision);
    EXPECT_EQ(appItem.whatYouLose,
              "An app you chose in Where the space goes. Its settings and data in your Library stay.");
    EXPECT_EQ(appItem.howItComesBack,
              "Put it back from the Trash screen until the Trash is emptied. Or install it again.");
    EXPECT_EQ(appItem.waitsFor, std::vector<std::string>{"tool"});
    EXPECT_EQ(appItem.size->allocatedBytes, 9000);
    EXPECT_EQ(appItem.size->freeableBytes, 9000);
    EXPECT_EQ(appItem.size->fileCount, 2);
    // The fingerprint describes the app as it is on disk now, so the plist has to be written
    // before the item is made.
    EXPECT_EQ(appItem.fingerprint, Fingerprint::of(app));
    EXPECT_EQ(appItem.personalFile, std::nullopt);
    EXPECT_EQ(appItem.pickedByYou, true);

    const fs::path inside = f.home / "Tidy/inside.txt";
    // This row has no bytes of its own, so the item measures the file, this time with a walk that
    // is aware of clones.
    const CleanupItem fileItem = explorer.item(row(inside, Kind::file), true);
    EXPECT_EQ(fileItem.ecosystem, Ecosystem::files);
    EXPECT_EQ(fileItem.whatYouLose, "A file you chose in Where the space goes.");
    EXPECT_EQ(fileItem.location, "~/Tidy/inside.txt");
    ASSERT_TRUE(fileItem.personalFile);
    struct stat st {};
    ASSERT_EQ(::lstat(inside.c_str(), &st), 0);
    // This is the file's length, 4000, while the item's size further down is the space allocated
    // on disk. The two usually differ.
    EXPECT_EQ(fileItem.personalFile->size, 4000);
    // The time keeps its fraction of a second, unlike the dates on rows. It is worked out in
    // floating point, so the check allows for rounding.
    EXPECT_DOUBLE_EQ(fileItem.personalFile->modified, st.st_mtim.tv_sec + st.st_mtim.tv_nsec / 1e9);
    EXPECT_EQ(fileItem.size->allocatedBytes, walked(inside, {}, true).allocatedBytes);
    EXPECT_EQ(explorer.item(row(f.home / "Tidy"), false).personalFile, std::nullopt);
    // The file doesn't exist, so the wording can come only from the kind and the ending of the
    // name.
    EXPECT_EQ(explorer.item(row(f.root / "x.pkg", Kind::package), false).whatYouLose,
              "A package (pkg) you chose in Where the space goes.");
    // With nothing at the path there is nothing to fingerprint, and the item is still made,
    // without one.
    EXPECT_EQ(explorer.item(row(f.root / "gone", Kind::link), false).fingerprint, std::nullopt);

    auto cache = row(f.home / "Library/Containers/x", Kind::package);
    cache.waitsFor = std::vector<std::string>{"Acme"};
    // An empty list of paths to move gives no items at all; the row's own url isn't used in its
    // place.
    cache.moveURLs = std::vector<fs::path>{};
    EXPECT_TRUE(explorer.items(cache, false).empty());
    const fs::path data = f.home / "Library/Containers/x/data";
    // One path exists and has a recorded size, the other has neither. Both become items, and the
    // second simply has no size.
    cache.moveURLs = std::vector<fs::path>{data, f.home / "Library/Containers/x/none"};
    SizeReport recorded;
    recorded.allocatedBytes = 20480;
    // A freeable figure unlike the allocated one, to show which is used: the item reports 20480 as
    // freeable, not 7.
    recorded.freeableBytes = 7;
    cache.moveSizes[data] = recorded;
    const auto items = explorer.items(cache, false);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].id, "app.container-cache:" + data.string());
    EXPECT_EQ(items[0].whatYouLose, "Files The app keeps to work faster. Apps rebuild what's in Caches, and anything "
                                    "downloaded there, such as an update, is downloaded again.");
    EXPECT_EQ(items[0].howItComesBack,
              "The app saves them again as you use it. Until the Trash is emptied, Put back returns them.");
    EXPECT_EQ(items[0].size->freeableBytes, 20480);
    EXPECT_EQ(items[1].size, std::nullopt);
    EXPECT_EQ(items[0].comeback, Comeback::byItself);
    EXPECT_EQ(items[0].waitsFor, std::vector<std::string>{"Acme"});
    EXPECT_EQ(items[0].personalFile, std::nullopt);
    // With the app's name set, the sentence begins with it; before, it had to say The app.
    cache.cacheOf = "Acme";
    EXPECT_EQ(explorer.items(cache, false)[0].howItComesBack,
              "Acme saves them again as you use it. Until the Trash is emptied, Put back returns them.");
}

TEST(SpaceExplorerDrives, OtherVolumesOnlyWithTheirCapacities) {
    MeasuringHome f;
    const auto explorer = f.explorer();
    // The defaults describe an ordinary visible volume with readable figures, so each call below
    // names just what is different. browsable may be unset, for a volume that doesn't say.
    const auto volume = [](fs::path path, bool root = false, std::optional<bool> browsable = true,
                           bool readable = true) {
        platform::MountedVolume v;
        v.path = std::move(path);
        v.isRootFileSystem = root;
        v.isBrowsable = browsable;
        v.valuesReadable = readable;
        return v;
    };
    const fs::path never = f.home / "Never/Stick";
    const fs::path chosen = f.home / "Tidy";  // on the home's device: never a drive
    // Four of the seven drop out: the root, the data volume, the folder on the home's own device
    // and the one marked as not browsable. An unset browsable value isn't a no, so Odd stays. The
    // rows keep the order in which the volumes were given.
    const auto rows = explorer.drives({volume("/", true), volume("/System/Volumes/Data"), volume("/proc", false, true),
                                       volume(chosen), volume(never), volume("/Volumes/Hidden", false, false),
                                       volume("/Volumes/Odd", false, std::nullopt, false)});
    std::vector<std::string> paths;
    for (const auto& r : rows) paths.push_back(r.url.string());
    EXPECT_EQ(paths, (std::vector<std::string>{"/proc", never.string(), "/Volumes/Odd"}));
    EXPECT_EQ(rows[0].kind, Kind::drive);
    EXPECT_EQ(rows[0].name, "proc");
    EXPECT_EQ(rows[0].place, ExplorerPlace::folder("/proc"));
    EXPECT_EQ(rows[0].stays, "A whole drive never moves. Open it to choose what's on it.");
    EXPECT_EQ(rows[0].access, Access::askFirst(false));
    // Capacity is filled in for /proc alone. The never-touch volume gets none although its values
    // are readable, because its row is closed, and Odd has none to read.
    EXPECT_TRUE(rows[0].capacity.has_value());
    EXPECT_EQ(rows[1].access, Access::closed("You set it to never touch."));
    EXPECT_EQ(rows[1].capacity, std::nullopt);
    EXPECT_EQ(rows[1].bytes, std::nullopt);
    EXPECT_EQ(rows[2].available, std::nullopt);
    // Asked about directly, the chosen folder gets the answer for a chosen drive, even though the
    // list above leaves it out.
    EXPECT_EQ(explorer.accessForDrive(chosen), Access::askFirst(true));

    // A path that can't be looked up counts as the same drive, so the answer is no only when two
    // existing paths prove to be on different devices, as home and /proc are.
    EXPECT_TRUE(SpaceExplorer::sameDrive(f.root / "gone", "/proc"));
    EXPECT_TRUE(SpaceExplorer::sameDrive(f.home, f.root / "shared"));
    EXPECT_FALSE(SpaceExplorer::sameDrive(f.home, "/proc"));
}

}  // namespace
}  // namespace tesset
