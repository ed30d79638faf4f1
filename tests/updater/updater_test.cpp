/*
 * Drives the updater from check to installation against a local HTTPS server, with real archives
 * and child processes but with code signing, pauses, relaunch and termination replaced by
 * recorders. The fixture builds an installed build 1 and a signed release of build 2, and its
 * services feed what an updater does back into shared vectors and counters. Tests then compare
 * those records with the files on disk. The later tests cover how the build number is read, how a
 * stage becomes titles, text and buttons, and how lines of input act as keys.
 */
#include "core/foundation/base64.h"
#include "core/foundation/byte_format.h"
#include "core/foundation/process_runner.h"
#include "tests/support/child_process.h"
#include "tests/support/fake_code_signing.h"
#include "tests/support/https_server.h"
#include "tests/updates/update_fixture.h"
#include "updater/updater.h"
#include "updater/updater_app.h"
#include "updater/updater_view.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

namespace tesset {
// GoogleTest finds this function through the namespace of its argument, so it has to stay in
// tesset. Without it a failed comparison of stages would print raw bytes instead of the kind, text
// and version.
void PrintTo(const Updater::Stage& stage, std::ostream* out) {
    *out << toString(stage.kind) << "(" << stage.text << (stage.release ? stage.release->version : "") << ")";
}
}  // namespace tesset

using namespace tesset;
using namespace tesset::testing;
namespace fs = std::filesystem;
using Kind = Updater::Stage::Kind;

namespace {

// Runs the real tool and counts the runs.
struct CountingRunner : CommandRunning {
    // Mutable because run is const in the interface, yet has to count.
    mutable std::atomic<int> runs{0};
    ProcessResult run(const fs::path& executable, const std::vector<std::string>& arguments,
                      const std::optional<fs::path>& folder, const Environment& environment,
                      double timeout) const override {
        ++runs;
        return ProcessRunner().run(executable, arguments, folder, environment, timeout);
    }
};

// The work folder's name is new on every run: any app unpacked there answers as "/unpacked/Mivane.app".
struct UnpackedSigning : FakeCodeSigning {
    // Only the direct parent's name decides: "/x/tmp/work/unpacked/Mivane.app" becomes
    // "/unpacked/Mivane.app", while the installed app keeps its full path. That lets SetUp
    // register an answer before the work folder exists.
    static fs::path key(const fs::path& path) {
        return path.parent_path().filename() == "unpacked" ? fs::path("/unpacked") / path.filename() : path;
    }
    // All three overrides have to translate the path the same way; one that didn't would look up
    // the random folder and miss the registered answer.
    bool makesStaticCode(const fs::path& path) const override { return FakeCodeSigning::makesStaticCode(key(path)); }
    int32_t checkValidity(const fs::path& path, uint32_t flags,
                          const std::optional<std::string>& requirement) const override {
        return FakeCodeSigning::checkValidity(key(path), flags, requirement);
    }
    std::optional<platform::SigningInformation> signingInformation(const fs::path& path) const override {
        return FakeCodeSigning::signingInformation(key(path));
    }
};

// Rewrites only the Info.plist (makeApp also makes a link that is there already).
void writeInfo(const fs::path& app, const std::string& build, const std::optional<std::string>& version) {
    // The build goes in as raw text, so tests can write malformed numbers. Without a version the
    // key is left out altogether, which is different from an empty string.
    std::string body = "<key>CFBundleVersion</key><string>" + build + "</string>";
    if (version) body += "<key>CFBundleShortVersionString</key><string>" + *version + "</string>";
    writeText(app / "Contents" / "Info.plist", xmlPropertyList("<dict>" + body + "</dict>"));
}

std::string infoOf(const fs::path& app) { return readText(app / "Contents" / "Info.plist"); }
// Searches the whole property list for the text between the tags. "1" doesn't match "1.0", but a
// version equal to the build would match too, so test data has to keep the two different.
bool hasBuild(const fs::path& app, const std::string& build) {
    return infoOf(app).find("<string>" + build + "</string>") != std::string::npos;
}

// A desktop application with the updater bundle two folders down, a feed and an archive of build 2.
struct Road : ::testing::Test {
    // Members are initialised in this order, and the later paths are built from the earlier ones:
    // dir, then app, then ownBundle. Moving app above dir would read a folder that isn't
    // constructed yet.
    HttpsServer server;
    TempDir dir{"road"};
    Ed25519::PrivateKey key = Ed25519::PrivateKey::generate();
    fs::path app = dir / "Applications" / "Mivane.app";
    fs::path ownBundle = app / "Contents" / "Helpers" / "TessetUpdater.app";
    UnpackedSigning signing;
    platform::ProcessApplications applications;
    CountingRunner runner;
    std::vector<Updater::Stage> stages;
    std::vector<double> sleeps;
    std::vector<fs::path> launches;
    int terminations = 0;
    std::string archive;
    UpdateRelease release;

