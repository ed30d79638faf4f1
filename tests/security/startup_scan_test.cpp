/*
 * Runs StartupScan over property lists written to temporary folders, with launchctl replaced by a
 * fake runner and the signature check by a recorder. The scan joins three inputs for each file:
 * its settings, the disabled and running labels launchctl reports, and the caller's dates for
 * files turned off earlier. Each resulting item is then checked for its state, signer and
 * assessment. The launchctl parsers are tested alone first, and the default folders and place
 * names last.
 */
#include "core/security/startup_scan.h"
#include "tests/support/fake_runner.h"
#include "tests/support/property_list_fixture.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

using namespace tesset;
using namespace tesset::testing;
namespace fs = std::filesystem;
using Place = StartupItem::Place;

namespace {

// Stands in for the signature check and notes each path it is asked about. The list and its lock
// sit behind shared pointers, so the callback and the test see the same list even after the
// callback is copied. The lock allows calls from several threads. A path with "/Trusted/" in it
// counts as signed and the rest as unsigned, so a test picks the verdict by picking the folder.
struct RecordingSigner {
    std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
    std::shared_ptr<std::vector<std::string>> asked = std::make_shared<std::vector<std::string>>();
    StartupScan::SignerCheck check() {
        return [mutex = mutex, asked = asked](const fs::path& path) {
            std::lock_guard lock(*mutex);
            asked->push_back(path.string());
            return path.string().find("/Trusted/") != std::string::npos ? Signer::developerID("T", "Trusted Maker")
                                                                         : Signer::notSigned();
        };
    }
};

// An empty body gives an empty dictionary, which the scan treats as an empty settings file.
std::string plist(const std::string& body) { return xmlPropertyList("<dict>" + body + "</dict>"); }

// Looks items up by file name, not by label, since some files here have no usable label. The
// pointer leads into the caller's vector, so it holds only while that vector is unchanged, and it
// is null when nothing matches.
const StartupItem* find(const std::vector<StartupItem>& items, const std::string& name) {
    for (const auto& item : items) {
        if (item.plist.filename() == name) return &item;
    }
    return nullptr;
}

}  // namespace

TEST(StartupScanTest, ParsesLaunchctlOutputs) {
    // Both quoted and bare labels are read, and "true" means the same as "disabled". com.a appears
    // twice and the later line wins, giving false. The com.d line has two arrows, so it is
    // dropped.
    auto disabled = StartupScan::disabledLabels(
        "disabled services = {\n\t\"com.a\" => disabled\n\t\"com.b\" => enabled\n\tcom.c => true\n\t\"com.d\" => x => disabled\n\t\"com.a\" => false\n\t\"com.e\" => disabled\n}\n");
    EXPECT_EQ(disabled, (std::map<std::string, bool>{{"com.a", false}, {"com.b", false}, {"com.c", true}, {"com.e", true}}));
    // A row counts when its first column is a process number and it has a label in the third. That
    // rules out the "-", the empty first column and the row ending after "77\t0". A negative
    // status or an extra column doesn't matter.
    auto running = StartupScan::runningLabels("PID\tStatus\tLabel\n123\t0\tcom.running\n-\t0\tcom.stopped\n\t0\tcom.empty\n77\t0\n12\t-9\tcom.killed\tmore\n");
    EXPECT_EQ(running, (std::set<std::string>{"com.running", "com.killed"}));
    // The first line is taken as the header even when it looks like a row, so nothing is left
    // here.
    EXPECT_TRUE(StartupScan::runningLabels("123\t0\tcom.only-header").empty());
}

