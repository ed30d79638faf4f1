/*
 * Tests how old files and folders are found, judged and worded, from the disk walk to the move
 * engine's refusal. AgeWalk fills an AgeIndex with flat arrays of folders and files, finish()
 * rolls child totals and flags up to the parents, and items() picks what was last used before a
 * cutoff. OldFiles::safety gives each pick a verdict and OldFiles::item turns it into a
 * CleanupItem with its sentences, which MoveEngine::preflight can still refuse. The index tests
 * build their arrays by hand, so they depend on the same child ranges and flag bits that the walk
 * test checks on a real tree.
 */
#include "core/finders/age_index.h"
#include "core/finders/age_walk.h"
#include "core/finders/old_files_finder.h"
#include "core/finders/old_item.h"
#include "core/foundation/calendar.h"
#include "core/foundation/cancel_flag.h"
#include "core/trash/folder_trash.h"
#include "core/moving/move_engine.h"
#include "core/scan/everyday_places.h"
#include "core/space/space_explorer.h"
#include "platform/bulk_listing.h"
#include "platform/package_folder.h"
#include "tests/finders/home_policy.h"
#include "tests/support/file_attributes.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

using namespace tesset;
using tesset::testing::setImmutable;
using tesset::testing::TempDir;
namespace tt = tesset::testing;
namespace fs = std::filesystem;
using Safety = OldItem::Safety;
using K = OldItem::Kind;

namespace {

// Arguments go by position: firstChild and childCount name a run in the index's folders array,
// firstFile and fileRecords one in its files array. One date serves as both used and modified.
AgeIndex::Folder folder(std::string name, int32_t parent, uint8_t flags, int64_t bytes, double used, int32_t firstChild,
                        int32_t childCount, int32_t firstFile = 0, int32_t fileRecords = 0, int32_t files = 1) {
    AgeIndex::Folder f;
    f.name = std::move(name);
    f.parent = parent;
    f.flags = flags;
    f.bytes = bytes;
    f.files = files;
    f.used = used;
    f.modified = used;
    f.firstChild = firstChild;
    f.childCount = childCount;
    f.firstFile = firstFile;
    f.fileRecords = fileRecords;
    return f;
}

// Cuts by length without comparing the prefix, so each url has to start with `base`. A url shorter
// than `base` makes substr throw.
std::vector<std::string> names(const std::vector<OldItem>& items, const std::string& base) {
    std::vector<std::string> out;
    for (const auto& item : items) out.push_back(item.url.string().substr(base.size()));
    return out;
}

// A temp folder in the system's temp folder: the test root lies in the checkout, a git repository
// that the verdicts would rightly see above every fixture.
class OutsideRepository {
public:
    // mkdtemp writes the final name over the X's in `pattern`, so the string must be writable and
    // is copied to path_ only afterwards. When it fails, path_ stays empty, which usable() and the
    // destructor both test.
    explicit OutsideRepository(const fs::path& base = fs::temp_directory_path()) {
        std::string pattern = (base / "tesset-old-XXXXXX").string();
        if (::mkdtemp(pattern.data())) path_ = pattern;
    }
    ~OutsideRepository() {
        if (!path_.empty()) tt::removeTree(path_);
    }
    const fs::path& path() const { return path_; }
    fs::path operator/(std::string_view relative) const { return path_ / relative; }
    // Asks from a child that needn't exist, so that the temp folder itself is among the folders
    // above it.
    bool usable() const { return !path_.empty() && !SpaceExplorer::repositoryAbove(path_ / "x"); }

private:
    fs::path path_;
};

// The policy of a home there: no system prefixes, since the temp folder is one.
ProtectionPolicy policyOf(const fs::path& home) { return ProtectionPolicy(home, {}, {}, {}, {}); }

}  // namespace