    void SetUp() override {
        makeApp(app, "1", "1.0");
        // A real executable at this path lets a test start the "app" as a process that the updater
        // can find by its location.
        copyProgram("/bin/sleep", app / "Contents" / "MacOS" / "Mivane");
        writeUpdaterInfo("<key>TessetUpdateFeedURL</key><string>" + server.url("/feed.json") + "</string>" +
                         keyEntry());
        makeApp(dir / "stage" / "Mivane.app", "2", "2.0");
        // The order matters from here on: the release is made from the finished archive's bytes,
        // and the feed from the finished release. An archive changed afterwards no longer fits its
        // release.
        archive = zipFolder(dir / "stage", {"Mivane.app"}, dir / "stage.zip");
        server.serve("/Mivane-2.0.zip", archive);
        release = releaseFor(archive, "2.0", 2, server.url("/Mivane-2.0.zip"), key);
        server.serve("/feed.json", UpdateFeed{{release}}.encode());
        // The installed copy supplies the team, and the unpacked copy has to satisfy the
        // requirement made from that same team. With different teams here the install tests would
        // be refused.
        signing.set(app, FakeCodeSigning::Code().info(platform::SigningInformation{0, "TEAM1", std::nullopt}));
        signing.set("/unpacked/Mivane.app", FakeCodeSigning::Code().satisfying({Updates::requirement("TEAM1")}));
        // The updater puts its work folder in here, so an empty folder after a test proves that it
        // cleaned up.
        makeFolder(dir / "tmp");
    }

    std::string keyEntry() const {
        auto raw = key.publicKey().raw;
        return "<key>TessetUpdatePublicKey</key><string>" + Base64::encode(std::string(raw.begin(), raw.end())) +
               "</string>";
    }
    void writeUpdaterInfo(const std::string& body) {
        writeText(ownBundle / "Contents" / "Info.plist", xmlPropertyList("<dict>" + body + "</dict>"));
    }

    // Each call makes new services, but they write into the same fixture members. Records of
    // several updaters in one test therefore add up unless the test resets them. The pointers and
    // captured this also mean that an updater mustn't outlive the fixture.
    Updater::Services services() {
        Updater::Services made;
        made.ownBundle = ownBundle;
        made.signing = &signing;
        made.running = &applications;
        made.runner = &runner;
        made.launch = [this](const fs::path& path) { launches.push_back(path); return true; };
        // Returns at once, so a loop of pauses runs through without taking time and leaves its
        // lengths to be checked.
        made.sleep = [this](double seconds) { sleeps.push_back(seconds); };
        made.terminate = [this] { ++terminations; };
        made.observer = [this](const Updater& updater) { stages.push_back(updater.stage()); };
        made.session = Updates::session();
        // The test server's certificate isn't one the system knows; without this entry the feed
        // and archive transfers would fail.
        made.session.extraTrustedCertificate = server.certificate();
        // Both folders lie inside the temporary folder, so a replaced app doesn't land in the
        // user's own Trash.
        made.environment = {{"TMPDIR", (dir / "tmp").string()}, {"TESSET_TEST_TRASH_FOLDER", (dir / "Trash").string()}};
        return made;
    }