TEST(StartupScanTest, ScansTheFoldersInOrder) {
    TempDir dir("startup");
    const fs::path home = dir / "home";
    const fs::path agents = home / "Library" / "LaunchAgents";
    const fs::path daemons = dir / "LaunchDaemons";
    makeFolder(agents);
    makeFolder(daemons);
    makeFolder(home / "Documents");
    writeText(dir / "Trusted" / "tool", "\x7f" "ELF");
    writeText(dir / "bin" / "plain", "#!/bin/sh\n");

    writeText(agents / "a.plist", plist("<key>Label</key><string>com.a</string><key>ProgramArguments</key><array>"
                                        "<string>/bin/sh</string><string>-c</string><string>echo hi</string></array>"
                                        "<key>RunAtLoad</key><true/>"));
    // The label is a number, so the file name "b" has to stand in for it. RunAtLoad is false, but
    // the KeepAlive dictionary still makes the item start automatically.
    writeText(agents / "b.plist", binaryPropertyList(plist(
                                      "<key>Label</key><integer>4</integer><key>Program</key><string>" +
                                      (dir / "Trusted" / "tool").string() +
                                      "</string><key>KeepAlive</key><dict><key>SuccessfulExit</key><false/></dict>"
                                      "<key>RunAtLoad</key><false/><key>Disabled</key><true/>")));
    writeText(dir / "real" / "c.plist", plist("<key>Label</key><string>com.c</string><key>Program</key><string>" +
                                              (dir / "bin" / "plain").string() + "</string>"));
    // The link is relative to the folder it sits in: three steps up from home/Library/LaunchAgents
    // is the temporary root. Resolving it against the working directory would miss the file.
    makeSymlink("../../../real/c.plist", agents / "c.plist");
    makeSymlink(dir / "gone.plist", agents / "d.plist");
    // The target is a valid file, so if the scan followed the link into Documents, its program
    // would show up in the item.
    writeText(home / "Documents" / "e.plist", plist("<key>Program</key><string>/Documents-only</string>"));
    makeSymlink(home / "Documents" / "e.plist", agents / "e.plist");
    writeText(agents / "f.plist", plist(""));
    writeText(agents / "g.plist", plist("<key>Label</key><string>com.g</string>"));
    // An upper-case ending, a folder named like a property list and a .txt file must all be left
    // out of the result.
    writeText(agents / "h.PLIST", plist(""));
    makeFolder(agents / "i.plist");
    writeText(agents / "j.txt", plist(""));
    writeText(agents / "k.plist", "{ Label = \"com.k\"; }");
    writeText(agents / "l.plist", plist("<key>Label</key><string>com.l</string><key>ProgramArguments</key><array>"
                                        "<string>relative/tool</string></array>"));
    writeText(daemons / "z.plist", plist("<key>Label</key><string>com.z</string><key>ProgramArguments</key><array>"
                                         "<string>" + (dir / "Trusted" / "tool").string() + "</string></array>"));

    auto runner = std::make_shared<FakeRunner>();
    // This list covers the user's session and the next one the system. com.z is a daemon, so its
    // entry here must not disable it, and the system's "false" for com.a must not turn the agent
    // back on.
    runner->answer("/bin/launchctl", {"print-disabled", "gui/" + std::to_string(::getuid())},
                   FakeRunner::ok("\t\"com.a\" => disabled\n\t\"com.z\" => disabled\n"));
    runner->answer("/bin/launchctl", {"print-disabled", "system"}, FakeRunner::ok("\t\"com.a\" => false\n"));
    runner->answer("/bin/launchctl", {"list"}, FakeRunner::ok("PID\tStatus\tLabel\n55\t0\tcom.c\n56\t0\tcom.z\n"));
    RecordingSigner signer;
    StartupScan scan(home, runner, signer.check(), std::vector<std::pair<Place, fs::path>>{
                                                       {Place::yourAgents, agents}, {Place::systemDaemons, daemons}});
    const Date turnedOff = IsoDate::fromUnix(1700000000);
    // The map says a.plist was turned off at this date. As the file is there again, its item must
    // carry the date in cameBackAfter.
    auto items = scan.scan({{(agents / "a.plist").string(), turnedOff}});

    std::vector<std::string> names;
    for (const auto& item : items) names.push_back(item.plist.filename().string());
    // Items are sorted by file name within a folder, and the folders keep the order they were
    // given in, so the daemon comes last.
    EXPECT_EQ(names, (std::vector<std::string>{"a.plist", "b.plist", "c.plist", "d.plist", "e.plist", "f.plist",
                                               "g.plist", "k.plist", "l.plist", "z.plist"}));
    auto calls = runner->calls();
    // launchctl is asked once per list and not once per item: three calls serve ten items.
    ASSERT_EQ(calls.size(), 3u);
    for (const auto& call : calls) EXPECT_EQ(call.timeout, 15);

    const auto* a = find(items, "a.plist");
    EXPECT_EQ(a->label, "com.a");
    EXPECT_EQ(a->inlineCommand, "echo hi");
    EXPECT_TRUE(a->startsAutomatically);
    EXPECT_TRUE(a->isDisabled);
    EXPECT_EQ(a->cameBackAfter, turnedOff);
    EXPECT_TRUE(a->assessment.isWorthALook());

    const auto* b = find(items, "b.plist");
    EXPECT_EQ(b->label, "b");
    EXPECT_TRUE(b->startsAutomatically);
    EXPECT_TRUE(b->isDisabled);
    EXPECT_EQ(b->assessment, Assessment::trusted("Trusted Maker"));
    EXPECT_EQ(b->cameBackAfter, std::nullopt);

    const auto* c = find(items, "c.plist");
    // The item keeps the path of the link, although its label and program come from the target.
    EXPECT_EQ(c->plist, agents / "c.plist");
    EXPECT_EQ(c->label, "com.c");
    EXPECT_TRUE(c->isRunning);
    // The reason is searched for and not compared as a whole list, because the temporary folder's
    // own location can add another reason.
    EXPECT_NE(std::find(c->assessment.reasons.begin(), c->assessment.reasons.end(),
                        "It runs a script (" + (dir / "bin" / "plain").string() +
                            "). Scripts aren't signed, so no known developer vouches for it."),
              c->assessment.reasons.end());

    const auto* d = find(items, "d.plist");
    // Here "missing" is about the settings file's target, since no program could be read at all.
    EXPECT_EQ(d->signer, Signer::missing());
    EXPECT_EQ(d->assessment.reasons, std::vector<std::string>{"Its settings file is a link to " + (dir / "gone.plist").string() +
                                                              ", which isn't there any more, so it does nothing. Usually left behind by an app you removed."});

    const auto* e = find(items, "e.plist");
    // Checked with ASSERT because the sentence below is built from the folder name this signer
    // carries.
    ASSERT_EQ(e->signer.kind, Signer::Kind::privateFolder);
    EXPECT_EQ(e->assessment.reasons.at(0), "Its settings file is a link to a file in " + e->signer.text +
                                               ". Mivane never opens files there, so what it runs wasn't checked.");
    EXPECT_EQ(e->program, std::nullopt);

    EXPECT_EQ(find(items, "f.plist")->assessment.reasons.at(0),
              "Its settings file is empty, so it does nothing. Usually left behind by an app's updater or uninstaller.");
    EXPECT_EQ(find(items, "k.plist")->assessment,
              Assessment::worthALook({"Its settings file isn't a valid property list, so launchd can't use it."}));
    EXPECT_EQ(find(items, "l.plist")->signer, Signer::missing());  // never looked up against our own folder

    const auto* z = find(items, "z.plist");
    EXPECT_FALSE(z->isDisabled);  // the user's list doesn't count for daemons
    EXPECT_TRUE(z->isRunning);
    EXPECT_EQ(z->place, Place::systemDaemons);

    // The signer was asked once per program, never about a file in a private area.
    std::vector<std::string> asked = *signer.asked;
    // b.plist and z.plist name the same tool from different folders, so a count of 1 shows that
    // one answer serves both.
    EXPECT_EQ(std::count(asked.begin(), asked.end(), (dir / "Trusted" / "tool").string()), 1);
    for (const auto& path : asked) EXPECT_EQ(path.find("Documents"), std::string::npos) << path;
}