// Each row pairs a path and the flags the index would hold for it with the one verdict expected,
// so a row that fits several rules shows which comes first. Stuff/Tool.app has 0x81, a package
// with a repository inside, and is still judged as an app. Work/repo/src has no flags at all and
// stays because of the .git folder on the disk above it.
TEST(OldFiles, SafetyRulesInOrder) {
    OutsideRepository dir;
    if (!dir.usable()) GTEST_SKIP() << "the system's temp folder lies inside a git repository";
    const fs::path home = dir / "home";
    const ProtectionPolicy policy = policyOf(home);
    // Stuff/gone is left out on purpose: its row expects the reason that the move route gives for
    // a path that doesn't exist.
    for (const char* folderName : {"Work/repo/.git", "Work/repo/src", "Stuff/x.photoslibrary", "Stuff/Tool.app",
                                   "Library/Application Support/Spotify/PersistentCache", "Stuff/p.lrdata",
                                   "Library/Disk.vmdk", "Library/Foo", "Stuff/.tool/cache",
                                   "Stuff/plain"})
        tt::makeFolder(home / folderName);
    tt::makeFile(home / "Stuff/c.lrcat", 10);
    tt::makeFile(home / "Stuff/.hidden.txt", 10);
    tt::makeFile(home / "Stuff/old.txt", 10);
    struct Case {
        std::string relative;
        K kind;
        // The bits used for folders here: 0x01 is a package, 0x02 a .git right inside, and 0x80 a
        // repository at or below the folder. So 0x82 is a repository itself, while 0x80 alone, as
        // on Work, only holds one.
        uint8_t flags;
        Safety safety;
    } cases[] = {
        {"Work/repo", K::folder, 0x82,
         Safety::stays("It's a git repository. Mivane moves only the build folders git ignores, from Everything found; "
                       "Your work shows what's only on this Mac.")},
        {"Work/repo/src", K::folder, 0,
         Safety::stays("It's part of a git repository. Mivane moves only the build folders git ignores, from Everything found.")},
        {"Work", K::folder, 0x80,
         Safety::stays("It holds a git repository. Mivane moves only the build folders git ignores, from Everything found.")},
        {"Stuff/Tool.app", K::app, 0x81,
         Safety::checkFirst("An app. Its settings stay in your Library; install it again to get it back.")},
        {"Stuff/x.photoslibrary", K::package, 0x01,
         Safety::stays("A library an app manages, such as Photos or Music. Remove things from it in that app.")},
        {"Stuff/gone", K::folder, 0, Safety::stays(SpaceExplorer::route(home / "Stuff/gone", true).reason)},
        {"Library/Application Support/Spotify/PersistentCache", K::folder, 0,
         Safety::checkFirst(EverydayPlaces::place(home / "Library/Application Support/Spotify/PersistentCache", home)->line())},
        {"Stuff/p.lrdata", K::package, 0x01,
         Safety::checkFirst("Lightroom's previews. It makes them again as you browse, which takes time. Quit Lightroom first.")},
        {"Stuff/c.lrcat", K::file, 0,
         Safety::checkFirst("A Lightroom catalog, which holds your edits and albums. Make sure you no longer use it.")},
        // Before the Library rule.
        {"Library/Disk.vmdk", K::folder, 0,
         Safety::checkFirst("A disk image or virtual machine an app may use. Make sure nothing still needs it.")},
        {"Library/Foo", K::folder, 0,
         Safety::checkFirst("In your Library, where apps keep their data. Quit the app it belongs to first, and put it "
                            "back if the app misses it.")},
        {"Stuff/.tool/cache", K::folder, 0,
         Safety::checkFirst("Hidden: a tool or app keeps it. Make sure you no longer use that tool.")},
        {"Stuff/.hidden.txt", K::file, 0,
         Safety::checkFirst("Hidden: a tool or app keeps it. Make sure you no longer use that tool.")},
        {"Stuff/plain", K::folder, 0, Safety::safe()},
        {"Stuff/old.txt", K::file, 0, Safety::safe()},
    };
    for (const auto& c : cases) {
        const auto [safety, note] = OldFiles::safety(home / c.relative, c.kind, c.flags, policy);
        EXPECT_EQ(safety, c.safety) << c.relative << ": " << static_cast<int>(safety.kind) << " " << safety.text;
        // The second value is the reason to go through the Finder. It stays empty even for items
        // that must stay, since the verdict and the way of moving are separate answers.
        EXPECT_EQ(note, std::nullopt) << c.relative;
    }
    // A credential-named item stays by the protection verdict, before everything else.
    tt::makeFile(home / "Stuff/id_rsa", 10);
    EXPECT_EQ(OldFiles::safety(home / "Stuff/id_rsa", K::file, 0x02, policy).first.kind, Safety::Kind::stays);
    EXPECT_NE(OldFiles::safety(home / "Stuff/id_rsa", K::file, 0x02, policy).first.text.find("key"), std::string::npos);

    // An item the engine can't move itself carries the Finder's reason, whatever the verdict.
    const fs::path shared = home / "Stuff/shared", theirs = shared / "theirs.txt";
    tt::makeFile(theirs, 10);
    // Permission bits don't hold root back, so as root the file goes to another owner inside a
    // sticky folder. Any other user gets a folder without write permission, which renaming its
    // entries needs. The mode is put back further down, because a 0555 folder can't be emptied
    // when the fixture is removed.
    if (::getuid() == 0) {
        ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
        ::chmod(shared.c_str(), 01777);
    } else {
        ::chmod(shared.c_str(), 0555);
    }
    const auto [safety, note] = OldFiles::safety(theirs, K::file, 0, policy);
    // The verdict doesn't change because the file is hard to move: only the note tells the two
    // situations apart.
    EXPECT_EQ(safety, Safety::safe());
    ASSERT_TRUE(note);
    EXPECT_EQ(*note, SpaceExplorer::route(theirs, false).reason);
    ::chmod(shared.c_str(), 0755);

    // A locked item stays by its move route (the immutable attribute needs root and a file system that keeps it).
    const fs::path locked = home / "Stuff/old.txt";
    // Where the attribute can't be set, this part is passed over and the test still succeeds.
    if (setImmutable(locked, true)) {
        const auto route = SpaceExplorer::route(locked, false);
        const auto verdict = OldFiles::safety(locked, K::file, 0, policy).first;
        // Route and verdict are both read while the file is locked, and the lock comes off before
        // anything is compared, since an immutable file can't be deleted with the fixture.
        setImmutable(locked, false);
        EXPECT_EQ(route.kind, SpaceExplorer::MoveRoute::Kind::never);
        EXPECT_EQ(verdict, Safety::stays(route.reason));
    }
}

