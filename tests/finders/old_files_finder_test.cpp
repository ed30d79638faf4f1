/*
 * Tests the search for files and apps that haven't been used for long: which folders each scope
 * walks, how progress and cancelling behave, how apps are measured, and where opening dates come
 * from. The `finder` helper sets up a search on a temp home, and a scan walks the given places
 * before it asks for opening dates. Those dates come from a callable the test passes in, while the
 * code that turns index records into dates is tested on its own with a fake index.
 */
#include "core/finders/old_files_finder.h"
#include "core/foundation/cancel_flag.h"
#include "core/foundation/size_cache.h"
#include "tests/finders/fake_spotlight.h"
#include "tests/finders/home_policy.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <mutex>

using namespace tesset;
using tesset::testing::TempDir;
namespace tt = tesset::testing;
namespace fs = std::filesystem;

namespace {

std::set<std::string> folderNames(const AgeIndex& index) {
    std::set<std::string> names;
    for (const auto& f : index.folders) names.insert(f.name);
    return names;
}

OldFilesFinder finder(const fs::path& home, OldFilesScope scope, std::vector<fs::path> places,
                      std::vector<fs::path> apps = {}, OldFilesFinder::OpenedDates dates = nullptr,
                      std::set<std::string> running = {}) {
    return OldFilesFinder(home, scope, tt::homePolicy(home), home / "Shared", std::nullopt, apps, places,
                          std::move(dates), std::move(running));
}

}  // namespace

TEST(OldFilesFinder, WhatEachScopeWalks) {
    TempDir dir("oldfinder");
    const fs::path home = dir / "home";
    for (const char* folder : {".tool/cache", "Library/Foo", "Library/com.apple.x/y", "Library/Application Support/com.apple.z",
                               "Library/Application Support/Tool", "Library/Containers/app", "Stuff/Deep", ".ssh/keys"})
        tt::makeFolder(home / folder);
    tt::makeFile(home / "Stuff/Deep/big.bin", 1500000);

    const auto yours = finder(home, OldFilesScope::yourFiles, {home, dir / "missing"}).scan();
    // The missing place is dropped without failing the scan.
    EXPECT_EQ(yours.roots.size(), 1u);
    const auto own = folderNames(yours);
    // This scope leaves out hidden folders and the whole Library.
    for (const char* absent : {".tool", "Library", ".ssh"}) EXPECT_FALSE(own.count(absent)) << absent;
    EXPECT_TRUE(own.count("Deep"));
    EXPECT_FALSE(yours.spotlightAnswered);
    EXPECT_TRUE(yours.apps.empty());
    EXPECT_EQ(yours.folders[0].flags & 0x20, 0x20);
    EXPECT_GE(yours.folders[0].bytes, 1500000);  // rolled up

    const auto wide = finder(home, OldFilesScope::everywhere, {home}).scan();
    const auto all = folderNames(wide);
    for (const char* present : {".tool", "Library", "Foo", "Tool"}) EXPECT_TRUE(all.count(present)) << present;
    // The wide scope enters hidden folders and the Library, but still passes over com.apple names
    // at both levels, Containers and .ssh.
    for (const char* absent : {"com.apple.x", "com.apple.z", "Containers", ".ssh"}) EXPECT_FALSE(all.count(absent)) << absent;
}

TEST(OldFilesFinder, ProgressCancelAndOpeningDates) {
    // Thousands of folders: on a memory file system when there is one, where they come and go fast.
    const fs::path base = ::access("/dev/shm", W_OK) == 0 ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string pattern = (base / "tesset-oldfinder-XXXXXX").string();
    // mkdtemp writes the final name into `pattern`, so `home` can be set only after it.
    ASSERT_TRUE(::mkdtemp(pattern.data()));
    const fs::path home = pattern;
    // A shared_ptr runs its deleter even when it holds null, so the tree is removed on leaving the
    // test, including an early return from a failed ASSERT. `home` is declared first and so
    // outlives the reference to it.
    const std::shared_ptr<void> cleanUp(nullptr, [&](void*) { tt::removeTree(home); });
    // Enough folders for the walk to pass 2,000 once, which gives the single count among the
    // messages expected below.
    for (int i = 0; i < 2001; ++i) tt::makeFolder(home / "many" / std::to_string(i));
    tt::makeFile(home / "many/7/clip.bin", 1200000);

    std::mutex lock;
    std::vector<std::string> messages;
    std::vector<fs::path> asked;
    const auto scan = finder(home, OldFilesScope::yourFiles, {home / "many"}, {},
                             [&](const std::vector<fs::path>& folders) -> std::optional<std::map<std::string, double>> {
                                 asked = folders;
                                 return std::map<std::string, double>{{(home / "many/7/clip.bin").string(), 4e9}};
                             })
                          .scan(nullptr, [&](const std::string& text) {
                              std::lock_guard guard(lock);
                              messages.push_back(text);
                          });
    EXPECT_EQ(messages, (std::vector<std::string>{"Looking through your folders", "Looked through 2,000 folders",
                                                  "Asking Spotlight when things were last opened"}));
    // Dates are asked for by the root of the walk, not for the thousands of folders under it.
    EXPECT_EQ(asked, std::vector<fs::path>{home / "many"});
    EXPECT_TRUE(scan.spotlightAnswered);
    ASSERT_EQ(scan.files.size(), 1u);
    EXPECT_EQ(scan.files[0].opened, 4e9);

    CancelFlag cancel;
    cancel.cancel();
    const auto stopped = finder(home, OldFilesScope::everywhere, {home / "many"}).scan(&cancel);
    EXPECT_TRUE(stopped.stopped);
    EXPECT_TRUE(stopped.apps.empty());
    // After a cancel before the start, the root is the one folder in the index.
    EXPECT_EQ(stopped.folderCount(), 1);

    // A root on another device than the home folder: its system folders at the top are left out.
    TempDir other("oldfinder");
    tt::makeFolder(home / ".Spotlight-V100");
    tt::makeFolder(other / "Shared/.Spotlight-V100");
    tt::makeFolder(other / "home");
    // Here `other` supplies the home folder, so the tree used above plays the foreign drive and
    // "Shared" sits on the home's own device.
    const FolderSkip skip = finder(other / "home", OldFilesScope::everywhere, {home, other / "Shared"}).skipping();
    EXPECT_TRUE(skip.skips(SizeCache::canonicalPath(home / ".Spotlight-V100")));
    EXPECT_FALSE(skip.skips(SizeCache::canonicalPath(other / "Shared/.Spotlight-V100")));
}

