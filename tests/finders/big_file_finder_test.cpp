/*
 * Checks the search for big files left alone and the cleanup item made from such a file. The first
 * test builds files with set sizes and dates, supplies last-opened dates through a callback and
 * compares the sorted result with a table. The second fills in a big file by hand and reads the
 * texts and safeguards of the item made from it. Both pass the present in as a value, so the
 * outcome doesn't depend on the day they run.
 */
#include "core/finders/big_file_finder.h"
#include "core/finders/declutter.h"
#include "core/foundation/calendar.h"
#include "core/foundation/protection_policy.h"
#include "tests/finders/home_policy.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <map>

using namespace tesset;
using tesset::testing::TempDir;
namespace tt = tesset::testing;
namespace fs = std::filesystem;

namespace {

// Arrival is the status-change time, which can't be set back: the test's present lies ahead.
const Date arrival = IsoDate::now();
// With the present 400 days ahead, a file made now counts as having arrived about 400 days ago.
// Changes dated 1 to 90 days before that present are then later than the arrival and decide the
// result.
const Date now = arrival + std::chrono::days(400);
const int64_t day = 86400;

// Ages in the table count back from the pretended present, not from the clock.
int64_t secondsBefore(int64_t seconds) { return IsoDate::toUnix(now) - seconds; }

}  // namespace

TEST(BigFileFinder, ListsFilesLeftAloneBeforeTheCutoff) {
    TempDir home("home");
    const fs::path stuff = home / "Stuff";
    // Each row changes one thing near a limit. The size limit includes its own value: 1000 bytes
    // pass and 999 don't. The cutoff doesn't: idle for exactly 30 days is too recent, one second
    // more is enough. The disk image is left out for its type, since a zip of equal size and age
    // is listed.
    struct Case {
        const char* name;
        int64_t bytes;
        int64_t modifiedAgo;
        std::optional<int64_t> openedAgo;
        bool listed;
    } cases[] = {
        // A known last-opened date wins over a recent change.
        {"opened.bin", 5000, 1 * day, 40 * day, true},
        {"opened-lately.bin", 5000, 90 * day, 3 * day, false},
        // Arrived 400 days ago, changed 2 days ago: the later date counts.
        {"changed.bin", 5000, 2 * day, std::nullopt, false},
        {"at-cutoff.bin", 5000, 30 * day, std::nullopt, false},
        {"before-cutoff.bin", 4000, 30 * day + 1, std::nullopt, true},
        {"exact-minimum.bin", 1000, 90 * day, std::nullopt, true},
        {"below-minimum.bin", 999, 90 * day, std::nullopt, false},
        {"huge.dmg", 9000, 90 * day, std::nullopt, false},
        {"huge.zip", 9000, 90 * day, std::nullopt, true},
        {"Inner/twin.bin", 4000, 90 * day, std::nullopt, true},
    };
    // Holds only the files with a known opening date; for the others the callback answers with
    // nothing, and the finder falls back on the file's own dates.
    std::map<std::string, Date> opened;
    for (const auto& c : cases) {
        tt::makeFile(stuff / c.name, c.bytes);
        // Comes after the file is made, because writing it would set the modification time again.
        tt::setTimes(stuff / c.name, secondsBefore(c.modifiedAgo));
        if (c.openedAgo) opened[(stuff / c.name).string()] = IsoDate::fromUnix(secondsBefore(*c.openedAgo));
    }
    std::vector<std::string> asked;
    // Takes the smallest size in bytes, the idle days and the source of opening dates. The
    // callback also notes who was asked about, which the last checks rely on.
    const BigFileFinder finder(1000, 30, [&](const fs::path& url) -> std::optional<Date> {
        asked.push_back(url.filename().string());
        auto found = opened.find(url.string());
        if (found == opened.end()) return std::nullopt;
        return found->second;
    });
    // The inner root is reached twice; each file is listed once.
    const auto found = finder.find({stuff, stuff / "Inner"}, tt::homePolicy(home.path()), now);
    std::vector<std::string> names;
    for (const auto& f : found) names.push_back(fs::relative(f.url, stuff).string());
    // Largest first; equal sizes in walk order ("Inner" sorts before "b" by bytes).
    EXPECT_EQ(names, (std::vector<std::string>{"huge.zip", "opened.bin", "Inner/twin.bin", "before-cutoff.bin",
                                               "exact-minimum.bin"}));
    // The file was changed 1 day ago and opened 40 days ago, and the opening date is the one
    // reported.
    EXPECT_EQ(found[1].idleSince, opened.at((stuff / "opened.bin").string()));
    EXPECT_EQ(found[1].lastOpened, found[1].idleSince);
    // Never opened, so its modification time, the later of change and arrival, is the idle date.
    EXPECT_EQ(IsoDate::toUnix(found[3].idleSince), secondsBefore(30 * day + 1));
    // The date source is asked only for files that passed the other tests.
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "huge.dmg"), 0);
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "below-minimum.bin"), 0);
}

TEST(BigFileFinder, ItemSaysWhenTheFileArrivedOrWasOpened) {
    TempDir home("home");
    const fs::path file = home / "Stuff/movie.mov";
    tt::makeFile(file, 3000);
    const ProtectionPolicy policy = tt::homePolicy(home.path());
    const Calendar utc = Calendar::utc();
    const Date at = utc.date(2030, 5, 10, 12);
    // No opening date, and idle since 1 May 2028: two years and nine days before the moment asked
    // about, told as "2 years ago".
    BigFile big{file, *FileFacts::of(file), std::nullopt, utc.date(2028, 5, 1)};

    const CleanupItem item = Declutter::item(big, policy, at);
    EXPECT_EQ(item.id, "files.big:" + file.string());
    EXPECT_EQ(item.ruleID, "files.big");
    EXPECT_EQ(item.title, "movie.mov");
    EXPECT_EQ(item.location, "~/Stuff/movie.mov");
    EXPECT_EQ(item.url, file);
    EXPECT_EQ(item.ecosystem, Ecosystem::files);
    EXPECT_EQ(item.tier, Tier::decision);
    EXPECT_EQ(item.action, CleanupAction::moveToTrash());
    EXPECT_EQ(item.whatYouLose, "A big file that arrived 2 years ago and hasn't been opened since.");
    EXPECT_EQ(item.howItComesBack,
              "Put it back from the Trash. Mivane can't tell whether you have another copy, so check first.");
    EXPECT_TRUE(item.notes.empty());
    EXPECT_EQ(item.comeback, Comeback::gone);
    // An assertion, because the next line reads through the optional.
    ASSERT_TRUE(item.size);
    EXPECT_EQ(item.size->fileCount, 1);
    ASSERT_TRUE(item.fingerprint);
    // Ties the item to this very file on disk, not just to its path.
    EXPECT_EQ(item.fingerprint->inode, big.facts.inode);
    ASSERT_TRUE(item.personalFile);
    EXPECT_EQ(item.personalFile->size, 3000);
    EXPECT_EQ(item.personalFile->modified, big.facts.modified);
    // No other copy is known, so none is named as the one to keep, and the item doesn't start out
    // picked.
    EXPECT_FALSE(item.personalFile->keeper);
    EXPECT_FALSE(item.pickedByYou);

    // 27 hours before the moment asked about, but on the previous calendar day, hence "yesterday".
    // Once an opening date is known, the sentence speaks of that and no longer of the arrival.
    big.lastOpened = utc.date(2030, 5, 9, 9);
    big.idleSince = *big.lastOpened;
    EXPECT_EQ(Declutter::item(big, policy, at).whatYouLose, "A big file you last opened yesterday.");
}
