/*
 * Tests the search for installers from its parts to the whole: kind names, the app named at the
 * top of a zip, the verdict on one file, the last-opened date, and finally a walk over a folder
 * tree. Real archives built with the zip tool cover the listing, a fake runner covers a listing
 * that fails, and a fake index supplies prepared dates. File ages are counted back from one fixed
 * `now`, which is also handed to the calls that judge age, so results don't depend on the day of
 * the run.
 */
#include "core/finders/installer_finder.h"
#include "core/foundation/calendar.h"
#include "core/foundation/process_runner.h"
#include "tests/finders/fake_spotlight.h"
#include "tests/finders/home_policy.h"
#include "tests/support/fake_runner.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

using namespace tesset;
using tesset::testing::FakeRunner;
using tesset::testing::TempDir;
namespace tt = tesset::testing;
namespace fs = std::filesystem;

namespace {

const Date now = Calendar::utc().date(2031, 6, 1);

int64_t unixNow() { return IsoDate::toUnix(now); }

// A stored (uncompressed) zip of `entries`, padded with a "pad" entry to exactly `bytes` bytes.
void makeZip(const fs::path& zip, const std::vector<std::string>& entries, int64_t bytes) {
    const fs::path staging = zip.parent_path() / ("staging-" + zip.filename().string());
    for (const auto& entry : entries) tt::makeFile(staging / entry, 10);
    const ProcessRunner runner;
    auto build = [&](int64_t pad) {
        // The zip tool adds to an archive that is already there, so the first build has to go
        // before the second.
        fs::remove(zip);
        tt::makeFile(staging / "pad", pad);
        // Storing without compression makes the archive grow byte for byte with the pad, which the
        // size sum below relies on. The tool runs inside the staging folder, so entry names are
        // relative to it.
        std::vector<std::string> arguments{"-0", "-q", "-X", zip.string()};
        arguments.insert(arguments.end(), entries.begin(), entries.end());
        arguments.push_back("pad");
        ASSERT_TRUE(runner.run("/usr/bin/zip", arguments, staging, {}, 60).succeeded());
    };
    build(1000);
    // The first build shows the overhead. If it came to 1,400 bytes and 1,000,000 were wanted, the
    // pad becomes 1,000 + 1,000,000 - 1,400 = 999,600, and 400 bytes of overhead bring the total
    // to 1,000,000.
    build(1000 + bytes - static_cast<int64_t>(fs::file_size(zip)));
    ASSERT_EQ(static_cast<int64_t>(fs::file_size(zip)), bytes);
    // The last test builds its zip inside the folder it searches, so staging files left behind
    // would be walked as well.
    tt::removeTree(staging);
}

InstalledApp app(std::string name, std::optional<std::string> version, std::string identifier = "") {
    InstalledApp made;
    made.name = std::move(name);
    made.version = std::move(version);
    // An empty identifier leaves the field unset instead of storing an empty string.
    if (!identifier.empty()) made.bundleIdentifier = identifier;
    made.url = "/Applications/" + made.name + ".app";
    return made;
}

}  // namespace

TEST(InstallerFinder, KindsAndTheirTexts) {
    EXPECT_EQ(title(InstallerKind::xip), "Xcode archive");
    EXPECT_EQ(toString(InstallerKind::unfinishedDownload), "unfinishedDownload");
    EXPECT_EQ(parseInstallerKind("zippedApp"), InstallerKind::zippedApp);
    // Parsing is case-sensitive.
    EXPECT_EQ(parseInstallerKind("ZippedApp"), std::nullopt);
    EXPECT_EQ(InstallerFinder::extensions().size(), 9u);
    // A zip isn't recognised by extension here, yet the last test gets file.ZIP back as a zipped
    // app, so zips come in by another route.
    EXPECT_EQ(InstallerFinder::extensions().count("zip"), 0u);
}

TEST(InstallerFinder, NamesTheAppAtTheTopOfARealZip) {
    TempDir dir("zips");
    // The first two rows have the same entries and differ by one byte: 999,999 is too small to be
    // looked into, 1,000,000 is enough. The others show that the __MACOSX folder is passed over,
    // that an app one folder down doesn't count, and that an app must have something inside it.
    struct Case {
        const char* name;
        std::vector<std::string> entries;
        int64_t bytes;
        std::optional<std::string> app;
    } cases[] = {
        {"small.zip", {"App.app/Contents/Info.plist"}, 999999, std::nullopt},
        {"big.zip", {"App.app/Contents/Info.plist"}, 1000000, "App"},
        {"macosx.zip", {"__MACOSX/Mac.app/x", "Mac.app/Contents/Info.plist"}, 1000000, "Mac"},
        {"nested.zip", {"Folder/App.app/x"}, 1000000, std::nullopt},
        // A plain file named like an app, with nothing inside it.
        {"bare.zip", {"App.app"}, 1000000, std::nullopt},
    };
    // With the real runner, this test needs the zip and zipinfo tools in /usr/bin.
    const InstallerFinder finder({}, std::make_shared<ProcessRunner>());
    for (const auto& c : cases) {
        makeZip(dir / c.name, c.entries, c.bytes);
        EXPECT_EQ(finder.zippedAppName(dir / c.name), c.app) << c.name;
    }
}