    std::vector<Kind> kinds() const {
        std::vector<Kind> out;
        for (const auto& stage : stages) out.push_back(stage.kind);
        return out;
    }
    bool archiveRequested() const {
        for (const auto& request : server.requests()) {
            if (request.find("/Mivane-2.0.zip") != std::string::npos) return true;
        }
        return false;
    }
    ChildProcess runCopy(const fs::path& program, bool ignoringTerm = false) {
        if (ignoringTerm) {
            // An ignored signal stays ignored across exec, so the program itself ignores TERM. The
            // first argument after the script becomes "$0", and exec keeps the process number
            // while replacing the shell, so the process runs from the app's path and not as
            // /bin/sh.
            return ChildProcess({"/bin/sh", {"sh", "-c", "trap '' TERM; exec \"$0\" 600", program.string()}, {}, {}, {}});
        }
        return ChildProcess({program, {program.string(), "600"}, {}, {}, {}});
    }
};

}  // namespace

TEST_F(Road, OnlyAVerifiedCopyReplacesTheAppAndTheOldOneGoesToTheTrash) {
    ChildProcess running = runCopy(app / "Contents" / "MacOS" / "Mivane");
    // Same program name in another folder: quitting by name alone would end this one too.
    fs::path other = copyProgram("/bin/sleep", dir / "Other" / "Mivane.app" / "Contents" / "MacOS" / "Mivane");
    ChildProcess elsewhere = runCopy(other);
    ASSERT_TRUE(running.started() && elsewhere.started());

    auto made = services();
    // A pause waits for the copy to end (it stays to be reaped), not for a clock.
    made.sleep = [&](double) {
        // WNOWAIT leaves the ended child as a zombie. That is what the state 'Z' below relies on,
        // and ChildProcess can still collect it. The call blocks until the child ends, so the
        // updater has to ask it to quit before its first pause.
        siginfo_t info{};
        ::waitid(P_PID, static_cast<id_t>(running.pid()), &info, WEXITED | WNOWAIT);
    };
    Updater updater(false, std::move(made));
    EXPECT_EQ(updater.mainApp(), app);
    // The first stage is set without telling the observer, which is why the recorded kinds below
    // begin with available and not with checking.
    EXPECT_EQ(updater.stage(), Updater::Stage::checking());
    updater.check();
    ASSERT_EQ(updater.stage(), Updater::Stage::available(release)) << updater.stage().text;
    updater.install(release);

    EXPECT_EQ(updater.stage(), Updater::Stage::upToDate("2.0")) << updater.stage().text;
    EXPECT_EQ(kinds(), (std::vector<Kind>{Kind::available, Kind::downloading, Kind::installing, Kind::upToDate}));
    EXPECT_TRUE(hasBuild(app, "2"));
    std::vector<fs::path> trashed(fs::directory_iterator(dir / "Trash"), fs::directory_iterator());
    // Stops the test here when the count is wrong, because the next line reads the first element.
    ASSERT_EQ(trashed.size(), 1u);
    EXPECT_TRUE(hasBuild(trashed[0], "1"));
    EXPECT_EQ(processState(running.pid()), 'Z');          // asked to quit and did
    EXPECT_NE(processState(elsewhere.pid()), 'Z');        // another place's copy is left alone
    EXPECT_TRUE(launches.empty());                        // the test Trash folder: no relaunch
    EXPECT_EQ(terminations, 0);                           // and the updater keeps running
    EXPECT_TRUE(fs::is_empty(dir / "tmp"));               // work folder gone
    // Unpacking is the one command that goes through the runner.
    EXPECT_EQ(runner.runs, 1);
}