TEST(OldFilesFinder, MeasuresAppsOnceUnlessRunning) {
    TempDir dir("oldapps");
    const fs::path home = dir / "home", apps = dir / "Applications";
    tt::makeFile(apps / "Editor.app/Contents/MacOS/editor", 5000);
    tt::makeFile(apps / "Utilities/Terminal.app/Contents/MacOS/term", 3000);
    tt::makeFile(apps / "Running.app/Contents/MacOS/run", 100);
    tt::makeFile(apps / "notes.txt", 10);
    tt::makeFolder(home);
    // The apps folder is given twice and one place doesn't exist; neither may cause a duplicate or
    // a failure. Running apps are passed as policy keys, not plain paths.
    auto search = finder(home, OldFilesScope::everywhere, {home}, {apps, apps, dir / "nowhere"}, nullptr,
                         {ProtectionPolicy::key(apps / "Running.app")});
    const auto found = search.apps({{(apps / "Editor.app").string(), 1.0e9}, {(apps / "notes.txt").string(), 5}}, nullptr);
    // Editor and Terminal remain, the latter found one folder down. The running app is left out,
    // and notes.txt is no app even though a date is given for it.
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].url, apps / "Editor.app");
    EXPECT_EQ(found[0].opened, 1.0e9);
    EXPECT_GT(found[0].used, 1.0e9);  // the added date is newer here
    EXPECT_GE(found[0].bytes, 5000);
    EXPECT_EQ(found[0].files, 1);
    EXPECT_EQ(found[1].url, apps / "Utilities/Terminal.app");
    // No date was passed for Terminal, so it carries the noDate mark.
    EXPECT_EQ(found[1].opened, AgeIndex::noDate);

    // The metadata source's dates: a "use" within a minute of the file's creation was its arrival.
    tt::FakeSpotlight spotlight;
    const auto created = IsoDate::fromUnix(1700000000);
    spotlight.records = std::vector<platform::MetadataRecord>{
        {"/u/a.app", created + std::chrono::seconds(30), created},
        {"/u/b.app", created + std::chrono::seconds(60), created},
        {"/u/c.txt", created, std::nullopt},
    };
    // a.app was used 30 seconds after it was created and drops out. b.app is at exactly 60 seconds
    // and stays, at 1700000000 + 60. c.txt has no creation date to compare with, so its use is
    // kept.
    EXPECT_EQ(SpotlightOpened::dates({"/u"}, spotlight),
              (std::map<std::string, double>{{"/u/b.app", 1700000060}, {"/u/c.txt", 1700000000}}));
    // The fake returns its records whatever folders it is asked about, so the empty map shows that
    // an empty folder list yields no dates by itself.
    EXPECT_EQ(SpotlightOpened::dates({}, spotlight), (std::map<std::string, double>{}));
    // Without an index to answer, the result is nullopt, not an empty map, so a caller can tell
    // "no answer" from "nothing opened".
    EXPECT_EQ(SpotlightOpened::dates({"/u"}), std::nullopt);
}

TEST(OldFilesFinder, KindOfARoot) {
    TempDir dir("kinds");
    tt::makeFolder(dir / "home/Documents");
    tt::makeFolder(dir / "Shared");
    const fs::path home = dir / "home";
    // Appending an empty part adds a trailing slash, and the path must still be recognised as the
    // home folder.
    EXPECT_EQ(OldFilesFinder::kind(home / "", home), AgeIndex::RootKind::home);
    EXPECT_EQ(OldFilesFinder::kind(home / "Documents", home), AgeIndex::RootKind::folder);
    EXPECT_EQ(OldFilesFinder::kind(dir / "Shared", home), AgeIndex::RootKind::shared);
    // /proc is a mount of its own, so its device differs from the home folder's.
    EXPECT_EQ(OldFilesFinder::kind("/proc", home), AgeIndex::RootKind::drive);
    // Neither path exists, so there are no devices to tell apart, and the answer falls back to
    // shared.
    EXPECT_EQ(OldFilesFinder::kind(dir / "missing", dir / "missing-home"), AgeIndex::RootKind::shared);
}
