/*
 * Checks how facts about macOS's built-in protection are parsed, judged and gathered. Pure parsers
 * for tool output come first, then the update history and the rules for calling definitions old or
 * a copy outdated. The last test lets SystemProtection::read combine command answers, property
 * lists and bundles, all faked or in a temporary folder. Number-aware text comparison is tested
 * here too, as versions such as 999 and 1000 have to be ordered by value.
 */
#include "core/foundation/numeric_text.h"
#include "core/security/system_protection.h"
#include "tests/support/fake_runner.h"
#include "tests/support/property_list_fixture.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

using namespace tesset;
using namespace tesset::testing;
namespace fs = std::filesystem;

namespace {

// Gives a moment n whole days from a fixed start, with negative n going back. The cast comes
// before the multiplication so that the product is worked out in 64 bits.
Date day(int n) { return IsoDate::fromUnix(1700000000 + int64_t(n) * 86400); }

void makeBundle(const fs::path& bundle, const std::string& version, int64_t modified) {
    writeText(bundle / "Contents" / "Info.plist",
              xmlPropertyList("<dict><key>CFBundleShortVersionString</key><string>" + version + "</string></dict>"));
    // The time is set after the write, since writing would replace it. The test on reading sources
    // expects this file's time as the copy's install date.
    setTimes(bundle / "Contents" / "Info.plist", modified);
}

std::string historyEntry(const std::string& name, const std::string& version, const std::string& date) {
    std::string body = "<dict><key>displayName</key><string>" + name + "</string>";
    // An empty version leaves the key out altogether, which is how a history entry without a
    // version is made.
    if (!version.empty()) body += "<key>displayVersion</key><string>" + version + "</string>";
    return body + "<key>date</key><date>" + date + "</date></dict>";
}

}  // namespace

TEST(NumericTextTest, DigitRunsAsNumbers) {
    EXPECT_LT(NumericText::compare("5283", "5290"), 0);
    EXPECT_LT(NumericText::compare("999", "1000"), 0);
    // The second run decides: 9 is less than 10, although plain text order would put "1.10.0"
    // first.
    EXPECT_LT(NumericText::compare("1.9.2", "1.10.0"), 0);
    // Leading zeros don't count, so two different texts can compare as equal.
    EXPECT_EQ(NumericText::compare("007", "7"), 0);
    EXPECT_GT(NumericText::compare("1.0a", "1.0"), 0);
    EXPECT_LT(NumericText::compare("a", "b"), 0);
}

TEST(SystemProtectionTest, Parsers) {
    using P = SystemProtection;
    // The offset has to be applied: 18:04:11 at +0100 is 17:04:11 in UTC.
    auto [version, date] = P::parseVersion("XProtect\nVersion: 5283 Installed: 2024-11-05 18:04:11 +0100\n");
    EXPECT_EQ(version, "5283");
    EXPECT_EQ(date, IsoDate::parse("2024-11-05T17:04:11Z"));
    // Version 0 means no version, yet the date on the same line is still returned, so the two
    // halves are judged separately.
    EXPECT_EQ(P::parseVersion("Version: 0 Installed: 2024-11-05 18:04:11 +0000").first, std::nullopt);
    EXPECT_TRUE(P::parseVersion("Version: 0 Installed: 2024-11-05 18:04:11 +0000").second);
    // The date counts only on the same line as the version. The next two cases reject a date that
    // is too early and a month that doesn't exist.
    EXPECT_EQ(P::parseVersion("Version: 5283\nInstalled: 2024-11-05 18:04:11 +0000").second, std::nullopt);
    EXPECT_EQ(P::parseVersion("Version: 5283 Installed: 1999-01-01 00:00:00 +0000").second, std::nullopt);
    EXPECT_EQ(P::parseVersion("Version: 5283 Installed: 2024-13-05 18:04:11 +0000").second, std::nullopt);
    EXPECT_EQ(P::parseVersion("nothing here").first, std::nullopt);

    EXPECT_EQ(P::parseStatus("Launch scans: enabled\nBackground scans: disabled\n"),
              std::make_pair(std::optional<bool>(true), std::optional<bool>(false)));
    // Case is ignored, but "on" is not a known state. The first matching line settles the answer,
    // so the later "enabled" doesn't replace the unknown.
    EXPECT_EQ(P::parseStatus("launch scans: DISABLED\nbackground scans: on\nbackground scans: enabled"),
              std::make_pair(std::optional<bool>(false), std::optional<bool>()));
    EXPECT_EQ(P::parseRuns("\tstate = running\n\truns = 42\n"), 42);
    EXPECT_EQ(P::parseRuns("runs = \n runs = 5"), 5);  // "runs =" alone, once trimmed, is no runs line
    EXPECT_EQ(P::parseRuns("runs = x"), std::nullopt);
    EXPECT_EQ(P::parseRuns("nothing"), std::nullopt);
}