TEST(InstallerFinder, ZipListingFailuresNameNothing) {
    TempDir dir("zips");
    // This is the smallest size that gets listed, so the fake runner is reached. The names come
    // from its answer, not from this file.
    tt::makeFile(dir / "a.zip", 1000000);
    const std::string path = (dir / "a.zip").string();
    for (const ProcessResult& answer : {FakeRunner::timedOut(), FakeRunner::failed(9, "bad zipfile"),
                                        FakeRunner::launchFailure()}) {
        auto runner = std::make_shared<FakeRunner>();
        runner->answer("/usr/bin/zipinfo", {"-1", path}, answer);
        EXPECT_EQ(InstallerFinder({}, runner).zippedAppName(dir / "a.zip"), std::nullopt);
        // One call per lookup: a timeout, an error exit and a failed launch are not tried again.
        ASSERT_EQ(runner->calls().size(), 1u);
        EXPECT_EQ(runner->calls()[0].timeout, 15);
    }
    auto runner = std::make_shared<FakeRunner>();
    runner->answer("/usr/bin/zipinfo", {"-1", path}, FakeRunner::ok("App.app/\nApp.app/Contents/\n"));
    EXPECT_EQ(InstallerFinder({}, runner).zippedAppName(dir / "a.zip"), "App");
}

TEST(InstallerFinder, DescribesWhetherTheAppIsInstalled) {
    // No runner is needed, as `describe` is handed the name of the app inside a zip and doesn't
    // list the archive.
    InstallerFinder finder({app("Tool", "2.3"), app("Viewer", "9.9"), app("Plain", std::nullopt)}, nullptr);
    tt::FakeSpotlight none;
    finder.spotlight = &none;
    FileFacts facts;
    // Three days old, which is under the seven days after which an unfinished download is
    // suggested.
    facts.modified = static_cast<double>(unixNow() - 3 * 86400);
    // Versions are compared by their numbers: 10.2 is newer than 9.9, though it would sort first
    // as text. The lone 5 in "Tool-5" isn't taken as a version, so that row gets the short text. A
    // file is suggested when its app is installed, unless the installer is the newer of the two.
    struct Case {
        const char* name;
        InstallerKind kind;
        const char* status;
        bool suggested;
        std::optional<std::string> version;
    } cases[] = {
        {"Tool-2.1.dmg", InstallerKind::diskImage, "Tool 2.3 is installed, newer than this installer (2.1).", true, "2.1"},
        {"Tool 2.3 arm64.pkg", InstallerKind::package, "Tool 2.3 is installed, the same version as this installer.",
         true, "2.3"},
        {"Viewer-10.2.dmg", InstallerKind::diskImage,
         "Viewer 9.9 is installed, but this installer (10.2) is newer. You may not have installed it yet.", false,
         "10.2"},
        {"Tool.dmg", InstallerKind::diskImage, "Tool 2.3 is installed.", true, std::nullopt},
        {"Tool-5.dmg", InstallerKind::diskImage, "Tool 2.3 is installed.", true, std::nullopt},
        {"Plain-1.0.dmg", InstallerKind::diskImage, "Plain is installed.", true, "1.0"},
        {"Other-1.0.dmg", InstallerKind::diskImage,
         "No matching app is installed. Keep it if you still plan to install it.", false, "1.0"},
        {"Tool-2.1.exe", InstallerKind::windowsInstaller,
         "A Windows installer. It can't run on macOS itself; keep it if you use Windows in a virtual machine.", false,
         "2.1"},
        {"Tool-2.1.dmg.crdownload", InstallerKind::unfinishedDownload,
         "A download that never finished. It can't be opened like this; download it again if you still want it.",
         false, std::nullopt},
    };
    for (const auto& c : cases) {
        const InstallerFile file = finder.describe(fs::path("/u/Downloads") / c.name, c.kind, facts, std::nullopt, now);
        EXPECT_EQ(file.status, c.status) << c.name;
        EXPECT_EQ(file.suggested, c.suggested) << c.name;
        EXPECT_EQ(file.installerVersion, c.version) << c.name;
        // The .exe and .crdownload rows carry the name of the installed Tool, and still no app may
        // be attached to them.
        const bool matchable = c.kind != InstallerKind::windowsInstaller && c.kind != InstallerKind::unfinishedDownload;
        if (!matchable) {
            EXPECT_EQ(file.installedApp, std::nullopt) << c.name;
        }
    }
    // The app inside a zip is matched by that name, not by the zip's.
    const auto zipped = finder.describe("/u/Downloads/archive-2.1.zip", InstallerKind::zippedApp, facts, "Tool", now);
    ASSERT_TRUE(zipped.installedApp);
    EXPECT_EQ(zipped.installedApp->name, "Tool");
    // A download left for seven days is suggested.
    facts.modified = static_cast<double>(unixNow() - 604800);
    EXPECT_TRUE(finder.describe("/u/x.part", InstallerKind::unfinishedDownload, facts, std::nullopt, now).suggested);
}

