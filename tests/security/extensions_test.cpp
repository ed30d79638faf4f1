/*
 * Checks how two text listings become judged extensions: the output of systemextensionsctl and the
 * plug-in dump of lsregister. For each, one test parses a handwritten listing and another runs the
 * scan through a FakeRunner that returns a listing for the exact command. Parsing takes only what
 * the text says. The scan then adds what needs the disk or a signature, such as the app an
 * extension came with, and ends in an assessment.
 */
#include "core/security/safari_extension.h"
#include "core/security/system_extension.h"
#include "tests/support/fake_runner.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

using namespace tesset;
using namespace tesset::testing;
namespace fs = std::filesystem;

namespace {

// Columns are separated by tabs, and a row takes its category from the "---" heading above it. The
// EARLY row stands before the first heading and is dropped, as are the column titles, which appear
// once with a leading tab and once without. Four rows remain.
const char* systemExtensionsDump =
    "\tenabled\tactive\tteamID\tbundleID (version)\tname\t[state]\n"
    "*\t*\tEARLY\tcom.early (1)\tEarly\t[activated enabled]\n"
    "2 extension(s)\n"
    "--- com.apple.system_extension.network_extension (Go to 'System Settings > General > Login Items (a) & Extensions')\n"
    "enabled\tactive\tteamID\tbundleID (version)\tname\t[state]\n"
    "*\t*\tABCDE12345\tcom.vpn.tunnel (1.2/34)\tVPN Tunnel\t[activated enabled]\n"
    "\t\t-\tcom.lost.filter\tLost Filter\t[activated waiting for user]\n"
    "--- com.apple.system_extension.endpoint_security\n"
    "*\t*\t  \tcom.watch.es (2.0)\tWatcher\t[terminated waiting to uninstall on reboot]\n"
    "*\t*\tTEAM2\tcom.gone.es (2.0)\tGone\t[activated enabled]\n";

}  // namespace

TEST(SystemExtensionsTest, ParsesTheListing) {
    auto records = SystemExtensions::parse(systemExtensionsDump);
    ASSERT_EQ(records.size(), 4u);
    const auto& vpn = records[0];
    EXPECT_EQ(vpn.category, "com.apple.system_extension.network_extension");
    // Only the outer parentheses of the heading are removed, so the "(a)" inside the instruction
    // survives.
    EXPECT_EQ(vpn.howToChange, "Go to 'System Settings > General > Login Items (a) & Extensions'");
    EXPECT_EQ(vpn.bundleID, "com.vpn.tunnel");
    EXPECT_EQ(vpn.version, "1.2/34");
    EXPECT_EQ(vpn.teamID, "ABCDE12345");
    EXPECT_TRUE(vpn.enabled && vpn.active);
    EXPECT_EQ(vpn.state, "activated enabled");
    // The id includes the category, so one bundle ID under two categories gives two ids.
    EXPECT_EQ(vpn.id(), "com.apple.system_extension.network_extension|com.vpn.tunnel");
    // This row has no parentheses after the bundle ID, so the version is absent.
    EXPECT_EQ(records[1].version, std::nullopt);
    // A dash in the team column means no team; so does a column of blanks, as records[2] shows.
    EXPECT_EQ(records[1].teamID, std::nullopt);
    // The row begins with two empty columns, and a missing star reads as not enabled.
    EXPECT_FALSE(records[1].enabled);
    EXPECT_EQ(records[2].howToChange, std::nullopt);
    EXPECT_EQ(records[2].teamID, std::nullopt);
    EXPECT_EQ(records[2].kind(),
              "Endpoint Security extension: it can watch every program that starts and every file that's opened "
              "(security and monitoring tools work this way).");
    // A category without a description of its own is quoted as it stands.
    SystemExtension other;
    other.category = "com.x";
    EXPECT_EQ(other.kind(), "System extension (com.x).");
}

