/*
 * Tests how much the known storage places take up, the guides written for them, and the list of
 * phone backups. Small homes are built in temporary folders, measured, and compared with sizes the
 * tests get from their own BulkWalk of the same folders. A recurring point is the difference
 * between a place that is absent, one that could not be opened and one that was read in part.
 * Places are picked by index in some tests, so those depend on the order of StoreTotals::places().
 */
#include "core/foundation/bulk_walk.h"
#include "core/foundation/cancel_flag.h"
#include "core/foundation/no_cloud_downloads.h"
#include "core/space/phone_backups.h"
#include "core/space/store_guides.h"
#include "core/space/store_totals.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <set>
#include <sys/stat.h>

using namespace tesset;
using namespace tesset::testing;
namespace fs = std::filesystem;

namespace {

// Gives the space allocated on disk, which depends on the file system's block size and so can
// differ from the length passed to makeFile. Expected totals are therefore walked and not written
// as numbers.
int64_t walked(const fs::path& path) { return BulkWalk().run(path).allocatedBytes; }

// With complete set to false the total is a lower bound, because part of the place could not be
// read.
StoreTotal bytes(const std::string& id, int64_t total, bool complete = true) {
    return {id, StoreTotal::Bytes{total, complete}};
}
StoreTotal notHere(const std::string& id) { return {id, StoreTotal::NotHere{}}; }
StoreTotal couldntLook(const std::string& id) { return {id, StoreTotal::CouldntLook{}}; }

}  // namespace

TEST(StoreGuidesTest, FifteenGuidesTenOfThemMeasured) {
    std::vector<std::string> ids;
    std::set<std::string> withLink;
    for (const StoreGuide& guide : StoreGuides::all()) {
        ids.push_back(guide.id);
        if (guide.learnMore) withLink.insert(guide.id);
        EXPECT_FALSE(guide.steps.empty()) << guide.id;
    }
    // The order is checked along with the names, so a new or moved guide has to be entered here
    // too.
    EXPECT_EQ(ids, (std::vector<std::string>{"photos", "messages", "backups", "mail", "media", "icloud", "sounds",
                                             "imovie", "vms", "chats", "clouddrives", "intelligence", "chromeai",
                                             "snapshots", "trash"}));
    EXPECT_EQ(withLink, (std::set<std::string>{"photos", "backups", "imovie"}));
    // Each measured place needs a guide with the same id. The reverse does not hold: five of the
    // fifteen guides have no measured total.
    for (const auto& place : StoreTotals::places()) EXPECT_NE(StoreGuides::guide(place.id), nullptr) << place.id;
    EXPECT_EQ(StoreTotals::places().size(), 10u);
    // The escapes spell the UTF-8 bytes of the arrow-like separator. The space after each one
    // matters, since a hex escape would swallow a hex digit that follows it directly.
    EXPECT_EQ(StoreGuides::storagePath, "System Settings \xE2\x80\xBA General \xE2\x80\xBA Storage");
    EXPECT_EQ(StoreGuides::all().back().steps[1],
              "To keep it small from now on: System Settings \xE2\x80\xBA General \xE2\x80\xBA Storage \xE2\x80\xBA "
              "Empty Trash Automatically.");
    EXPECT_EQ(StoreGuides::guide("nothing"), nullptr);
}

