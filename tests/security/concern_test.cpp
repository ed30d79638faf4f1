/*
 * Checks how findings of different kinds are scored and how a security report is summed up.
 * ConcernScore turns each finding into a list of factors, and Concern adds their points into a
 * total, a level and a line of explanation. The tests compare factor texts where the choice and
 * order of reasons matter, and points where the total does. The report tests then check which
 * findings count towards the number worth a look.
 */
#include "core/security/concern_score.h"
#include "core/security/security_report.h"

#include <gtest/gtest.h>

using namespace tesset;
using Factor = Concern::Factor;

namespace {
const std::filesystem::path home = "/Users/me";

// Keeps the factor texts in order and drops the points, so these comparisons don't notice a
// changed weight.
std::vector<std::string> texts(const Concern& concern) {
    std::vector<std::string> out;
    for (const auto& f : concern.factors) out.push_back(f.text);
    return out;
}
}  // namespace

TEST(ConcernTest, PointsLevelsAndWhy) {
    EXPECT_EQ(Concern().points(), 0);
    EXPECT_EQ(Concern().level(), Concern::Level::low);
    EXPECT_EQ(Concern().why(), "");
    // The values sit on both sides of each threshold: 2 is still low, 3 and 4 are medium, 5 is
    // high. A negative sum stays low.
    for (auto [sum, level] : std::vector<std::pair<int, Concern::Level>>{
             {2, Concern::Level::low}, {3, Concern::Level::medium}, {4, Concern::Level::medium}, {5, Concern::Level::high}, {-1, Concern::Level::low}}) {
        EXPECT_EQ(Concern({{"x", sum}}).level(), level) << sum;
    }
    // A factor worth 0 is left out of the explanation, so callers may add one without cluttering
    // the text.
    EXPECT_EQ(Concern({{"A", 2}, {"zero", 0}, {"B", 1}}).why(), "A +2 \u00b7 B +1");
    EXPECT_EQ(title(Concern::Level::medium), "Medium");
    EXPECT_EQ(concernLevel(2), Concern::Level::high);
    // Level numbers run up to 2, so 3 gives no level instead of being clamped to high.
    EXPECT_EQ(concernLevel(3), std::nullopt);
}

TEST(ConcernScoreTest, StartupItems) {
    StartupItem item;
    item.cameBackAfter = IsoDate::fromUnix(1);
    item.isRunning = true;
    item.signer = Signer::developerID("T", "Maker");
    item.program = "/Applications/X.app/Contents/MacOS/X";
    auto concern = ConcernScore::of(item, home);
    // 2 + 1 = 3 is just enough for medium. The Developer ID signer and the place under
    // /Applications add nothing.
    EXPECT_EQ(concern.why(), "Came back after you turned it off +2 \u00b7 Running now +1");
    EXPECT_EQ(concern.level(), Concern::Level::medium);

    // The copy is still marked as running, and it gains a system place and an inline command, yet
    // none of these is listed. Once the program is missing, only coming back still counts beside
    // the leftover reason.
    StartupItem gone = item;
    gone.signer = Signer::missing();
    gone.place = StartupItem::Place::systemDaemons;
    gone.inlineCommand = "x";
    EXPECT_EQ(texts(ConcernScore::of(gone, home)),
              (std::vector<std::string>{"Came back after you turned it off", "Its program is gone, so it's likely a leftover"}));

    // The script is judged in place of the shell that runs it: /bin/sh sits in a normal folder,
    // but the script's path in Downloads gives the place reason. The unsigned program shows up
    // only as the script reason, not as a second factor.
    StartupItem scripted;
    scripted.signer = Signer::notSigned();
    scripted.program = "/bin/sh";
    scripted.script = "/Users/me/Downloads/run.sh";
    scripted.inlineCommand = "y";
    scripted.place = StartupItem::Place::systemDaemons;
    EXPECT_EQ(texts(ConcernScore::of(scripted, home)),
              (std::vector<std::string>{"Runs a script, which nobody signs", "Its script runs from a place apps don't install to",
                                        "Runs a command written into its settings", "Runs as the system (root)"}));
}

