/*
 * Follows a local iCloud copy through three stages: the signals read from a file and the reason
 * they give to keep it, the search that lists what may go, and the removal that checks again
 * before acting. The `safe` helper builds signals that give no reason to keep, and the tests spoil
 * one or two of them at a time. The finder and the evictor take their signal reader as a callable,
 * so the tests can feed them iCloud state this system doesn't have. The search runs over real temp
 * files for their disk sizes, while the removal works on a map in memory.
 */
#include "core/finders/icloud_copies.h"
#include "core/foundation/no_cloud_downloads.h"
#include "core/records/action_log.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/xattr.h>

#include <map>
#include <mutex>
#include <stdexcept>

using namespace tesset;
using tesset::testing::TempDir;
namespace tt = tesset::testing;
namespace fs = std::filesystem;

namespace {

// Everything iCloud could say to let a file go.
ICloudSignals safe(int64_t allocated = 60'000'000) {
    // Pinning, the dataless mark and the link count keep their defaults, and the "safe" row of the
    // table below shows that those give no reason to keep.
    ICloudSignals s;
    s.isRegularFile = true;
    s.isUbiquitous = true;
    s.isCurrent = true;
    s.isUploaded = true;
    s.isUploading = false;
    s.hasConflicts = false;
    s.isShared = false;
    s.isExcludedFromSync = false;
    s.size = allocated;
    s.allocated = allocated;
    return s;
}

void pin(const fs::path& path) {
    // Linux takes ordinary users' attributes under the "user." prefix. A failed ASSERT leaves this
    // helper alone, and the calling test carries on.
    ASSERT_EQ(::lsetxattr(path.c_str(), "user.com.apple.fileprovider.pinned#PX", "1", 1, 0), 0) << path;
}

}  // namespace