// The verdicts are set by hand here rather than asked of OldFiles::safety, so it doesn't matter
// that TempDir lies in a repository.
TEST(OldFiles, ItemWordsTheAgeAndTheVerdict) {
    TempDir dir("old");
    const fs::path home = dir / "home";
    tt::makeFile(home / "Stuff/Box/a.bin", 100);
    tt::makeFile(home / "Stuff/Pack.pages/x", 100);
    // The executable's name differs from the bundle's in case, "tool" against "Tool", so the
    // waitsFor check below can tell which of them was used.
    tt::writeText(home / "Stuff/Tool.app/Contents/Info.plist",
                  "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleExecutable</key><string>tool</string>"
                  "</dict></plist>");
    tt::makeFile(home / "Stuff/Tool.app/Contents/MacOS/tool", 10);
    const ProtectionPolicy policy = tt::homePolicy(home);
    const Calendar utc = Calendar::utc();
    const double used = static_cast<double>(IsoDate::toUnix(utc.date(2021, 3, 4, 10)));
    // newestModified lies 50 seconds before lastUsed, so a test on unchangedSince can tell the two
    // dates apart.
    auto old = [&](const std::string& relative, K kind, int64_t count, std::optional<double> opened, Safety safety) {
        OldItem item;
        item.url = home / relative;
        item.kind = kind;
        item.fileCount = count;
        item.lastUsed = used;
        item.lastOpened = opened;
        item.newestModified = used - 50;
        item.safety = std::move(safety);
        return item;
    };
    // The opening date is named only when it is no earlier than lastUsed: `used` and `used + 0.5`
    // give "last opened", while `used - 1` means that something later than the opening set the
    // date, so the longer wording is used. A check-first text is added to the sentence, but the
    // "No." of an item that stays is not. The count is written without separators, and 1 takes the
    // singular.
    struct Case {
        OldItem item;
        std::string lose;
    } cases[] = {
        {old("Stuff/Box", K::folder, 1, std::nullopt, Safety::safe()),
         "A folder of 1 file, not opened, changed or added since Mar 4, 2021."},
        {old("Stuff/Box", K::folder, 1234, used + 0.5, Safety::stays("No.")),
         "A folder of 1234 files, last opened Mar 4, 2021."},
        {old("Stuff/Box/a.bin", K::file, 1, used - 1, Safety::checkFirst("Check it.")),
         "A file, not opened, changed or added since Mar 4, 2021. Check it."},
        {old("Stuff/Pack.pages", K::package, 1, std::nullopt, Safety::safe()),
         "A package (pages), not opened, changed or added since Mar 4, 2021."},
        {old("Stuff/Tool.app", K::app, 2, used, Safety::checkFirst("An app.")),
         "An app, last opened Mar 4, 2021. An app."},
    };
    for (const auto& c : cases) EXPECT_EQ(OldFiles::item(c.item, policy, utc).whatYouLose, c.lose);

    // The index picks a row of the table above, so reordering the rows changes what is tested
    // here: 2 is the plain file and 4 the app.
    const CleanupItem file = OldFiles::item(cases[2].item, policy, utc);
    EXPECT_EQ(file.id, "files.old:" + (home / "Stuff/Box/a.bin").string());
    EXPECT_EQ(file.ruleID, "files.old");
    EXPECT_EQ(file.location, "~/Stuff/Box/a.bin");
    EXPECT_EQ(file.ecosystem, Ecosystem::files);
    EXPECT_EQ(file.howItComesBack, "Put it back from the Trash screen until the Trash is emptied.");
    EXPECT_EQ(file.pickedByYou, true);
    EXPECT_EQ(file.comeback, Comeback::gone);
    // Comes from newestModified, not from lastUsed, which would give a time 50 seconds later.
    EXPECT_EQ(file.unchangedSince, IsoDate::fromUnix(static_cast<int64_t>(used - 50)));
    EXPECT_FALSE(file.waitsFor);
    ASSERT_TRUE(file.size);
    EXPECT_TRUE(file.fingerprint);
    const CleanupItem app = OldFiles::item(cases[4].item, policy, utc);
    EXPECT_EQ(app.ecosystem, Ecosystem::apps);
    EXPECT_EQ(app.howItComesBack, "Put it back from the Trash screen until the Trash is emptied. Or install it again.");
    EXPECT_EQ(app.comeback, Comeback::reinstall);
    // An app waits for its running program to quit, named as in CFBundleExecutable; the plain file
    // above waits for nothing.
    EXPECT_EQ(app.waitsFor, std::vector<std::string>{"tool"});

    EXPECT_EQ(OldFiles::ages(), (std::vector<int>{3, 6, 12, 24, 36, 60}));
    EXPECT_EQ(OldFiles::machineExtensions().size(), 11u);
    EXPECT_EQ(parseOldItemKind("package"), K::package);
    // Parsing is case-sensitive, and an unknown word gives no value rather than a default kind.
    EXPECT_EQ(parseOldItemKind("Package"), std::nullopt);
}