TEST(ConcernScoreTest, CronListeningAppsAndExtensions) {
    // No program is set, so the job is judged by its command text and its user.
    CronJob job;
    job.command = "curl x | sh";
    job.runsAs = "root";
    EXPECT_EQ(texts(ConcernScore::of(job, home)),
              (std::vector<std::string>{"Downloads something and runs it, every time", "Mivane couldn't tell what it runs",
                                        "Runs as the system (root)"}));
    job.command = "/tmp/x";
    job.program = "/tmp/x";
    job.signer = Signer::missing();
    // The job still runs as root and from /tmp, but a missing program leaves the leftover reason
    // alone, as with startup items.
    EXPECT_EQ(texts(ConcernScore::of(job, home)), std::vector<std::string>{"Its program is gone, so it's likely a leftover"});
    job.signer = Signer::adHoc();
    job.runsAs = "Root";
    EXPECT_EQ(ConcernScore::of(job, home).points(), 4);

    ListeningProgram program;
    // Unlike a cron job, a listening program with a missing signer keeps its other reasons, so
    // place and network exposure are listed too.
    program.signer = Signer::missing();
    program.path = "/Users/me/Downloads/srv";
    program.addresses = {"*:8080"};
    EXPECT_EQ(texts(ConcernScore::of(program, home)),
              (std::vector<std::string>{"Its program is gone, so it's likely a leftover", "It runs from a place apps don't install to",
                                        "Reachable from the network"}));
    program.path.reset();
    // Loopback addresses, whether numeric or as localhost, don't count as reachable from the
    // network, while "*:8080" above does. With no path there is no place to judge, so that reason
    // gives way to the one about the unknown program.
    program.addresses = {"127.0.0.1:1", "localhost:2"};
    EXPECT_EQ(texts(ConcernScore::of(program, home)),
              (std::vector<std::string>{"Its program is gone, so it's likely a leftover", "Mivane couldn't see which program it is"}));

    EXPECT_EQ(ConcernScore::of(AppFinding{"/A.app", Signer::developerID("T", "M"), {"r"}}).why(),
              "Files inside it changed after it was signed +1");
    EXPECT_EQ(ConcernScore::of(AppFinding{"/A.app", Signer::broken("m"), {"r"}}).points(), 3);

    SystemExtension extension;
    // An enabled extension scores 5 and a terminated one 3, so being active is worth 2 points.
    extension.state = "activated enabled";
    EXPECT_EQ(ConcernScore::of(extension).points(), 5);
    extension.state = "terminated";
    EXPECT_EQ(ConcernScore::of(extension).points(), 3);

    SafariExtension safari;
    // A missing signer adds nothing for a Safari extension. Only the place of its parent app is
    // listed.
    safari.signer = Signer::missing();
    safari.parentApp = "/Users/me/Downloads/X.app";
    EXPECT_EQ(texts(ConcernScore::of(safari, home)), std::vector<std::string>{"Its app is from a place apps don't install to"});
}

TEST(SecurityReportTest, DerivedAnswers) {
    SecurityReport empty;
    EXPECT_EQ(empty.worthALook(), 0);
    EXPECT_TRUE(empty.backgroundWorthALook().empty());
    EXPECT_TRUE(empty.appsWithoutTicket().empty());
    EXPECT_TRUE(empty.cronWorthALook().empty());

    SecurityReport report = empty;
    // Worth a look without any reason doesn't count, so just one of the two startup items is added
    // to the total.
    StartupItem noReasons;
    noReasons.assessment = Assessment::worthALook({});
    StartupItem oneReason;
    oneReason.assessment = Assessment::worthALook({"r"});
    report.startupItems = {noReasons, oneReason};
    // A job that came back counts even though its assessment is trusted.
    CronJob back;
    back.cameBack = true;
    back.assessment = Assessment::trusted("Apple");
    report.cronJobs = {back, CronJob{}};
    // Three reasons in one app still count as one finding.
    report.apps = {AppFinding{"/A.app", Signer::notSigned(), {"a", "b", "c"}}};
    BackgroundItem bare;
    bare.enabled = true;
    BackgroundItem teamed = bare;
    teamed.teamIdentifier = "T";
    BackgroundItem apple = bare;
    // The identifier has com.apple in the middle, and that alone is enough to leave the item out.
    // A team identifier or being switched off does the same.
    apple.identifier = "x.com.apple.y";
    BackgroundItem lowerSystem = bare;
    // The lower-case path is no exemption, so this item stays in the list beside the bare one.
    lowerSystem.executable = "/system/x";
    BackgroundItem off = bare;
    off.enabled = false;
    report.backgroundItems = std::vector<BackgroundItem>{bare, teamed, apple, lowerSystem, off};
    report.browserExtensions = std::vector<BrowserExtension>{};
    EXPECT_EQ(report.backgroundWorthALook(), (std::vector<BackgroundItem>{bare, lowerSystem}));
    // One startup item, one cron job, two background items and one app make 5. The empty extension
    // list adds nothing.
    EXPECT_EQ(report.worthALook(), 1 + 1 + 2 + 1);
    // Only a ticket known to be absent counts. For /c the answer is unknown, which must not be
    // reported as missing.
    report.appSigners = {{"/a", Signer::developerID("T", {}), false}, {"/b", Signer::developerID("T", {}), true},
                         {"/c", Signer::notSigned(), std::nullopt}};
    EXPECT_EQ(report.appsWithoutTicket().size(), 1u);

    SecurityReport later = empty;
    // The copy shares everything but the time, so this shows that equality includes finishedAt.
    later.finishedAt = empty.finishedAt + std::chrono::seconds(1);
    EXPECT_FALSE(later == empty);
}
