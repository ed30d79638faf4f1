/*
 * Checks how project files asking for Node and Gradle versions are read, and how the Gradle, Node
 * and Android rules decide which installed versions to offer. Tests lay out files under a
 * temporary folder, call a rule or one of its static readers, and compare exact text, so a
 * reworded note or title fails here. Projects reach the rules as the repository list in the scan
 * context; without that list a rule has no requests to report. Most tests use a fake runner, while
 * the emulator test at the end starts real child processes.
 */
#include "core/devrules/android_rule.h"
#include "core/devrules/gradle_rule.h"
#include "core/devrules/node_versions_rule.h"
#include "core/devrules/project_requests.h"
#include "core/devrules/rule_text.h"
#include "tests/devrules/devrules_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/rule_fixture.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace tesset;
using namespace tesset::testing;
using Strings = std::vector<std::string>;

namespace {

// home is a subfolder of dir, so a test can put link targets and moved folders outside the home
// folder yet still have them removed with dir.
class Requests : public ::testing::Test {
protected:
    TempDir dir{"requests"};
    fs::path home = dir / "home";
    void SetUp() override { makeFolder(home); }
    ScanContext context(std::vector<DiscoveredRepo> repos = {}) const {
        ScanContext c = devContext(home, std::make_shared<FakeRunner>());
        c.repos = std::move(repos);
        return c;
    }
    // The url goes into the file unchanged. Callers that write "https\\://" put `https\://` on
    // disk, the escaped colon of a properties file, so both that form and a plain colon get
    // tested.
    void wrapper(const fs::path& project, const std::string& url) {
        writeText(project / "gradle/wrapper/gradle-wrapper.properties", "distributionBase=GRADLE_USER_HOME\n"
                                                                         "distributionUrl=" + url + "\n");
    }
};

}  // namespace

TEST(RuleText, LinesAndLists) {
    // CRLF is one break, blank lines vanish, and vertical tab, form feed, U+0085, U+2028 and
    // U+2029 also split. The literal is cut after \x0b and \x0c because the e or f that follows is
    // a hex digit and would be swallowed by the escape.
    EXPECT_EQ(RuleText::lines("a\r\nb\n\nc\rd\x0b" "e\x0c" "f\xc2\x85g\xe2\x80\xa8h\xe2\x80\xa9i"),
              (Strings{"a", "b", "c", "d", "e", "f", "g", "h", "i"}));
    EXPECT_EQ(RuleText::list({"Pixel 7"}), "Pixel 7");
    EXPECT_EQ(RuleText::list({"A", "B"}), "A and B");
    EXPECT_EQ(RuleText::list({"A", "B", "C"}), "A, B, and C");
}

TEST_F(Requests, PlacesAndFirstLines) {
    const fs::path shop = home / "Developer/shop";
    makeFolder(shop / "api");
    makeFolder(shop / ".github");
    makeFolder(shop / "node_modules");
    makeFolder(dir / "web");
    makeSymlink(dir / "web", shop / "web");
    makeFile(shop / "README", 3);
    // The project comes first, then its direct subfolders. The hidden folder, node_modules, the
    // linked web and the plain README are all left out.
    auto places = ProjectRequests::places({{shop, false}});
    EXPECT_EQ(places, (std::vector<ProjectRequests::Place>{{"shop", shop}, {"shop/api", shop / "api"}}));

    // Empty lines are skipped, but a line of spaces ends the search: "   \n20\n" gives nothing,
    // not 20. A file of 1023 bytes is read and one of 1024 is refused. The invalid byte \xff turns
    // into U+FFFD instead of spoiling the line.
    const std::vector<std::pair<std::string, std::optional<std::string>>> lines{
        {"\n\n18\n", "18"},
        {"  lts/iron \n", "lts/iron"},
        {"   \n20\n", std::nullopt},
        {std::string(1023, '1'), std::string(1023, '1')},
        {std::string(1024, '1'), std::nullopt},
        {"\xff" "20\n", "\xef\xbf\xbd" "20"},
    };
    for (const auto& [text, expected] : lines) {
        writeText(dir / "f", text);
        EXPECT_EQ(ProjectRequests::firstLine(dir / "f"), expected) << text.size();
    }
    // The file still holds the last case's readable text, so it is the link that makes the result
    // empty.
    makeSymlink(dir / "f", dir / "link");
    EXPECT_EQ(ProjectRequests::firstLine(dir / "link"), std::nullopt);
}