// Shows that refusal doesn't rest on the finder alone: items with a "stays" verdict are built all
// the same and handed to the engine, which has to turn each down by its own checks. The three rows
// are a repository, a file inside one and a photo library.
TEST(OldFiles, TheEngineRefusesOldItemsThatMustStay) {
    OutsideRepository dir;
    if (!dir.usable()) GTEST_SKIP() << "the system's temp folder lies inside a git repository";
    const fs::path home = dir / "home";
    tt::makeFile(home / "Work/repo/.git/HEAD", 10);
    tt::makeFile(home / "Work/repo/notes.txt", 10);
    tt::makeFile(home / "Stuff/Photos.photoslibrary/db", 10);
    const ProtectionPolicy policy = policyOf(home);
    const MoveEngine engine(policy, std::make_shared<FolderTrash>(dir / "Trash"), std::nullopt, std::nullopt, nullptr,
                            false);
    for (const auto& [relative, kind, flags] :
         std::vector<std::tuple<std::string, K, uint8_t>>{{"Work/repo", K::folder, 0x82},
                                                          {"Work/repo/notes.txt", K::file, 0},
                                                          {"Stuff/Photos.photoslibrary", K::package, 0x01}}) {
        OldItem old;
        old.url = home / relative;
        old.kind = kind;
        // std::tie spreads the returned pair over two fields of an item that already exists; url
        // must be set before, as it is an argument of the call.
        std::tie(old.safety, old.viaFinder) = OldFiles::safety(old.url, kind, flags, policy);
        EXPECT_FALSE(old.safety.canMove()) << relative;
        // The item is made whatever the verdict; the engine's own checks keep it in place.
        const CleanupItem item = OldFiles::item(old, policy, Calendar::utc());
        const auto refusal = engine.preflight(item, {}, {});
        // preflight returns the reason for refusing, or nothing when the move may go on. The
        // assertion has to come before the dereference below.
        ASSERT_TRUE(refusal) << relative;
        EXPECT_FALSE(refusal->empty());
    }
}