TEST(StartupScanTest, UnreadableFileAndMissingLaunchctl) {
    TempDir dir("startup2");
    const fs::path agents = dir / "home" / "Library" / "LaunchAgents";
    writeText(agents / "g.plist", plist("<key>Label</key><string>com.g</string>"));
    ::chmod((agents / "g.plist").c_str(), 0000);
    auto runner = std::make_shared<FakeRunner>();  // launchctl can't be started
    RecordingSigner signer;
    StartupScan scan(dir / "home", runner, signer.check(),
                     std::vector<std::pair<Place, fs::path>>{{Place::yourAgents, agents}});
    // Returns a number instead of using expectations, so the outcome can be handed back through
    // runAsNobody: 1 for a wrong item count, 2 for a wrong field.
    auto body = [&] {
        auto items = scan.scan({});
        if (items.size() != 1) return 1;
        const auto& g = items[0];
        // The label is "g" and not "com.g", which shows that it came from the file name and not
        // from the contents. Without launchctl the item counts as neither disabled nor running.
        bool ok = g.label == "g" && g.signer == Signer::unreadable() && g.startsAutomatically && !g.isDisabled &&
                  !g.isRunning &&
                  g.assessment == Assessment::notChecked(
                                      "Only an administrator can read its settings, so what it runs wasn't checked.");
        return ok ? 0 : 2;
    };
    // Root can read a file whatever its mode, so under root the check has to run as another user
    // to meet the unreadable file.
    EXPECT_EQ(::geteuid() == 0 ? runAsNobody(body) : body(), 0);
}

TEST(StartupScanTest, PlacesAndDefaults) {
    EXPECT_EQ(title(Place::yourAgents), "Starts when you log in");
    EXPECT_EQ(title(Place::allUsersAgents), "Starts when anyone logs in");
    EXPECT_EQ(title(Place::systemDaemons), "Starts with the Mac, as the system");
    // Each place's text form must parse back to the same place. The line after shows that the case
    // of the letters matters.
    for (auto place : allStartupPlaces) EXPECT_EQ(parseStartupPlace(toString(place)), place);
    EXPECT_EQ(parseStartupPlace("YourAgents"), std::nullopt);
    // Leaving out the folder list selects the defaults, of which the agents folder checked below
    // depends on the given home.
    StartupScan scan("/Users/me", std::make_shared<FakeRunner>(), [](const fs::path&) { return Signer::notSigned(); });
    ASSERT_EQ(scan.roots.size(), 3u);
    EXPECT_EQ(scan.roots[0].second, fs::path("/Users/me/Library/LaunchAgents"));
    EXPECT_EQ(scan.roots[2], std::make_pair(Place::systemDaemons, fs::path("/Library/LaunchDaemons")));
}