TEST(StoreTotalTest, Texts) {
    // Units are decimal, so 1,500,000 bytes reads as 1.5 MB. An incomplete zero still gets its "at
    // least", and a place that is not here has no text at all.
    EXPECT_EQ(bytes("x", 0).text(), "0 KB");
    EXPECT_EQ(bytes("x", 0, false).text(), "at least 0 KB");
    EXPECT_EQ(bytes("x", 1'500'000).text(), "1.5 MB");
    EXPECT_EQ(bytes("x", 2'000'000'000, false).text(), "at least 2 GB");
    EXPECT_EQ(couldntLook("x").text(), "Couldn't look");
    EXPECT_EQ(notHere("x").text(), std::nullopt);
}

// A home with a photo library (odd case), look-alikes beside it, mail in two folders and a Trash.
struct StoreHome : ::testing::Test {
    // Must be declared before home, which is built from it: members are initialised in the order
    // of declaration.
    TempDir dir{"stores"};
    fs::path home = dir / "home";

    void SetUp() override {
        makeFile(home / "Pictures" / "Lib.PhotosLibrary" / "database" / "Photos.sqlite", 70000);
        makeFile(home / "Pictures" / "photoslibrary.txt", 50000);
        makeFile(home / "Pictures" / "Loose" / "a.jpg", 50000);
        makeFile(home / "Library" / "Mail" / "V10" / "m.emlx", 30000);
        makeFile(home / "Library" / "Containers" / "com.apple.mail" / "Data" / "c", 20000);
        makeFile(home / ".Trash" / "old.dmg", 90000);
    }
};

TEST_F(StoreHome, MeasuresEachPlaceWithoutDownloads) {
    std::vector<std::string> titles;
    std::vector<bool> downloadsOff;
    // The callback runs once for each place, including those that turn out not to be here.
    // Sampling the download switch inside it shows that downloads are off during the measuring,
    // and the check after the call shows that the setting does not leak out.
    auto totals = StoreTotals::measure(home, [&](const std::string& title) {
        titles.push_back(title);
        downloadsOff.push_back(NoCloudDownloads::isOff());
    });
    EXPECT_FALSE(NoCloudDownloads::isOff());
    EXPECT_EQ(downloadsOff, std::vector<bool>(10, true));
    EXPECT_EQ(titles, (std::vector<std::string>{"Photos", "Messages", "iPhone and iPad backups", "Mail",
                                                "Music, TV, Podcasts and Books", "iCloud Drive",
                                                "GarageBand and Logic sounds", "iMovie", "Virtual machines",
                                                "Your Trash"}));
    // Photos counts the library folder alone, without photoslibrary.txt or the Loose folder beside
    // it. Mail is the sum of its two folders.
    const std::vector<StoreTotal> expected{
        bytes("photos", walked(home / "Pictures" / "Lib.PhotosLibrary")),
        notHere("messages"),
        notHere("backups"),
        bytes("mail", walked(home / "Library" / "Mail") + walked(home / "Library" / "Containers" / "com.apple.mail")),
        notHere("media"),
        notHere("icloud"),
        notHere("sounds"),
        notHere("imovie"),
        notHere("vms"),
        bytes("trash", walked(home / ".Trash")),
    };
    EXPECT_EQ(totals, expected);

    // Cancelled from inside the callback: the place under way finishes, no later one starts.
    CancelFlag cancel;
    int calls = 0;
    // Cancelling in the third call still leaves three totals, so the flag is looked at between
    // places. A flag that is already set yields an empty list, and an empty callback is allowed.
    auto cut = StoreTotals::measure(
        home, [&](const std::string&) { if (++calls == 3) cancel.cancel(); }, &cancel);
    EXPECT_EQ(cut.size(), 3u);
    EXPECT_EQ(calls, 3);
    EXPECT_TRUE(StoreTotals::measure(home, {}, &cancel).empty());
}

TEST_F(StoreHome, AFolderThatCantBeOpened) {
    // A link where a folder is looked for is not walked through.
    makeFile(dir / "elsewhere" / "big", 100000);
    makeSymlink(dir / "elsewhere", home / "Library" / "Messages");
    // Index 1 is Messages. The link exists, so the answer is that the place couldn't be looked at,
    // not that it is absent.
    EXPECT_EQ(StoreTotals::total(StoreTotals::places()[1], home), couldntLook("messages"));

    ::chmod((home / ".Trash").c_str(), 0);
    ::chmod((home / "Library" / "Containers" / "com.apple.mail").c_str(), 0);
    fs::path noPictures = dir / "home2";
    makeFolder(noPictures / "Pictures");
    ::chmod((noPictures / "Pictures").c_str(), 0);
    // Mode 0 does not hold back root, so these checks go through runAsNobody. Each failed check
    // sets its own bit: a status of 5 would mean that the Trash (1) and the photos (4) checks
    // failed.
    const int status = runAsNobody([&] {
        auto totals = StoreTotals::measure(home);
        int failures = 0;
        if (totals[9] != couldntLook("trash")) failures |= 1;
        // One mail folder opens and the other does not, so the total must be present but marked
        // incomplete. A refusal in one part does not throw away what was read in the other.
        const auto* mail = std::get_if<StoreTotal::Bytes>(&totals[3].reading);
        if (!mail || mail->complete || !totals[3].text()->starts_with("at least ")) failures |= 2;
        if (StoreTotals::total(StoreTotals::places()[0], noPictures) != couldntLook("photos")) failures |= 4;
        // A home that does not exist counts as not here, unlike the closed Pictures folder just
        // above.
        if (StoreTotals::total(StoreTotals::places()[0], dir / "nohome") != notHere("photos")) failures |= 8;
        return failures;
    });
    ::chmod((home / ".Trash").c_str(), 0755);
    ::chmod((home / "Library" / "Containers" / "com.apple.mail").c_str(), 0755);
    ::chmod((noPictures / "Pictures").c_str(), 0755);
    EXPECT_EQ(status, 0);
}

TEST(PhoneBackupsTest, NewestFirstFoldersOnly) {
    TempDir dir("phones");
    const fs::path home = dir / "home";
    const fs::path backups = home / PhoneBackups::relativeFolder;
    EXPECT_EQ(PhoneBackups::list(home), PhoneBackups::Listing::none());
    makeFolder(backups);
    // An empty backup folder gives the same answer as a missing one.
    EXPECT_EQ(PhoneBackups::list(home), PhoneBackups::Listing::none());

    // The folder's time has to be set after the file is made, because creating an entry changes
    // the modification time of the folder that holds it.
    auto device = [&](const std::string& name, int64_t time) {
        makeFile(backups / name / "Manifest.db", 40000);
        setTimes(backups / name / "Manifest.db", time);
        setTimes(backups / name, time);
    };
    // Made in an order that matches neither time nor name. ccc is the newest, and aaa and bbb
    // share a time, so their ids decide between them.
    device("aaa", 1'700'000'000);
    device("ccc", 1'750'000'000);
    device("bbb", 1'700'000'000);
    // Neither a loose file nor a link to a real backup may show up as a device; following the link
    // would list ccc twice.
    makeFile(backups / "stray.plist", 10);
    makeSymlink(backups / "ccc", backups / "link");
    auto listing = PhoneBackups::list(home);
    ASSERT_EQ(listing.kind, PhoneBackups::Listing::Kind::listed);
    std::vector<std::string> order;
    for (const auto& backup : listing.backups) order.push_back(backup.id);
    EXPECT_EQ(order, (std::vector<std::string>{"ccc", "aaa", "bbb"}));
    const auto report = BulkWalk().run(backups / "ccc");
    EXPECT_EQ(listing.backups[0], (PhoneBackup{"ccc", report.newestChange, report.allocatedBytes, true, true}));
    EXPECT_FALSE(listing.backups[1].isNewest || listing.backups[2].isNewest);

    ::chmod(backups.c_str(), 0);
    // A folder that can't be opened must not pass for one without backups.
    const int status = runAsNobody([&] { return PhoneBackups::list(home) == PhoneBackups::Listing::couldntLook() ? 0 : 1; });
    ::chmod(backups.c_str(), 0755);
    EXPECT_EQ(status, 0);
}