TEST(SystemProtectionTest, DefinitionUpdatesAndJudgement) {
    // Version 5283 appears twice and keeps its earlier date, 1 November. The entry without a
    // version is kept by its date, Safari is dropped, and the result is sorted although the input
    // isn't.
    std::string history = xmlPropertyList(
        "<array>" + historyEntry("XProtectPlistConfigData", "5283", "2024-11-05T10:00:00Z") +
        historyEntry("XProtectCloudKitUpdate", "5283", "2024-11-01T10:00:00Z") +
        historyEntry("XProtectPlistConfigData", "", "2024-10-01T10:00:00Z") +
        historyEntry("Safari", "18", "2024-09-01T10:00:00Z") + historyEntry("XProtectPlistConfigData", "5290", "2024-12-01T10:00:00Z") +
        "</array>");
    EXPECT_EQ(SystemProtection::definitionUpdatesFrom(history),
              (std::vector<Date>{*IsoDate::parse("2024-10-01T10:00:00Z"), *IsoDate::parse("2024-11-01T10:00:00Z"),
                                 *IsoDate::parse("2024-12-01T10:00:00Z")}));
    EXPECT_TRUE(SystemProtection::definitionUpdatesFrom(xmlPropertyList("<dict/>")).empty());

    SystemProtection p;
    // Three dates give only two gaps, too few for a usual interval. A fourth date is what makes an
    // answer possible.
    p.definitionUpdates = {day(0), day(10), day(30)};
    EXPECT_EQ(p.usualUpdateInterval(), std::nullopt);
    p.definitionUpdates = {day(0), day(10), day(30), day(34)};
    // The middle gap is taken and not the average, which would be a little over 11 days.
    EXPECT_EQ(p.usualUpdateInterval(), 10 * 86400.0);  // gaps 4, 10, 20
    p.definitionUpdates.clear();
    // Builds one date far in the past and twelve more at 20-day steps, from day 20 to day 240.
    for (int i = 0; i < 13; ++i) p.definitionUpdates.push_back(day(i == 0 ? -1000 : i * 20));
    EXPECT_EQ(p.usualUpdateInterval(), 20 * 86400.0);  // only the last twelve count
    // Definitions look old after three usual intervals: 3 times 20 is 60 days, so 59 days after
    // day 240 is still fine and 61 is not.
    EXPECT_FALSE(p.definitionsLookOld(day(240 + 59)));
    EXPECT_TRUE(p.definitionsLookOld(day(240 + 61)));
    // With 5-day gaps, three intervals would be just 15 days, but the limit doesn't drop below 30.
    p.definitionUpdates = {day(0), day(5), day(10), day(15)};
    EXPECT_FALSE(p.definitionsLookOld(day(15 + 30)));
    EXPECT_TRUE(p.definitionsLookOld(day(15 + 31)));
    // Without a date to measure from, the definitions are not called old.
    EXPECT_FALSE(SystemProtection().definitionsLookOld(day(1000)));
    // The installed date, day 100, is used here over the history's last entry, day 15.
    p.definitionsInstalled = day(100);
    EXPECT_EQ(p.lastDefinitionUpdate(), day(100));

    SystemProtection copies;
    // Both versions must be known before a copy can be behind, so none or one alone gives false.
    EXPECT_FALSE(copies.activeCopyIsBehind());
    copies.activeCopyVersion = "999";
    EXPECT_FALSE(copies.activeCopyIsBehind());
    copies.softwareUpdateCopyVersion = "1000";
    EXPECT_TRUE(copies.activeCopyIsBehind());
}