TEST_F(Requests, NodeAndGradleRequests) {
    const fs::path mono = home / "mono";
    // A blank .nvmrc doesn't hide the .node-version beside it, so mono asks for v20.11.1. Where
    // both files have text, as in app, .nvmrc wins.
    writeText(mono / ".nvmrc", "   \n");
    writeText(mono / ".node-version", "v20.11.1\n");
    writeText(mono / "app/.nvmrc", "18\n");
    writeText(mono / "app/.node-version", "20\n");
    // 41 characters is over the limit, so lib has no request. The limit counts characters and not
    // bytes, which the web case below shows.
    writeText(mono / "lib/.nvmrc", std::string(41, '1'));
    writeText(mono / "web/.nvmrc", "\u00e9" + std::string(39, '1'));  // 40 characters, 41 bytes
    wrapper(mono / "app", "https\\://services.gradle.org/distributions/gradle-8.5-all.zip");
    wrapper(mono / "lib", "https\\://services.gradle.org/distributions/gradle-8.5-all.zip");
    // The .tar ending isn't accepted, so mono itself is missing from the expected Gradle requests.
    wrapper(mono, "https\\://services.gradle.org/distributions/gradle-8.5-bin.tar");
    wrapper(home / "other", "https://example.com/gradle-7.6-bin.zip");
    makeFolder(dir / "target/gradle/wrapper");
    writeText(dir / "real.properties", "distributionUrl=https://x/gradle-1.0-bin.zip\n");
    makeFolder(home / "linked/gradle/wrapper");
    // The link's target is a well-formed properties file, yet gradle-1.0-bin must not show up: a
    // linked properties file isn't followed.
    makeSymlink(dir / "real.properties", home / "linked/gradle/wrapper/gradle-wrapper.properties");
    const std::vector<DiscoveredRepo> repos{{mono, false}, {home / "other", false}, {home / "linked", false}};
    EXPECT_EQ(ProjectRequests::node(repos),
              (std::vector<ProjectRequests::NodeRequest>{{"mono", "v20.11.1", ".node-version"},
                                                         {"mono/app", "18", ".nvmrc"},
                                                         {"mono/web", "\u00e9" + std::string(39, '1'), ".nvmrc"}}));
    // Requests are grouped by distribution name, so the two projects on 8.5-all share an entry.
    // The map sorts its keys, so the order written here doesn't matter.
    EXPECT_EQ(ProjectRequests::gradle(repos), (std::map<std::string, Strings>{
                                                  {"gradle-8.5-all", {"mono/app", "mono/lib"}},
                                                  {"gradle-7.6-bin", {"other"}}}));
}