// realPath puts /private before /var and /tmp, but only for a whole path component: /variable is
// left alone, and so is /etc. It keeps case and accents as they are. key() then folds case and
// composes accents, so an e followed by U+0301 becomes the single letter é.
TEST(AgeIndex, PathFormsAndScopes) {
    struct Case {
        std::string in, real, key;
    } cases[] = {
        {"/var/folders/x", "/private/var/folders/x", "/private/var/folders/x"},
        {"/variable/x", "/variable/x", "/variable/x"},
        {"/tmp/A", "/private/tmp/A", "/private/tmp/a"},
        {"/etc", "/etc", "/etc"},
        {"/Users/Ann/Résumé.PDF", "/Users/Ann/Résumé.PDF", "/users/ann/résumé.pdf"},
        {"/Users/Ann/Re\u0301sume\u0301", "/Users/Ann/Re\u0301sume\u0301", "/users/ann/r\u00e9sum\u00e9"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AgeIndex::realPath(c.in), c.real);
        // Keys are made from the real path, so two spellings of one place, such as /tmp/A and
        // /private/tmp/a, end up equal.
        EXPECT_EQ(AgeIndex::key(AgeIndex::realPath(c.in)), c.key);
    }
    EXPECT_EQ(parseOldFilesScope("everywhere"), OldFilesScope::everywhere);
    EXPECT_EQ(parseOldFilesScope("Everywhere"), std::nullopt);
    EXPECT_EQ(platform::packageFolderExtensions().size(), 45u);

    // A root of "/" joins its children without a second slash.
    AgeIndex top(OldFilesScope::everywhere, "/nonexistent-home");
    // Folder 0 is the root (0x20) with one child, starting at index 1. srv has no children, so its
    // firstChild of 2 just points past the end. Both were used at 1, before the cutoff of 100, yet
    // only srv is expected: a root is never offered itself.
    top.folders = {folder("/", -1, 0x20, 0, 1, 1, 1), folder("srv", 0, 0, 5000, 1, 2, 0)};
    top.roots = {{"/", AgeIndex::RootKind::drive, 0}};
    const auto items = top.items(IsoDate::fromUnix(100), 1, tt::homePolicy("/nonexistent-home"));
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].url, "/srv");
}