TEST(ICloudSignals, ReasonsToKeepInOrder) {
    struct Case {
        std::string label;
        std::function<void(ICloudSignals&)> change;
        std::string name;
        std::optional<std::string> reason;
    };
    // Rows that spoil two signals fix the precedence: "not regular" wins over pinned, and pinned
    // wins over dataless. An unset value counts against letting go for iCloud membership,
    // uploading, currency and sharing, but not for sync exclusion. The two .key rows mark an
    // inclusive limit: 65,536 bytes is held back as a possible key, 65,537 is not.
    const Case cases[] = {
        {"safe", [](auto&) {}, "film.mov", std::nullopt},
        {"not regular", [](auto& s) { s.isRegularFile = false; s.isPinned = true; }, "x", "Not a plain file"},
        {"pinned", [](auto& s) { s.isPinned = true; s.isDataless = true; }, "x", "You chose to keep it downloaded"},
        {"dataless", [](auto& s) { s.isDataless = true; }, "x", "Already only in iCloud"},
        {"nothing allocated", [](auto& s) { s.allocated = 0; }, "x", "Already only in iCloud"},
        {"key name", [](auto&) {}, "id_rsa", "Named like a key"},
        {"small .key", [](auto& s) { s.size = 65'536; }, "Talk.key", "Named like a key"},
        {"large .key", [](auto& s) { s.size = 65'537; }, "Talk.key", std::nullopt},
        {"not ubiquitous", [](auto& s) { s.isUbiquitous.reset(); }, "x", "macOS doesn't say it's in iCloud"},
        {"excluded", [](auto& s) { s.isExcludedFromSync = true; }, "x", "Not synced"},
        {"exclusion unknown", [](auto& s) { s.isExcludedFromSync.reset(); }, "x", std::nullopt},
        {"upload unknown", [](auto& s) { s.isUploading.reset(); }, "x", "Not confirmed as uploaded"},
        {"not uploaded", [](auto& s) { s.isUploaded = false; }, "x", "Not confirmed as uploaded"},
        {"status unknown", [](auto& s) { s.isCurrent.reset(); }, "x", "macOS doesn't say this is the latest version"},
        {"conflict", [](auto& s) { s.hasConflicts = true; }, "x", "It has a conflict to resolve, or macOS doesn't say"},
        {"shared unknown", [](auto& s) { s.isShared.reset(); }, "x", "Shared with others, or macOS doesn't say"},
        {"two names", [](auto& s) { s.linkCount = 2; }, "x", "It has another name on this disk"},
    };
    for (const auto& c : cases) {
        // Fresh signals for each row, so one row's change can't leak into the next.
        ICloudSignals s = safe();
        c.change(s);
        EXPECT_EQ(s.reasonToKeep(c.name), c.reason) << c.label;
    }
}

TEST(ICloudSignals, ReadsTheFileAndThePinUpToMobileDocuments) {
    TempDir home("home");
    const fs::path drive = home / ICloudCopies::relativeFolder;
    tt::makeFile(drive / "a/film.mov", 1000);
    tt::makeHardLink(drive / "a/film.mov", drive / "a/film-too.mov");
    ICloudSignals read = ICloudSignals::of(drive / "a/film.mov");
    EXPECT_TRUE(read.isRegularFile);
    EXPECT_EQ(read.linkCount, 2);
    EXPECT_EQ(read.size, 1000);
    EXPECT_FALSE(read.isUbiquitous);  // this system keeps no iCloud values
    EXPECT_FALSE(read.isPinned);
    // The file also has two names, yet the missing iCloud value is what gets reported, because
    // that check comes before the link count.
    EXPECT_EQ(read.reasonToKeep("film.mov"), "macOS doesn't say it's in iCloud");
    // A path that can't be read gives default signals instead of throwing.
    EXPECT_EQ(ICloudSignals::of(drive / "missing"), ICloudSignals());

    // A mark above "Mobile Documents" is not looked at; one on a folder below it is.
    pin(home / "Library");
    EXPECT_FALSE(ICloudSignals::hasPin(drive / "a/film.mov"));
    pin(drive / "a");
    EXPECT_TRUE(ICloudSignals::hasPin(drive / "a/film.mov"));
    EXPECT_TRUE(ICloudSignals::of(drive / "a/film.mov").isPinned);
    // The parent of "/" is "/" itself, so a climb that never meets the stopping folder still has
    // to end.
    EXPECT_FALSE(ICloudSignals::hasPin("/"));
}

TEST(ICloudCopyFinder, ListsWhatMayGoAndCountsWhatStays) {
    TempDir home("home");
    ICloudCopyFinder none;
    // The drive folder doesn't exist yet, which gives an empty report marked as missing its
    // folder.
    EXPECT_EQ(none.find(home.path()), (ICloudCopyReport{{}, {}, 0, true}));
    const fs::path drive = home / ICloudCopies::relativeFolder;
    tt::makeFile(drive / "big.mov", 3000);
    tt::makeFile(drive / "sub/bigger.mov", 9000);
    tt::makeFile(drive / "sub/shared.mov", 5000);
    tt::makeFile(drive / "tiny.txt", 10);
    tt::makeFile(drive / ".hidden.mov", 9000);
    tt::makeFile(drive / "Deck.key/Data/big", 9000);
    // A plain file passed as the folder to search is reported as a missing folder too.
    EXPECT_TRUE(none.find(home.path(), drive / "big.mov").folderMissing);

    std::mutex lock;
    std::vector<std::string> asked;
    bool downloadsOff = true;
    ICloudCopyFinder finder{1, [&](const fs::path& url) {
                                std::lock_guard guard(lock);
                                asked.push_back(url.filename().string());
                                // Once false this stays false, so a single call made with
                                // downloads allowed shows up after the search.
                                downloadsOff = downloadsOff && NoCloudDownloads::isOff();
                                // The disk size comes from the real file and the rest from `safe`,
                                // since a temp file carries no iCloud values to read.
                                ICloudSignals s = safe(ICloudSignals::of(url).allocated);
                                if (url.filename() == "shared.mov") s.isShared = true;
                                return s;
                            }};
    // Sizes on disk decide; the tiny file is below any block-size floor we set.
    finder.minimumBytes = 8192;
    const ICloudCopyReport report = finder.find(home.path());
    EXPECT_TRUE(downloadsOff);
    EXPECT_FALSE(report.folderMissing);
    // These are big.mov, tiny.txt and the two files in sub. The hidden file and the contents of
    // Deck.key are left out, though both are large enough.
    EXPECT_EQ(report.filesLookedAt, 4);
    ASSERT_EQ(report.copies.size(), 1u);
    EXPECT_EQ(report.copies[0].url, drive / "sub/bigger.mov");
    EXPECT_EQ(report.kept, (std::map<std::string, int>{{"Shared with others, or macOS doesn't say", 1}}));
    // Signals are read after the size check, so the small files never reach the reader.
    EXPECT_EQ(asked, (std::vector<std::string>{"bigger.mov", "shared.mov"}));

    CancelFlag cancel;
    cancel.cancel();
    const ICloudCopyReport stopped = finder.find(home.path(), std::nullopt, &cancel);
    // A search cancelled before it starts has looked at nothing, but the folder exists and so
    // isn't reported missing.
    EXPECT_EQ(stopped, (ICloudCopyReport{{}, {}, 0, false}));
}

TEST(ICloudEvictor, RemovesOnlyWhatIsStillSafeAndLogsOnce) {
    TempDir support("support");
    const ActionLog log(support.path());
    // Both callables below share this map: the remover edits an entry and the next read shows it.
    // That second read is how the run tells a removal that worked from one that did nothing, as
    // with stays.mov.
    std::map<std::string, ICloudSignals> state{
        {"/d/ok.mov", safe(1000)}, {"/d/dataless.mov", safe(2000)}, {"/d/throws.mov", safe(10)},
        {"/d/stays.mov", safe(10)}, {"/d/changed.mov", safe(10)}};
    std::mutex lock;
    ICloudEvictor evictor{[&](const fs::path& url) {
                              std::lock_guard guard(lock);
                              ICloudSignals s = state.at(url.string());
                              if (url == "/d/changed.mov") s.isUploading = true;  // changed since the search
                              return s;
                          },
                          [&](const fs::path& url) {
                              EXPECT_TRUE(NoCloudDownloads::isOff());
                              std::lock_guard guard(lock);
                              if (url == "/d/throws.mov") throw std::runtime_error("The file is busy.");
                              if (url == "/d/ok.mov") state[url.string()].allocated = 0;
                              if (url == "/d/dataless.mov") state[url.string()].isDataless = true;
                          }};
    std::vector<ICloudCopy> copies;
    for (std::string name : {"ok", "dataless", "throws", "stays", "changed"}) copies.push_back({"/d/" + name + ".mov", 1});
    const ICloudRemoval removal = evictor.run(copies, &log);
    EXPECT_EQ(removal.removed.size(), 2u);
    // ok.mov falls from 1,000 allocated bytes to 0. dataless.mov counts as removed, but its 2,000
    // allocated bytes stay as they were, so it adds nothing. The size of 1 listed in the copies
    // isn't used.
    EXPECT_EQ(removal.freedBytes, 1000);
    EXPECT_EQ(removal.kept, (std::map<std::string, std::string>{{"/d/changed.mov", "Not confirmed as uploaded"},
                                                                {"/d/stays.mov", "macOS kept it on this Mac."},
                                                                {"/d/throws.mov", "The file is busy."}}));
    EXPECT_EQ(removal.sentence(),
              "Freed 1 KB on this Mac. These 2 files are still in iCloud and download again when opened. 3 stayed, "
              "as macOS no longer said they were safe.");
    const auto entries = log.entries();
    // Five copies went in and one entry came out, covering the two that were removed.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].kind, LogEntry::Kind::removedLocalCopies);
    // Searching backwards from position 0 can match at the start alone, so this is a prefix test.
    EXPECT_EQ(entries[0].runID.rfind("icloud-", 0), 0u);
    EXPECT_EQ(entries[0].title, "Removed the local copies of 2 iCloud files");
    EXPECT_EQ(entries[0].bytes, 1000);
    EXPECT_EQ(entries[0].message, "Still in iCloud.");

    // Nothing removed: no line.
    const ICloudRemoval nothing = evictor.run({{"/d/throws.mov", 1}}, &log);
    EXPECT_EQ(nothing.sentence(), "No local copies were removed. 1 stayed, as macOS no longer said it was safe.");
    EXPECT_EQ(log.entries().size(), 1u);
    EXPECT_EQ((ICloudRemoval{{{"/x", 1}}, {}, 0}.sentence()),
              "Freed 0 KB on this Mac. This file is still in iCloud and download again when opened.");
}