TEST(SystemExtensionsTest, FindsAppsAndJudges) {
    TempDir dir("sysext");
    // An app counts as the owner when it holds a bundle named after the extension at this place
    // inside it, so the folder names must match the bundle IDs in the listing.
    makeFolder(dir / "A.app" / "Contents" / "Library" / "SystemExtensions" / "com.vpn.tunnel.systemextension");
    makeFolder(dir / "B.app" / "Contents" / "Library" / "SystemExtensions" / "com.vpn.tunnel.systemextension");
    makeFolder(dir / "C.app" / "Contents" / "Library" / "SystemExtensions" / "com.watch.es.systemextension");
    FakeRunner runner;
    runner.answer(SystemExtensions::tool, {"list"}, FakeRunner::ok(systemExtensionsDump, 1));
    auto records = SystemExtensions::scan(runner, {dir / "A.app", dir / "B.app", dir / "C.app"});
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(runner.calls()[0].timeout, 20);
    // A.app and B.app both contain this extension; the later one in the list is taken.
    EXPECT_EQ(records[0].app, dir / "B.app");
    EXPECT_EQ(records[0].assessment, Assessment::trusted("team ABCDE12345"));
    // This one has neither a team nor an app and gets a reason for each. The next two records lack
    // just one of them, which shows the reasons are independent.
    EXPECT_EQ(records[1].assessment.reasons.size(), 2u);
    EXPECT_EQ(records[2].assessment.reasons,
              std::vector<std::string>{"It isn't signed by a known developer team. macOS allows that only with system "
                                       "extension developer mode on."});
    // TEAM2 is a team, so only the missing app counts against it.
    EXPECT_EQ(records[3].assessment.reasons,
              std::vector<std::string>{"Mivane didn't find the app it came with in Applications. Apps usually keep it "
                                       "there; if you removed the app, this may be left over."});

    FakeRunner timedOut;
    auto late = FakeRunner::timedOut();
    // The text would give four records if it were parsed. After a timeout it is discarded, so a
    // listing that may be incomplete isn't shown as the whole.
    late.stdoutBytes = systemExtensionsDump;
    timedOut.answer(SystemExtensions::tool, {"list"}, late);
    EXPECT_TRUE(SystemExtensions::scan(timedOut, {}).empty());
    EXPECT_TRUE(SystemExtensions::scan(FakeRunner(), {}).empty());
}

TEST(SafariExtensionsTest, ParsesTheRegistryDump) {
    // The hexadecimal reference is cut only at the end of the value; in the middle of the text it
    // stays.
    EXPECT_EQ(SafariExtensions::withoutReference("com.apple.Safari.web-extension (0x1a2b)"), "com.apple.Safari.web-extension");
    EXPECT_EQ(SafariExtensions::withoutReference("a (0x1a2b) b"), "a (0x1a2b) b");
    // A key counts only at the start of a line, so the indented path is passed over, and of the
    // two remaining paths the first wins. Dashed lines of different lengths both separate records.
    // The share-services record belongs to another extension point and is left out.
    auto records = SafariExtensions::parse(
        "plugin id:        ABC (0x11)\n"
        "extension point ID: com.apple.Safari.web-extension (0x1a2b)\n"
        "identifier:       com.maker.ext\n"
        "  path:           /indented/wins/nothing\n"
        "path:             /Applications/Maker.app/Contents/PlugIns/Maker Ext.appex (0x22)\n"
        "path:             /second/path\n"
        "version:          1.4 (27)\n"
        "parent:           Maker (0x33)\n"
        "teamID:           TEAM1\n"
        "--------------------------------------------------------------------------------\n"
        "plugin id: X\nextension point ID: com.apple.share-services\nidentifier: com.other\npath: /x.appex\n"
        "-----\n"
        "plugin id: Y\nextension point ID: com.apple.Safari.content-blocker\nidentifier: com.last\npath: /Users/me/Blocker.appex\n");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].kind, "web extension");
    EXPECT_EQ(records[0].path, "/Applications/Maker.app/Contents/PlugIns/Maker Ext.appex");
    // The app is the .app folder that encloses the extension's path.
    EXPECT_EQ(records[0].parentApp, "/Applications/Maker.app");
    EXPECT_EQ(records[0].version, "1.4");
    EXPECT_EQ(records[0].parentName, "Maker");
    EXPECT_EQ(records[0].teamID, "TEAM1");
    // The parent's name is preferred to the extension's own file name, "Maker Ext".
    EXPECT_EQ(records[0].title(), "Maker");
    // Parsing looks at no files, so the signer keeps this value until a scan fills it in.
    EXPECT_EQ(records[0].signer, Signer::missing());
    EXPECT_EQ(records[1].kind, "content blocker");
    // No folder in this path ends in .app, so there is no parent app, and the title falls back to
    // the file name without its ending.
    EXPECT_EQ(records[1].parentApp, std::nullopt);
    EXPECT_EQ(records[1].title(), "Blocker");
    EXPECT_EQ(std::string(SafariExtensions::howToTurnOff),
              "Safari \xE2\x80\xBA Settings \xE2\x80\xBA Extensions: untick it to turn it off. It comes with its app; "
              "removing the app removes it.");
}