// Builds a small index by hand, then checks the roll-up, the choice of items and the opening dates
// in turn. The parts share one index and change it as they go, so their order matters.
TEST(AgeIndex, FinishAttributeAndItems) {
    TempDir dir("index");
    const std::string base = (dir / "home").string();
    const ProtectionPolicy policy = tt::homePolicy(dir / "home");
    const double old = 1000, recent = 5000;
    // In the tree below, the children of a folder form one unbroken run and come after their
    // parent, which the walk test also checks. Root's run is 1 to 7, Old's is only 8, Mixed's only
    // 9 and repo's only 10. A firstChild with a count of 0 is not used.
    AgeIndex index(OldFilesScope::yourFiles, dir / "home");
    // 0 root: 1 Projects (2 repo: .git inside) , 3 Keys (credential-named), 4 Old, 5 .hidden, 6 Mixed, 7 Broken
    //   Old: 8 Deep;  Mixed: 9 Sub (old);  repo: 10 src
    index.folders = {
        folder(base, -1, 0x20, 10, old, 1, 7, 0, 0),
        folder("Projects", 0, 0, 10, old, 8, 0),
        folder("repo", 0, 0x02, 10, old, 10, 1),
        folder("Keys", 0, 0x48, 5000, old, 11, 0),
        folder("Old", 0, 0, 10, old, 8, 1),
        folder(".hidden", 0, 0x04, 9000, old, 11, 0),
        folder("Mixed", 0, 0, 10, old, 9, 1, 0, 2),
        folder("Broken", 0, 0x10, 3000, old, 11, 0),
        folder("Deep", 4, 0, 4000, old, 11, 0),
        folder("Sub", 6, 0x08, 2500, old, 11, 0),
        folder("src", 2, 0, 2000, old, 11, 0),
    };
    // Both records belong to folder 6, Mixed, whose row gives firstFile 0 and two records. noDate
    // in the last place means no opening is known.
    index.files = {{"big.bin", 6, 3000, old, old, AgeIndex::noDate}, {"new.bin", 6, 3000, recent, recent, AgeIndex::noDate}};
    index.roots = {{base, AgeIndex::RootKind::home, 0}};
    index.finish();
    EXPECT_EQ(index.folders[0].flags & 0x98, 0x98);  // repository, unreadable and credentials roll up
    // The folder came in with 0x02 alone: finish() adds 0x80 to a repository itself as well as to
    // the folders above it.
    EXPECT_EQ(index.folders[2].flags, 0x82);
    // Its own 10 plus the 2500 of Sub. The two file records add nothing, since a folder's bytes
    // are taken to cover its files already.
    EXPECT_EQ(index.folders[6].bytes, 2510);
    // new.bin was used at 5000, but finish() doesn't take dates from file records, so the next
    // step sets the folder's date by hand.
    EXPECT_EQ(index.folders[6].used, old);
    EXPECT_EQ(index.bytes(), 10 + 10 + 2010 + 5000 + 4010 + 9000 + 2510 + 3000);

    // A recent file inside Mixed makes it recent; its old parts are still looked at.
    index.folders[6].used = recent;
    const Date cutoff = IsoDate::fromUnix(3000);
    // Not offered: the small Projects, the credential-named Keys, the hidden folder (in this scope),
    // Broken (unreadable, nothing known inside), Sub (holds a credential file), the recent file.
    EXPECT_EQ(names(index.items(cutoff, 1000, policy), base),
              (std::vector<std::string>{"/Old", "/Mixed/big.bin", "/repo"}));
    const auto everything = index.items(cutoff, 1000, policy);
    EXPECT_EQ(everything[2].kind, K::folder);
    EXPECT_EQ(everything[2].safety.kind, Safety::Kind::stays);
    EXPECT_EQ(everything[1].kind, K::file);
    EXPECT_EQ(everything[1].lastOpened, std::nullopt);
    AgeIndex wide = index;
    // Only the scope differs from the index above, so the hidden folder, first with its 9000
    // bytes, is what the wider scope adds.
    wide.scope = OldFilesScope::everywhere;
    EXPECT_EQ(names(wide.items(cutoff, 1000, policy), base),
              (std::vector<std::string>{"/.hidden", "/Old", "/Mixed/big.bin", "/repo"}));

    // Opening dates: nothing changes for an empty map; otherwise they reach the file and every folder above.
    AgeIndex same = index;
    same.attribute({});
    EXPECT_EQ(same, index);
    // The path matches by key, so MIXED finds Mixed, and the fraction is cut off: 2500.7 becomes
    // 2500. A path outside the index is passed over.
    index.attribute({{base + "/MIXED/big.bin", 2500.7}, {"/elsewhere/x", 9000}});
    EXPECT_EQ(index.files[0].opened, 2500);
    EXPECT_EQ(index.files[0].used, 2500);
    // Keyed by folder index: 6 is Mixed, which holds the file, and 0 the root above it.
    EXPECT_EQ(index.opened, (std::map<int32_t, double>{{0, 2500}, {6, 2500}}));
    // 2500 is still before the cutoff of 3000, so big.bin keeps its second place and now has a
    // date.
    EXPECT_EQ(index.items(cutoff, 1000, policy)[1].lastOpened, 2500);
}