TEST_F(Requests, GradleKeepsTheNewestVersion) {
    const fs::path gradle = home / ".gradle";
    // 8.5 is the newest, and both its -all and -bin folders stay. 7.6 and 8.4 are offered; "other"
    // has no version and is passed over. A folder without a suffix, such as gradle-7.6, is titled
    // as (bin).
    for (const char* name : {"caches", "daemon", "jdks", "wrapper/dists/gradle-8.4-bin", "wrapper/dists/gradle-8.5-all",
                             "wrapper/dists/gradle-8.5-bin", "wrapper/dists/gradle-7.6", "wrapper/dists/other"})
        makeFolder(gradle / name);
    // A plain file, not a folder. If it counted as version 9.0, both 8.5 folders would be offered
    // as older.
    makeFile(gradle / "wrapper/dists/gradle-9.0-bin", 1);
    const fs::path app = home / "Developer/app";
    wrapper(app, "https\\://services.gradle.org/distributions/gradle-8.4-bin.zip");
    // A relative GRADLE_USER_HOME is ignored, so the rule falls back to .gradle in the home
    // folder.
    auto output = GradleRule(Environment{{"GRADLE_USER_HOME", "relative"}}).candidates(context({{app, false}}));
    Strings seen;
    for (const auto& item : output.items) seen.push_back(item.ruleID + " | " + item.title + " | " + toString(item.tier));
    EXPECT_EQ(seen, (Strings{"gradle.caches | Gradle caches | safe", "gradle.dist | Gradle 7.6 (bin) | decision",
                             "gradle.dist | Gradle 8.4 (bin) | decision", "gradle.daemon | Gradle daemon logs | safe",
                             "gradle.jdks | Java runtimes Gradle downloaded | decision"}));
    EXPECT_EQ(output.items[1].whatYouLose, "An older Gradle version a project's wrapper downloaded. Gradle 8.5 stays.");
    // The note can only say that nobody asks because a repository was given; the call without
    // repositories further down gets no note for the same folder.
    EXPECT_EQ(output.items[1].notes, Strings{"None of your projects' Gradle wrappers ask for this version."});
    EXPECT_EQ(output.items[2].notes,
              Strings{"Your project app asks for this version (Gradle wrapper); the next build downloads it again."});
    EXPECT_EQ(output.items[2].comeback, Comeback::download);
    EXPECT_EQ(output.items[3].comeback, Comeback::nothing);
    EXPECT_TRUE(GradleRule().candidates(context()).items[1].notes.empty());  // no repositories, no note

    // gradle-8.5 and gradle-8.5.0 are equally new: the one that sorts first is kept.
    TempDir other("gradle2");
    makeFolder(other / "wrapper/dists/gradle-8.5.0");
    makeFolder(other / "wrapper/dists/gradle-8.5");
    // An absolute GRADLE_USER_HOME is used, so the folders made under home earlier play no part
    // here.
    auto equal = GradleRule(Environment{{"GRADLE_USER_HOME", other.path().string()}}).candidates(context());
    EXPECT_EQ(titles(equal), Strings{"Gradle 8.5.0 (bin)"});
    // A release candidate reads as 8.5.1, so it counts newer than its own release, which is offered.
    makeFolder(other / "wrapper/dists/gradle-8.5-rc-1-bin");
    auto rc = GradleRule(Environment{{"GRADLE_USER_HOME", other.path().string()}}).candidates(context());
    EXPECT_EQ(titles(rc), (Strings{"Gradle 8.5 (bin)", "Gradle 8.5.0 (bin)"}));
    EXPECT_EQ(rc.items[0].whatYouLose, "An older Gradle version a project's wrapper downloaded. Gradle 8.5-rc-1 stays.");

    // A linked Gradle home gives nothing.
    fs::rename(gradle, dir / "g");
    makeSymlink(dir / "g", gradle);
    EXPECT_TRUE(GradleRule().candidates(context()).items.empty());
}