TEST_F(Road, AStoppedUpdateSaysWhyAndLeavesTheAppInPlace) {
    // A tampered archive of the right length: refused before unzip ever runs.
    {
        std::string tampered = archive;
        // Flips one bit in the middle and keeps the length, so a length check can't catch it and
        // the digest has to.
        tampered[tampered.size() / 2] ^= 1;
        server.serve("/Mivane-2.0.zip", tampered);
        Updater updater(false, services());
        // Installing needs no check beforehand: the release is handed in directly and the updater
        // starts from its first stage.
        updater.install(release);
        EXPECT_EQ(updater.stage(), Updater::Stage::failed(Updates::Problem::wrongHash().what()));
        EXPECT_EQ(runner.runs, 0);
        server.serve("/Mivane-2.0.zip", archive);
    }
    // A copy that ignores the request: 40 waits, then "didn't quit", nothing swapped.
    {
        ChildProcess stubborn = runCopy(app / "Contents" / "MacOS" / "Mivane", true);
        ASSERT_TRUE(stubborn.started());
        Updater updater(false, services());
        updater.install(release);
        EXPECT_EQ(updater.stage(), Updater::Stage::failed(Updater::didntQuit));
        // 40 pauses of 0.25 make 10 seconds, recorded and not waited for. The vector holds nothing
        // else because the tampered archive was refused before a running copy was waited for.
        EXPECT_EQ(sleeps, std::vector<double>(40, 0.25));
        EXPECT_NE(processState(stubborn.pid()), 'Z');
    }
    // Checked after both failures together: neither may have swapped the app, made a Trash folder,
    // left a work folder or launched anything.
    EXPECT_TRUE(hasBuild(app, "1"));
    EXPECT_FALSE(fs::exists(dir / "Trash"));
    EXPECT_TRUE(fs::is_empty(dir / "tmp"));
    EXPECT_TRUE(launches.empty());

    // No team on the running copy: nothing is fetched or made.
    signing.set(app, FakeCodeSigning::Code().info(platform::SigningInformation{}));
    Updater unsignedCopy(false, services());
    unsignedCopy.install(release);
    EXPECT_EQ(unsignedCopy.stage(), Updater::Stage::failed(Updater::notSignedByTeam));
    // The stages of all three updaters are in one vector. The first two installs reached
    // downloading once each, so a count of 2 shows that the third stopped before it.
    EXPECT_EQ(std::count(stages.begin(), stages.end(), Updater::Stage::downloading(release)), 2);
    EXPECT_TRUE(fs::is_empty(dir / "tmp"));
}

TEST_F(Road, ChecksAndQuietEndings) {
    struct Case {
        const char* name;
        std::string updaterInfo;  // empty: keep the fixture's
        std::string appBuild;
        std::optional<std::string> appVersion;
        Updater::Stage expected;
        // Whether the test server sees a request. It is false for the http feed as well, since
        // that address isn't the test server's.
        bool requestsFeed;
    };
    const std::string feedOnly = "<key>TessetUpdateFeedURL</key><string>" + server.url("/feed.json") + "</string>";
    // The feed offers build 2. "0001" reads as 1 and gets the offer, "0042" reads as 42 and
    // doesn't, and "+2" equals the offered build. "12a" isn't a number and counts as 0, so such a
    // copy is offered the release.
    const std::vector<Case> cases{
        {"no key", feedOnly, "1", "1.0", Updater::Stage::notSetUp(), false},
        {"no feed", keyEntry(), "1", "1.0", Updater::Stage::notSetUp(), false},
        {"http feed", "<key>TessetUpdateFeedURL</key><string>http://127.0.0.1:1/feed.json</string>" + keyEntry(),
         "1", "1.0", Updater::Stage::failed(""), false},
        {"newer release", "", "0001", "1.0", Updater::Stage::available(release), true},
        {"leading zeros", "", "0042", "1.0", Updater::Stage::upToDate("1.0"), true},
        {"same build", "", "+2", "1.0", Updater::Stage::upToDate("1.0"), true},
        {"no short version", "", "2", std::nullopt, Updater::Stage::upToDate("?"), true},
        {"build not a number", "", "12a", "1.0", Updater::Stage::available(release), true},
    };
    for (bool quiet : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (quiet ? " quiet" : ""));
            writeInfo(app, c.appBuild, c.appVersion);
            // Written anew in each round, because the round before may have left a property list
            // without a key or feed.
            writeUpdaterInfo(c.updaterInfo.empty() ? feedOnly + keyEntry() : c.updaterInfo);
            // The server's request list grows over all rounds, so a round is judged by the
            // difference.
            const size_t before = server.requests().size();
            int shown = 0;
            auto made = services();
            made.bringForward = [&] { ++shown; };
            // The counter belongs to the fixture and would otherwise carry over from the round
            // before.
            terminations = 0;
            Updater updater(quiet, std::move(made));
            updater.check();
            if (c.expected.kind == Kind::failed) {
                EXPECT_EQ(updater.stage().kind, Kind::failed);
                // The rest of the text comes from the failed transfer, so the beginning is all
                // that is compared.
                EXPECT_TRUE(updater.stage().text.starts_with("Couldn't check for updates: ")) << updater.stage().text;
            } else {
                EXPECT_EQ(updater.stage(), c.expected);
            }
            EXPECT_EQ(server.requests().size() > before, c.requestsFeed);
            const bool offered = c.expected.kind == Kind::available;
            // A quiet updater with nothing to offer ends itself without showing up, even after a
            // failure: terminations 1, shown 0. With an offer, or when not quiet, it comes forward
            // once and keeps running: terminations 0, shown 1.
            EXPECT_EQ(terminations, quiet && !offered ? 1 : 0);
            EXPECT_EQ(shown, quiet && !offered ? 0 : 1);
        }
    }
}