// Each entry made here stands for one rule of the walk: size limit, companion file, skipped
// folder, package, hidden folder, repository, credential name, link or mount. The checks before
// finish() see only what the walk itself wrote.
TEST(AgeWalk, IndexesATreeWithoutFollowingOrCrossing) {
    TempDir dir("walk");
    const fs::path root = dir / "root";
    tt::makeFile(root / "big.bin", 2000000);
    tt::makeFile(root / "server.key", 2000000);
    tt::makeFile(root / "small.txt", 100);
    tt::makeFile(root / "Keys/server.key", 60000);
    tt::makeFile(root / "._big.bin", 10);
    // Only the modification time can be set back. The system stamps the status change with the
    // present time, and the check on `used` below relies on that.
    tt::setTimes(root / "big.bin", 1000);
    tt::setTimes(root / "._big.bin", 1000);
    tt::makeFile(root / "Skipped/huge.bin", 3000000);
    tt::makeFile(root / "Tool.app/Contents/inner.bin", 1500000);
    tt::makeFile(root / ".hidden/x", 10);
    tt::makeFolder(root / "repo/.git");
    tt::makeFolder(root / "id_rsa.d");
    tt::makeSymlink(dir / "elsewhere", root / "link");
    tt::makeFile(dir / "elsewhere/far.bin", 2000000);
    tt::makeFolder(root / "mnt");  // a plain folder where no other file system can be mounted on it
    // Mounting needs root and may be refused even then, as in a container. The test then goes on
    // with a plain folder and expects the walk to enter it.
    const bool mounted = ::getuid() == 0 && ::mount("tmpfs", (root / "mnt").c_str(), "tmpfs", 0, "size=4m") == 0;
    if (mounted) tt::makeFile(root / "mnt/on-tmpfs.bin", 2000000);

    AgeIndex index(OldFilesScope::everywhere, dir.path());
    AgeWalk walk;
    walk.skipping = FolderSkip({root / "Skipped"});
    // The second root doesn't exist: it must leave neither a root record nor an unreadable folder
    // behind.
    walk.run({root, dir / "missing"}, index, dir.path());
    // Unmounted before the first assertion, since a failed ASSERT returns at once and would leave
    // the mount in the way of the temp folder's removal.
    if (mounted) ::umount((root / "mnt").c_str());

    ASSERT_EQ(index.roots.size(), 1u);
    EXPECT_EQ(index.roots[0].kind, AgeIndex::RootKind::folder);
    EXPECT_EQ(index.folders[0].name, root.string());
    EXPECT_EQ(index.folders[0].flags & 0x20, 0x20);
    EXPECT_EQ(index.unreadableFolders, 0);
    // Keyed by bare name, so a repeated name would keep only its last folder. The pointers go into
    // index.folders and hold only while that array doesn't grow.
    std::map<std::string, const AgeIndex::Folder*> byName;
    for (const auto& f : index.folders) byName[f.name] = &f;
    EXPECT_FALSE(byName.count("Skipped"));
    EXPECT_FALSE(byName.count("elsewhere"));
    EXPECT_EQ(byName.count("mnt"), mounted ? 0u : 1u);
    EXPECT_EQ(byName.at("Tool.app")->flags, 0x01);
    EXPECT_EQ(byName.at(".hidden")->flags, 0x04);
    EXPECT_EQ(byName.at("id_rsa.d")->flags & 0x48, 0x48);
    EXPECT_EQ(byName.at("Keys")->flags, 0x08);
    // Just 0x02 so far: the 0x80 that goes with a repository is added by finish(), as are the
    // flags of folders further up.
    EXPECT_EQ(byName.at("repo")->flags, 0x02);
    EXPECT_TRUE(byName.count("Contents"));  // a package is walked inside

    std::set<std::string> recorded;
    for (const auto& f : index.files) recorded.insert(f.name);
    // The key file of 60,000 bytes and the small ones live only in their folders' totals.
    EXPECT_EQ(recorded, (std::set<std::string>{"big.bin", "server.key", "inner.bin"}));
    const auto big = std::find_if(index.files.begin(), index.files.end(), [](const auto& f) { return f.name == "big.bin"; });
    EXPECT_EQ(big->modified, 1000);
    EXPECT_GT(big->used, 1000);  // the companion's status change is newer
    // big.bin, server.key, small.txt and the link; the companion doesn't count.
    EXPECT_EQ(index.folders[0].files, 4);
    for (const auto& f : index.folders) {
        for (int32_t c = f.firstChild; c < f.firstChild + f.childCount; ++c) {
            // Children come after their parent, so a pass from the back of the array meets every
            // child before the folder it belongs to.
            EXPECT_GT(c, &f - index.folders.data());
            EXPECT_EQ(index.folders[static_cast<size_t>(c)].parent, &f - index.folders.data());
        }
    }
    index.finish();
    // Of the masked bits, the repository (0x80) and the credentials (0x08) reach the root; the
    // unreadable bit, 0x10, must stay clear.
    EXPECT_EQ(index.folders[0].flags & 0x98, 0x88);
    EXPECT_LT(index.bytes(), 9000000);  // nothing of Skipped, the link's target or the tmpfs
}