TEST_F(Requests, NodeVersionsKeepNewestAndDefaults) {
    const fs::path nvm = home / ".nvm";
    // Each manager is judged by itself: nvm keeps its newest, 22.1.0, and fnm keeps 21.0.0
    // although nvm has a newer one.
    for (const char* v : {"v22.1.0", "v18.19.0", "v18.17.1"}) makeFolder(nvm / "versions/node" / v / "bin");
    for (const char* v : {"v21.0.0", "v18.18.0"}) makeFolder(home / ".fnm/node-versions" / v / "installation/bin");
    // The alias is a partial version. 22 matches the installed 22.1.0, so the default and the
    // newest are the same folder here.
    writeText(nvm / "alias/default", "22\n");
    writeText(home / "Developer/web/.nvmrc", "18\n");
    writeText(home / "Developer/api/.node-version", "18.19.0\n");
    const std::vector<DiscoveredRepo> repos{{home / "Developer/web", false}, {home / "Developer/api", false}};
    auto output = NodeVersionsRule().candidates(context(repos));
    EXPECT_EQ(titles(output), (Strings{"Node 18.19.0 (nvm)", "Node 18.17.1 (nvm)", "Node 18.18.0 (fnm)"}));
    EXPECT_TRUE(output.warnings.empty());
    // A request counts for the newest installed version that fits it. Within nvm, 18 picks 18.19.0
    // and not 18.17.1, so web and api are both named on this item and the 18.17.1 item has no
    // project note.
    EXPECT_EQ(output.items[0].notes,
              (Strings{"Your default (kept) and the newest, 22.1.0, stay.",
                       "These projects ask for it: web (.nvmrc: 18), api (.node-version: 18.19.0). nvm would need to "
                       "install it again for them."}));
    EXPECT_EQ(output.items[1].notes, Strings{"Your default (kept) and the newest, 22.1.0, stay."});
    // Within fnm, 18 picks fnm's own 18.18.0.
    EXPECT_EQ(output.items[2].notes,
              (Strings{"Your default (kept) and the newest, 21.0.0, stay.",
                       "This project asks for it: web (.nvmrc: 18). fnm would need to install it again for it."}));
    EXPECT_EQ(output.items[0].tier, Tier::decision);
    EXPECT_EQ(output.items[0].howItComesBack,
              "nvm install 18.19.0 installs it again (needs network); reinstall its global packages yourself.");
    EXPECT_EQ(output.items[0].comeback, Comeback::reinstall);

    // Having no default is fine: older versions are still offered and the note says none is set.
    fs::remove(nvm / "alias/default");
    EXPECT_EQ(NodeVersionsRule().candidates(context()).items[0].notes[0],
              "Your default (none set) and the newest, 22.1.0, stay.");
    // A default that matches no installed version is different from no default. 16 could mean any
    // of them, so the rule offers nothing and warns instead of risking the one in use.
    writeText(nvm / "alias/default", "16\n");
    auto unknown = NodeVersionsRule().candidates(context());
    EXPECT_TRUE(unknown.items.empty());
    EXPECT_EQ(unknown.warnings,
              Strings{"Couldn't tell which Node version is your default, so no older versions are suggested."});
}