TEST(SafariExtensionsTest, KeepsOtherMakersAndJudges) {
    const fs::path home = "/Users/me";
    std::string dump;
    // Appends one record in the dump's format, closed by its separator, so calls can follow each
    // other freely.
    auto record = [&](const std::string& identifier, const std::string& path) {
        dump += "plugin id: P\nextension point ID: com.apple.Safari.extension\nidentifier: " + identifier + "\npath: " + path +
                "\n-----\n";
    };
    record("com.apple.Safari.Thing", "/Applications/Safari.app/Contents/PlugIns/T.appex");
    record("com.dl.ext", "/Users/me/Downloads/Dl.app/Contents/PlugIns/E.appex");
    // Same path as the record before, under another identifier: duplicates are recognised by path
    // and the first is kept.
    record("com.dl.twice", "/Users/me/Downloads/Dl.app/Contents/PlugIns/E.appex");
    record("com.gone", "/Applications/Gone.app/Contents/PlugIns/G.appex");
    record("com.plain", "/Applications/Plain.app/Contents/PlugIns/P.appex");
    record("com.adhoc", "/Applications/Adhoc.app/Contents/PlugIns/A.appex");
    FakeRunner runner;
    runner.answer(SafariExtensions::lsregister, {"-dump", "Plugin"}, FakeRunner::ok(dump));
    std::vector<std::string> signed_;
    auto signer = [&](const fs::path& path) {
        signed_.push_back(path.string());
        return path.string().find("Adhoc") != std::string::npos ? Signer::adHoc() : Signer::developerID("T", "Maker");
    };
    // Stands in for the disk: just the path containing "Gone" is absent.
    auto exists = [](const std::string& path) { return path.find("Gone") == std::string::npos; };
    auto kept = SafariExtensions::scan(runner, home, signer, exists);
    // Six records go in. Apple's own, the repeated path and the one no longer on disk drop out.
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(runner.calls()[0].timeout, 60);
    EXPECT_EQ(kept[0].identifier, "com.dl.ext");
    // The signer reports a named developer here too, so the Downloads folder alone is enough for a
    // reason.
    EXPECT_EQ(kept[0].assessment, Assessment::worthALook({"Its app is in your Downloads folder."}));
    EXPECT_EQ(kept[1].assessment, Assessment::trusted("Maker"));
    EXPECT_EQ(kept[2].assessment,
              Assessment::worthALook({"It's signed without a certificate, so no known developer vouches for it."}));
    // Three signer calls for three kept records: those dropped are removed before the signature
    // check.
    EXPECT_EQ(signed_.size(), 3u);
}