TEST(SystemProtectionTest, ReadsEverySource) {
    TempDir dir("xp");
    // The sources carry different versions, so a wrong value in a field shows which source it was
    // taken from.
    makeBundle(dir / "active" / "XProtect.bundle", "5283", 1730000000);
    makeBundle(dir / "su" / "XProtect.bundle", "5290", 1731000000);
    makeBundle(dir / "XProtect.app", "150", 1731000000);
    writeText(dir / "InstallHistory.plist",
              binaryPropertyList(xmlPropertyList("<array>" + historyEntry("XProtectPlistConfigData", "5283", "2024-11-05T10:00:00Z") + "</array>")));
    // One setting is a boolean and the other the integer 0, and both must be read as yes or no.
    writeText(dir / "su.plist", binaryPropertyList(xmlPropertyList(
                                    "<dict><key>ConfigDataInstall</key><true/><key>AutomaticCheckEnabled</key><integer>0</integer></dict>")));
    SystemProtection::Sources sources{dir / "InstallHistory.plist", dir / "su.plist", dir / "active" / "XProtect.bundle",
                                      dir / "su" / "XProtect.bundle", dir / "XProtect.app", [] { return true; }};

    FakeRunner runner;
    runner.answer("/usr/bin/xprotect", {"version"}, FakeRunner::ok("Version: 5284 Installed: 2024-11-06 09:00:00 +0000\n"));
    runner.answer("/usr/bin/xprotect", {"status"}, FakeRunner::ok("launch scans: enabled\nbackground scans: enabled\n"));
    runner.answer("/bin/launchctl", {"print", "system/com.apple.XProtect.daemon.scan"}, FakeRunner::ok("\truns = 17\n"));
    // This answer and the next carry a 1 that the others don't, and their text must be used all
    // the same.
    runner.answer("/usr/sbin/spctl", {"--status"}, FakeRunner::ok("assessments disabled\n", 1));
    runner.answer("/usr/bin/csrutil", {"status"}, FakeRunner::ok("System Integrity Protection status: enabled.\n", 1));
    auto p = SystemProtection::read(runner, sources);
    // The tool's answer, 5284, wins over the 5283 in the active bundle.
    EXPECT_EQ(p.definitionsVersion, "5284");
    EXPECT_EQ(p.definitionsInstalled, IsoDate::parse("2024-11-06T09:00:00Z"));
    EXPECT_EQ(p.launchScans, true);
    EXPECT_EQ(p.backgroundScans, true);
    EXPECT_EQ(p.backgroundScannerRuns, 17);
    EXPECT_EQ(p.remediatorVersion, "150");
    EXPECT_EQ(p.gatekeeper, false);
    EXPECT_EQ(p.systemIntegrity, true);
    EXPECT_EQ(p.definitionUpdates.size(), 1u);
    EXPECT_EQ(p.installsSecurityResponses, true);
    EXPECT_EQ(p.checksForUpdates, false);
    EXPECT_EQ(p.activeCopyVersion, "5283");
    EXPECT_EQ(p.activeCopyInstalled, IsoDate::fromUnix(1730000000));
    EXPECT_TRUE(p.activeCopyIsBehind());
    for (const auto& call : runner.calls()) EXPECT_EQ(call.timeout, 15) << call.executable;

    // Without the tool: no scan facts, the bundle versions stand in; spctl and csrutil silent.
    sources.xprotectIsExecutable = [] { return false; };
    FakeRunner empty;
    auto q = SystemProtection::read(empty, sources);
    EXPECT_EQ(q.definitionsVersion, "5283");
    EXPECT_EQ(q.launchScans, std::nullopt);
    EXPECT_EQ(q.backgroundScannerRuns, std::nullopt);
    EXPECT_EQ(q.gatekeeper, std::nullopt);
    EXPECT_EQ(q.systemIntegrity, std::nullopt);
    // Only spctl and csrutil are asked: without the xprotect tool, its two commands and the
    // launchctl query are skipped.
    EXPECT_EQ(empty.calls().size(), 2u);
    sources.activeCopy = dir / "none";
    // The fallback goes on from the active copy to the one from software update. The install date
    // below doesn't follow it and stays empty.
    EXPECT_EQ(SystemProtection::read(empty, sources).definitionsVersion, "5290");
    EXPECT_EQ(SystemProtection::read(empty, sources).activeCopyInstalled, std::nullopt);
}