// Calls a worker's record() directly with made-up entries to hit the size limit exactly, then runs
// whole walks for the progress counts and for cancelling.
TEST(AgeWalk, RecordsAtTheBoundaryReportsProgressAndStops) {
    AgeWalk walk;
    AgeWalk::Store store;
    AgeWalk::Worker worker(walk, store);
    AgeWalk::Listing listing;
    auto entry = [](std::string name, int64_t allocated, uint64_t device = 7) {
        AgeWalk::Entry e;
        e.name = std::move(name);
        e.device = device;
        e.type = platform::VREG;
        e.modified = 10;
        e.allocated = allocated;
        e.hasAllocated = true;
        return e;
    };
    worker.record(entry("exact.bin", 1000000), "/nowhere/", 7, 0, listing);
    worker.record(entry("under.bin", 999999), "/nowhere/", 7, 0, listing);
    // The folder is on device 7 and this file on 8, so it counts nowhere. The two before it both
    // count: 1000000 + 999999 = 1999999 bytes in 2 files, of which only the first reaches the
    // limit of 1,000,000 and gets a record.
    worker.record(entry("other-device.bin", 5000000, 8), "/nowhere/", 7, 0, listing);
    ASSERT_EQ(listing.files.size(), 1u);
    EXPECT_EQ(listing.files[0].name, "exact.bin");
    EXPECT_EQ(listing.bytes, 1999999);
    EXPECT_EQ(listing.fileCount, 2);
    EXPECT_TRUE(worker.isPackage("X.Bundle"));
    // A package needs both a name before the dot and an extension after it; case doesn't matter.
    EXPECT_FALSE(worker.isPackage(".app"));
    EXPECT_FALSE(worker.isPackage("app."));

    // Thousands of folders: on a memory file system when there is one, where they come and go fast.
    OutsideRepository dir(::access("/dev/shm", W_OK) == 0 ? fs::path("/dev/shm") : fs::temp_directory_path());
    ASSERT_FALSE(dir.path().empty());
    for (int i = 0; i < 4100; ++i) tt::makeFolder(dir / "many" / std::to_string(i));
    std::mutex lock;
    std::vector<int64_t> counts;
    AgeIndex index(OldFilesScope::yourFiles, dir.path());
    AgeWalk counting;
    // Workers may call this at the same time, so the list is locked, and sorted afterwards because
    // the calls can arrive out of order.
    counting.progress = [&](int64_t n) {
        std::lock_guard guard(lock);
        counts.push_back(n);
    };
    counting.run({dir / "many"}, index, dir.path());
    std::sort(counts.begin(), counts.end());
    // 4100 folders and their parent make 4101. A report comes at every 2000, so the last 101 bring
    // none.
    EXPECT_EQ(counts, (std::vector<int64_t>{2000, 4000}));
    EXPECT_EQ(index.folderCount(), 4101);

    CancelFlag cancel;
    cancel.cancel();
    AgeIndex stopped(OldFilesScope::yourFiles, dir.path());
    AgeWalk cancelled;
    cancelled.cancel = &cancel;
    cancelled.run({dir / "many"}, stopped, dir.path());
    // A walk cancelled before it starts still records its root, but with no children.
    EXPECT_EQ(stopped.folderCount(), 1);
    EXPECT_EQ(stopped.folders[0].childCount, 0);
}
