/*
 * Covers which folders need the user's permission, how that splits the roots for the background
 * agent, how outcomes are remembered, and how full disk access is detected. A run's roots and
 * refusals go into the store, which keeps the guarded folders that could be read and those
 * refused. Such a record is also what agentRoots takes to decide which guarded roots are usable.
 */
#include "core/foundation/folder_access.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace tesset;
using tesset::testing::TempDir;
using std::filesystem::path;

TEST(FolderAccess, GuardedPaths) {
    const path home = "/Users/ann";
    struct Row {
        const char* path;
        bool asks;
    };
    // Whole path components are compared with their letter case, so DocumentsOld and documents
    // don't match Documents. The ".." is resolved first, which takes Downloads/../Code out of
    // Downloads. Under /Volumes only something below it asks, not the folder itself.
    for (const Row& row : std::vector<Row>{
             {"/Users/ann/Documents/Code", true},
             {"/Users/ann/Documents", true},
             {"/Users/ann/Desktop/", true},
             {"/Users/ann/Downloads/../Code", false},
             {"/Users/ann/Code", false},
             {"/Users/ann/DocumentsOld", false},
             {"/Users/ann/documents", false},
             {"/Users/ann/Library/CloudStorage/Dropbox/x", true},
             {"/Users/ann/Library/Mobile Documents", true},
             {"/Volumes/External/Projects", true},
             {"/Volumes", false},
             {"/Volumes/", false},
         }) {
        EXPECT_EQ(FolderAccess::asksPermission(row.path, home), row.asks) << row.path;
    }
    // Judged where a link leads.
    TempDir dir;
    tesset::testing::makeFolder(dir / "home/Documents/Work");
    tesset::testing::makeSymlink(dir / "home/Documents/Work", dir / "home/Code");
    EXPECT_TRUE(FolderAccess::asksPermission(dir / "home/Code", dir / "home"));
}

TEST(FolderAccess, AgentRoots) {
    const path home = "/Users/ann";
    const std::vector<path> roots{"/Users/ann/Code", "/Users/ann/Documents/Work"};
    using Split = FolderAccess::AgentRoots;
    // The first list holds the roots the agent can use and the second the guarded ones held back.
    // An earlier allowed entry, or true as the last argument, moves Documents/Work to the first
    // list with the given order kept.
    EXPECT_EQ(FolderAccess::agentRoots(roots, home, {}, false),
              (Split{{"/Users/ann/Code"}, {"/Users/ann/Documents/Work"}}));
    EXPECT_EQ(FolderAccess::agentRoots(roots, home, {{"/Users/ann/Documents/Work"}, {}, std::nullopt}, false),
              (Split{roots, {}}));
    EXPECT_EQ(FolderAccess::agentRoots(roots, home, {}, true), (Split{roots, {}}));
}

TEST(FolderAccessStore, RecordsOnlyChanges) {
    TempDir dir;
    const path home = dir / "home";
    tesset::testing::makeFolder(home / "Documents/Work");
    tesset::testing::makeFolder(home / "Downloads");
    tesset::testing::makeFolder(home / "Code");
    // Neither support nor sub exists yet, so the first real record has to create both.
    const FolderAccessStore store{dir / "support/sub"};
    const Date first = IsoDate::fromUnix(1'700'000'000);

    // Nothing guarded was read and nothing refused: same as the missing file, nothing written.
    store.record({home / "Code", home / "Desktop"}, {}, home, first);
    // Code isn't guarded, and Desktop is guarded but doesn't exist, so neither counts as an
    // allowed folder.
    EXPECT_FALSE(std::filesystem::exists(store.file()));

    const std::vector<path> roots{home / "Downloads/", home / "Documents/Work", home / "Code", home / "Desktop"};
    store.record(roots, {home / "Downloads", dir / "elsewhere/"}, home, first);
    // Only Documents/Work is allowed: Downloads was refused, Code needs no permission and Desktop
    // is missing. Closing slashes are dropped, so "Downloads/" among the roots matches the refused
    // "Downloads". Refusals are sorted, and one outside the roots is kept as well.
    const FolderAccessRecord expected{{(home / "Documents/Work").string()},
                                      {(dir / "elsewhere").string(), (home / "Downloads").string()},
                                      first};
    EXPECT_EQ(store.load(), expected);
    const std::string bytes = tesset::testing::readText(store.file());
    EXPECT_EQ(bytes.find('\n'), std::string::npos);
    EXPECT_NE(bytes.find("\"checkedAt\":\"2023-11-14T22:13:20Z\""), std::string::npos);

    // The same outcome later keeps the stored date.
    store.record(roots, {home / "Downloads", dir / "elsewhere"}, home, first + std::chrono::hours(5));
    EXPECT_EQ(tesset::testing::readText(store.file()), bytes);
}

TEST(FolderAccessStore, LoadsLeniently) {
    TempDir dir;
    const FolderAccessStore store{dir.path()};
    EXPECT_EQ(store.load(), FolderAccessRecord{});
    struct Row {
        const char* json;
        FolderAccessRecord expected;
    };
    // A record is taken whole or not at all. A missing date and an unknown key are fine, but a
    // missing list, an entry that isn't text or an unreadable date gives the empty record, even
    // where "allowed" was good.
    for (const Row& row : std::vector<Row>{
             {R"({"allowed":["/a"],"refused":["/b"]})", {{"/a"}, {"/b"}, std::nullopt}},
             {R"({"allowed":[],"refused":[],"checkedAt":"2026-01-02T03:04:05Z","new":1})",
              {{}, {}, IsoDate::parse("2026-01-02T03:04:05Z")}},
             {R"({"allowed":["/a"]})", {}},
             {R"({"allowed":["/a"],"refused":[3]})", {}},
             {R"({"allowed":["/a"],"refused":[],"checkedAt":"yesterday"})", {}},
             {"[]", {}},
             {"{", {}},
         }) {
        tesset::testing::writeText(store.file(), row.json);
        EXPECT_EQ(store.load(), row.expected) << row.json;
    }
}

TEST(FullDiskAccess, ProbesTheTrash) {
    TempDir dir;
    const path home = dir / "home";
    tesset::testing::makeFolder(home);
    // Without a Trash folder there is nothing to probe, so the answer is unknown and not a
    // refusal.
    EXPECT_EQ(FullDiskAccess::isGranted(home), std::nullopt);
    tesset::testing::makeFolder(home / ".Trash");
    EXPECT_EQ(FullDiskAccess::isGranted(home), true);
    ::chmod((home / ".Trash").c_str(), 0);
    // The three answers are packed into an int to be handed back: 1 granted, 2 refused, 3 unknown.
    const int answer = tesset::testing::runAsNobody([&] {
        auto granted = FullDiskAccess::isGranted(home);
        return granted ? (*granted ? 1 : 2) : 3;
    });
    EXPECT_EQ(answer, 2);
    EXPECT_EQ(FullDiskAccess::settingsURL,
              "x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles");
}