TEST_F(Requests, AndroidReadings) {
    const AndroidRule plain;
    EXPECT_EQ(plain.sdkRoot(home), home / "Library/Android/sdk");
    // The relative ANDROID_HOME is passed over and the next variable is tried, rather than going
    // straight to the default.
    EXPECT_EQ(AndroidRule(Environment{{"ANDROID_HOME", "sdk"}, {"ANDROID_SDK_ROOT", "/opt/sdk"}}).sdkRoot(home), fs::path("/opt/sdk"));
    // ANDROID_USER_HOME is the parent, so avd is appended. ANDROID_AVD_HOME is taken as it stands
    // and wins when both are set.
    EXPECT_EQ(AndroidRule(Environment{{"ANDROID_USER_HOME", "/x"}}).avdHome(home), fs::path("/x/avd"));
    EXPECT_EQ(AndroidRule(Environment{{"ANDROID_AVD_HOME", "/a"}, {"ANDROID_USER_HOME", "/x"}}).avdHome(home), fs::path("/a"));
    EXPECT_EQ(plain.avdHome(home), home / ".android/avd");

    // The key ends at the first =, so k=a=b would give "a=b", but the later k replaces it. Spaces
    // and the carriage return are trimmed from values. A # doesn't start a comment here: "# note"
    // is a key like the others.
    writeText(dir / "x.ini", "[general]\n# note = here\npath = /p/Pixel.avd \r\nk=a=b\nk = last\n");
    EXPECT_EQ(AndroidRule::iniValues(dir / "x.ini", {"path", "k", "# note"}),
              (std::map<std::string, std::string>{{"path", "/p/Pixel.avd"}, {"k", "last"}, {"# note", "here"}}));
    makeFile(dir / "big.ini", 1'000'000);
    EXPECT_TRUE(AndroidRule::iniValues(dir / "big.ini", {"a"}).empty());
    // 4 + 999,995 bytes make 999,999, one below the size that gives nothing above.
    writeText(dir / "edge.ini", "a=1\n" + std::string(999'999 - 4, '#'));
    EXPECT_EQ(AndroidRule::iniValues(dir / "edge.ini", {"a"}).at("a"), "1");
    EXPECT_EQ(AndroidRule::normalized(" \tsystem-images/android-34/google_apis/arm64-v8a// "),
              "system-images/android-34/google_apis/arm64-v8a");

    const fs::path avd = home / ".android/avd";
    // The ini's path leads outside the avd folder and wins over the Pixel_7.avd folder that sits
    // beside the ini.
    writeText(avd / "Pixel_7.ini", "path=" + (dir / "elsewhere/Pixel_7.avd").string() + "\n");
    writeText(dir / "elsewhere/Pixel_7.avd/config.ini", "image.sysdir.1=system-images/android-34/google_apis/arm64-v8a/\n");
    makeFolder(avd / "Pixel_7.avd");
    // This path doesn't exist, so the Tablet.avd folder next to the ini is used. Its config names
    // no image, which gives nullopt.
    writeText(avd / "Tablet.ini", "path=/missing/Tablet.avd\n");
    writeText(avd / "Tablet.avd/config.ini", "hw.lcd=1\n");
    makeFolder(dir / "foo");
    makeSymlink(dir / "foo", avd / "Foo.avd");
    // An emulator with no ini is still found by its folder. Its image is all slashes and
    // normalizes to an empty string, which stays distinct from the nullopt of a config that names
    // none.
    writeText(avd / "Slash.avd/config.ini", "image.sysdir.1=///\n");
    // Three results, sorted by name. Foo is missing because its .avd folder is a link.
    auto emulators = AndroidRule::emulators(avd);
    ASSERT_EQ(emulators.size(), 3u);
    EXPECT_EQ(emulators[0], (AndroidEmulator{"Pixel_7", dir / "elsewhere/Pixel_7.avd",
                                             "system-images/android-34/google_apis/arm64-v8a"}));
    EXPECT_EQ(emulators[1], (AndroidEmulator{"Slash", avd / "Slash.avd", ""}));
    EXPECT_EQ(emulators[2], (AndroidEmulator{"Tablet", avd / "Tablet.avd", std::nullopt}));

    const fs::path sdk = dir / "sdk";
    makeFolder(sdk / "system-images/android-34/google_apis/arm64-v8a");
    makeFolder(sdk / "system-images/android-33/default/x86_64");
    makeFile(sdk / "system-images/android-33/default/readme", 1);
    // The linked android-35 must not list the android-33 image a second time, and the readme
    // beside the image folders isn't an image.
    makeSymlink(sdk / "system-images/android-33", sdk / "system-images/android-35");
    EXPECT_EQ(AndroidRule::systemImages(sdk), (Strings{"system-images/android-33/default/x86_64",
                                                       "system-images/android-34/google_apis/arm64-v8a"}));
}

TEST_F(Requests, RunningEmulatorsFromRealProcesses) {
    // Small waiting programs under the emulator's process names; they wait on their standard input.
    const fs::path program = dir / "bin/qemu-system-aarch64";
    const fs::path other = dir / "bin/emulator";
    for (const auto& path : {program, other}) {
        writeText(path, "#!/bin/sh\nread line\n");
        ::chmod(path.c_str(), 0755);
    }
    ChildProcess running({.program = program, .arguments = {program.string(), "-avd", "Pixel_7", "-no-window"}});
    // Here -avd is the last argument and has no name after it. The reader must cope with the end
    // of the list and not take another argument for a name.
    ChildProcess dangling({.program = other, .arguments = {other.string(), "-verbose", "-avd"}});
    ASSERT_TRUE(running.started() && dangling.started());
    // This looks at the machine's real processes, where other emulators may be running, so the
    // checks ask for single names and don't compare the whole set.
    auto names = AndroidRule::runningEmulatorNames();
    EXPECT_TRUE(names.contains("Pixel_7"));
    EXPECT_FALSE(names.contains("-no-window"));
    EXPECT_FALSE(names.contains("-verbose"));
}