TEST(UpdaterModelTest, CurrentBuildReadsOnlyAWholeDecimalNumber) {
    TempDir dir("build");
    const fs::path app = dir / "Mivane.app";
    Updater::Services services;
    // The other services stay unset, since reading the build needs just the bundle's place: the
    // desktop application is found from its own path.
    services.ownBundle = app / "Contents" / "Helpers" / "U.app";
    Updater updater(true, services);
    // A minus sign and leading zeros are accepted. A trailing letter, a leading space, empty text
    // and a number beyond 64 bits give 0 and not a partial value such as 12. One updater answers
    // for all the texts, so the property list has to be read again on each call.
    for (auto [text, build] : std::vector<std::pair<std::string, int64_t>>{
             {"0042", 42}, {"-3", -3}, {"12a", 0}, {"", 0}, {" 7", 0}, {"99999999999999999999", 0}}) {
        writeInfo(app, text, "1.0");
        EXPECT_EQ(updater.currentBuild(), build) << text;
    }
    // The right number with the wrong type: an integer entry isn't taken for the build's text and
    // counts as 0.
    writeText(app / "Contents" / "Info.plist", xmlPropertyList("<dict><key>CFBundleVersion</key><integer>5</integer></dict>"));
    EXPECT_EQ(updater.currentBuild(), 0);
    EXPECT_EQ(updater.currentVersion(), "?");
    // An unreadable property list gives 0 too and doesn't throw.
    writeText(app / "Contents" / "Info.plist", "not a list");
    EXPECT_EQ(updater.currentBuild(), 0);
}