TEST(InstallerFinder, LastOpenedIgnoresTheDownloadItself) {
    tt::FakeSpotlight spotlight;
    const Date created = now - std::chrono::hours(100);
    auto item = [&](std::optional<Date> used, std::optional<Date> made) {
        platform::MetadataItem i;
        i.lastUsed = used;
        i.created = made;
        return i;
    };
    // A use less than 60 seconds from creation, before or after, is taken for the download's
    // arrival: +30 and -59 give no date, +60 gives one. Without a creation date there is nothing
    // to compare with, so the use stands.
    spotlight.items["/u/a.dmg"] = item(created + std::chrono::seconds(30), created);
    spotlight.items["/u/b.dmg"] = item(created - std::chrono::seconds(59), created);
    spotlight.items["/u/c.dmg"] = item(created + std::chrono::seconds(60), created);
    spotlight.items["/u/d.dmg"] = item(created, std::nullopt);
    spotlight.items["/u/e.dmg"] = item(std::nullopt, created);
    EXPECT_EQ(InstallerFinder::lastOpened("/u/a.dmg", spotlight), std::nullopt);
    EXPECT_EQ(InstallerFinder::lastOpened("/u/b.dmg", spotlight), std::nullopt);
    EXPECT_EQ(InstallerFinder::lastOpened("/u/c.dmg", spotlight), created + std::chrono::seconds(60));
    EXPECT_EQ(InstallerFinder::lastOpened("/u/d.dmg", spotlight), created);
    EXPECT_EQ(InstallerFinder::lastOpened("/u/e.dmg", spotlight), std::nullopt);
    EXPECT_EQ(InstallerFinder::lastOpened("/u/missing.dmg", spotlight), std::nullopt);
    // This machine keeps no index.
    EXPECT_EQ(InstallerFinder::lastOpened("/u/a.dmg"), std::nullopt);
}

TEST(InstallerFinder, FindsEachInstallerOnceLargestFirst) {
    TempDir home("home");
    const fs::path stuff = home / "Stuff";
    tt::makeFile(stuff / "a.dmg", 5000);
    tt::makeFile(stuff / "Old/b.dmg", 5000);
    tt::makeFile(stuff / "Old/Setup.EXE", 7000);
    tt::makeFile(stuff / "notes.txt", 9000);
    // This package is a folder. It has to come back as one entry, with its contents counted in its
    // size.
    tt::makeFile(stuff / "Tool.pkg/Contents/Archive.pax", 200000);
    makeZip(stuff / "file.ZIP", {"Tool.app/Contents/Info.plist"}, 1000000);
    tt::makeFile(stuff / "fresh.crdownload", 100);
    tt::makeFile(stuff / "stale.crdownload", 100);
    tt::makeFile(stuff / "forgotten.part", 100);
    // Three ages for unfinished downloads: at ten minutes the file is left out of the list, at two
    // hours it is listed but not suggested, and at eight days it is suggested.
    tt::setTimes(stuff / "fresh.crdownload", unixNow() - 600);
    tt::setTimes(stuff / "stale.crdownload", unixNow() - 7200);
    tt::setTimes(stuff / "forgotten.part", unixNow() - 8 * 86400);

    const InstallerFinder finder({app("Tool", "1.0")}, std::make_shared<ProcessRunner>());
    // "Old" lies inside the first folder, so its files can be reached twice and must still appear
    // once. The policy treats the temp folder as home.
    const auto found = finder.find({stuff, stuff / "Old"}, tt::homePolicy(home.path()), nullptr, now);
    std::vector<std::string> names;
    for (const auto& f : found) names.push_back(f.url.filename().string());
    // Equal sizes keep walk order: "Old" sorts before "a.dmg" by bytes.
    const std::vector<std::string> expected{"file.ZIP", "Tool.pkg", "Setup.EXE", "b.dmg", "a.dmg",
                                            "forgotten.part", "stale.crdownload"};
    // The package's size is its tree's allocated bytes, so it may come first or second; compare as sets there.
    ASSERT_EQ(names.size(), expected.size());
    // From the third place on, the sizes are 7,000, then two of 5,000, then two of 100.
    EXPECT_EQ(std::vector<std::string>(names.begin() + 2, names.end()),
              std::vector<std::string>(expected.begin() + 2, expected.end()));
    const auto byName = [&](const std::string& name) {
        return *std::find_if(found.begin(), found.end(), [&](const auto& f) { return f.url.filename() == name; });
    };
    EXPECT_EQ(byName("file.ZIP").kind, InstallerKind::zippedApp);
    // The name Tool comes from inside the archive. The file name holds no version, so the text
    // makes no comparison.
    EXPECT_EQ(byName("file.ZIP").status, "Tool 1.0 is installed.");
    EXPECT_EQ(byName("Tool.pkg").kind, InstallerKind::package);
    EXPECT_GE(byName("Tool.pkg").facts.size, 200000);
    EXPECT_EQ(byName("Setup.EXE").kind, InstallerKind::windowsInstaller);
    EXPECT_FALSE(byName("stale.crdownload").suggested);
    EXPECT_TRUE(byName("forgotten.part").suggested);
}