TEST(UpdaterViewTest, TitlesBodiesAndButtons) {
    UpdateRelease release;
    release.version = "2.1";
    release.notes = "";
    using Style = UpdaterView::Style;
    using ItemKind = UpdaterView::Item::Kind;
    using Key = UpdaterView::Key;
    using Action = UpdaterView::Action;
    const std::vector<UpdaterView::Button> ok{{"OK", Key::defaultAction, Action::quit}};
    struct Case {
        Updater::Stage stage;
        std::string title;
        std::vector<UpdaterView::Item> body;
        std::vector<UpdaterView::Button> buttons;
    };
    // Stages that are still working (checking, downloading, installing) have no buttons, so they
    // offer nothing to press. Empty notes still produce their own item, which keeps the size text
    // at index 1; the last check of this test relies on that.
    const std::vector<Case> cases{
        {Updater::Stage::upToDate("?"), "Mivane ? is up to date",
         {{ItemKind::text, "You have the newest version.", Style::secondary}}, ok},
        {Updater::Stage::available(release), "Mivane 2.1 is available",
         {{ItemKind::text, "", Style::notes},
          {ItemKind::text,
           "0 KB. Checked against Mivane's signature before it's used; your current copy goes to the Trash, not away.",
           Style::size}},
         {{"Not Now", Key::cancel, Action::quit}, {"Install and Relaunch", Key::defaultAction, Action::install}}},
        {Updater::Stage::downloading(release), "Downloading Mivane 2.1\u2026", {{ItemKind::progressBar, "", Style::body}}, {}},
        {Updater::Stage::installing(release), "Installing Mivane 2.1\u2026", {{ItemKind::progressBar, "", Style::body}}, {}},
        {Updater::Stage::failed("Line one.\nLine two."), "The update didn't go ahead",
         {{ItemKind::text, "Line one.\nLine two.", Style::warning}, {ItemKind::text, "Nothing was changed.", Style::footnote}},
         ok},
        {Updater::Stage::checking(), "Checking for updates\u2026", {{ItemKind::spinner, "", Style::body}}, {}},
        {Updater::Stage::notSetUp(), "Updates",
         {{ItemKind::text, "Updates aren't set up for this copy of Mivane.", Style::secondary}}, ok},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(UpdaterView::title(c.stage), c.title);
        EXPECT_EQ(UpdaterView::body(c.stage), c.body);
        EXPECT_EQ(UpdaterView::buttons(c.stage), c.buttons);
    }
    // Sizes count in decimal units: 1,500,000 bytes are 1.5 MB.
    release.length = 1'500'000;
    EXPECT_TRUE(UpdaterView::body(Updater::Stage::available(release))[1].text.starts_with("1.5 MB. Checked"));
}

TEST(UpdaterViewTest, OutsideTextCantSteerTheTerminal) {
    // Tab, line feed and the no-break space stay; escape, carriage return and delete each become
    // U+FFFD. The two bytes C2 9B are one control character and so give one replacement, not two.
    // The literals are split because a hex escape would swallow a following "f" or "1".
    EXPECT_EQ(UpdaterView::terminalSafe("a\x1b[2Jb\tc\nd\re\x7f" "f\xc2\x9b" "1m\xc2\xa0"),
              "a\uFFFD[2Jb\tc\nd\uFFFDe\uFFFD" "f\uFFFD" "1m\xc2\xa0");
    UpdateRelease release;
    release.version = "2\x1b]0;x\x07";
    release.notes = "\x1b[31mred";
    // Version and notes both come from the feed, so the panel has to clean both. The rest of a
    // broken sequence stays as visible text, as "[31mred" shows.
    const std::string panel = UpdaterView::panel(Updater::Stage::available(release));
    EXPECT_EQ(panel.find('\x1b'), std::string::npos);
    EXPECT_EQ(panel.find('\x07'), std::string::npos);
    EXPECT_NE(panel.find("\uFFFD[31mred"), std::string::npos);
}

TEST_F(Road, TheWindowsKeys) {
    // Return installs; a line that is no key is ignored; the end of input presses "OK".
    std::istringstream input("maybe\n\n");
    std::ostringstream output;
    EXPECT_EQ(TessetUpdaterApp::run({"--background"}, services(), input, output), 0);
    const std::string text = output.str();
    EXPECT_EQ(text.find("Checking"), std::string::npos);  // quietly, the window appears with the offer
    EXPECT_NE(text.find("Mivane 2.0 is available\nnotes\n" + ByteFormat::string(release.length) + ". Checked"), std::string::npos) << text;
    EXPECT_NE(text.find("[Not Now] q   [Install and Relaunch] Return"), std::string::npos);
    EXPECT_NE(text.find("Mivane 2.0 is up to date"), std::string::npos) << text;
    EXPECT_TRUE(hasBuild(app, "2"));

    // "q" is "Not Now": nothing happens.
    std::istringstream quit("q\n\n");
    std::ostringstream quitOutput;
    // The first run installed build 2. Writing the old numbers back is enough to get the offer
    // again.
    writeInfo(app, "1", "1.0");
    EXPECT_EQ(TessetUpdaterApp::run({}, services(), quit, quitOutput), 0);
    EXPECT_NE(quitOutput.str().find("Checking for updates"), std::string::npos);
    EXPECT_EQ(quitOutput.str().find("Downloading"), std::string::npos);
    EXPECT_TRUE(hasBuild(app, "1"));
}
