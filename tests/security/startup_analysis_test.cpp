/*
 * Checks how a launchd property list becomes a resolved command, and how that command plus a
 * signer becomes a verdict with readable reasons. Command resolution and app lookup run against a
 * fake probe built from fixed sets, and assess gets hand-filled inputs, so those results don't
 * depend on the machine. Reasons are compared word for word, which makes a wording change in the
 * analysis show up here. The last test uses real files, because isScript takes a path and looks at
 * the file itself.
 */
#include "core/security/startup_analysis.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sys/stat.h>

using namespace tesset;
using namespace tesset::testing;
using namespace tesset::StartupAnalysis;
using platform::PropertyList;

namespace {

// Tilde expansion and the rules about the user's own folders are measured against this fixed home,
// so "~/bin/tool" must become "/Users/me/bin/tool" whoever runs the test.
const std::filesystem::path home = "/Users/me";

// A probe that knows a fixed set of executables and existing files.
FileProbe probeWith(std::set<std::string> executables, std::set<std::string> existing = {}) {
    // Executables are added to the existing paths, so a test names each path once and no file can
    // be executable yet absent.
    auto exists = existing;
    exists.insert(executables.begin(), executables.end());
    // The lambdas capture the sets by value because the probe outlives this function's parameters.
    // The second and third questions are answered from the same set.
    return FileProbe{[executables](const std::string& p) { return executables.contains(p); },
                     [exists](const std::string& p) { return exists.contains(p); },
                     [exists](const std::string& p) { return exists.contains(p); }};
}

// Each word is stored as a text entry. A list holding another type has to be built by hand, as the
// "not all texts" case does.
PropertyList::Dictionary arguments(std::vector<std::string> words) {
    PropertyList::Array list;
    for (auto& w : words) list.push_back(PropertyList{w});
    return {{"ProgramArguments", PropertyList{list}}};
}

}  // namespace

TEST(StartupAnalysisTest, Command) {
    // The probe leaves out /opt/py/python3.11 and "ghost" on purpose: an absolute path must come
    // back unchanged even when unknown, and a bare name found nowhere must stay bare.
    auto probe = probeWith({"/bin/sh", "/usr/bin/env", "/usr/bin/python3", "/bin/only-in-bin", "/usr/bin/open"});
    struct Case {
        const char* name;
        PropertyList::Dictionary plist;
        Command expected;
    };
    // The expected values are, in order, the program, the raw words, the script, the inline
    // command and the interpreter. In the env row, env and A=1 are passed over, python3 becomes
    // the interpreter and ~/bin/run.py the expanded script, while the program stays /usr/bin/env
    // and the raw words keep their tilde. A list with one entry that isn't text gives an empty
    // command, not a partial one.
    std::vector<Case> cases{
        {"sh -c", arguments({"/bin/sh", "-c", "echo hi"}),
         {"/bin/sh", {"/bin/sh", "-c", "echo hi"}, std::nullopt, "echo hi", "sh"}},
        {"env assignment python3 ~/script", arguments({"/usr/bin/env", "A=1", "python3", "~/bin/run.py"}),
         {"/usr/bin/env", {"/usr/bin/env", "A=1", "python3", "~/bin/run.py"}, "/Users/me/bin/run.py", std::nullopt, "python3"}},
        {"python3 -m", arguments({"python3", "-m", "http.server"}),
         {"/usr/bin/python3", {"python3", "-m", "http.server"}, std::nullopt, std::nullopt, "python3"}},
        {"python3.11 is an interpreter", arguments({"/opt/py/python3.11", "/x.py"}),
         {"/opt/py/python3.11", {"/opt/py/python3.11", "/x.py"}, "/x.py", std::nullopt, "python3.11"}},
        {"-c last goes on to the script", arguments({"/bin/bash", "/s.sh", "-c"}),
         {"/bin/bash", {"/bin/bash", "/s.sh", "-c"}, "/s.sh", std::nullopt, "bash"}},
        {"bare name only in /bin", arguments({"only-in-bin"}), {"/bin/only-in-bin", {"only-in-bin"}, {}, {}, {}}},
        {"bare name nowhere", arguments({"ghost", "x"}), {"ghost", {"ghost", "x"}, {}, {}, {}}},
        {"Program wins, tilde expanded", {{"Program", PropertyList{std::string("~/bin/tool")}}},
         {"/Users/me/bin/tool", {}, {}, {}, {}}},
        {"env without a program", arguments({"/usr/bin/env", "-i", "A=1"}),
         {"/usr/bin/env", {"/usr/bin/env", "-i", "A=1"}, {}, {}, {}}},
        {"not all texts", {{"ProgramArguments", PropertyList{PropertyList::Array{PropertyList{std::string("/bin/sh")}, PropertyList{int64_t(1)}}}}},
         {}},
        {"nothing", {}, {}},
    };
    // All rows share this one expectation, so the row's name is printed to tell which one failed.
    for (const auto& c : cases) EXPECT_EQ(command(c.plist, home, probe), c.expected) << c.name;
}

TEST(StartupAnalysisTest, OpenedApp) {
    auto probe = probeWith({}, {"/System/Applications/Notes.app", "/Applications/Utilities/Terminal.app"});
    using V = std::vector<std::string>;
    // The word after -b is a bundle identifier and is skipped. The path that follows is returned
    // although the probe doesn't know it.
    EXPECT_EQ(openedApp(V{"/usr/bin/open", "-b", "com.x", "/Applications/X.app"}, probe), "/Applications/X.app");
    // Words after --args belong to the opened app, so a path there doesn't name the app itself.
    EXPECT_EQ(openedApp(V{"/usr/bin/open", "--args", "/Applications/X.app"}, probe), std::nullopt);
    // A bare name gets ".app" added and is looked up in the application folders. The next line
    // shows that a name already ending in ".app" gets no second ending.
    EXPECT_EQ(openedApp(V{"/usr/bin/open", "-a", "Notes"}, probe), "/System/Applications/Notes.app");
    EXPECT_EQ(openedApp(V{"/usr/bin/open", "-a", "Terminal.app"}, probe), "/Applications/Utilities/Terminal.app");
    EXPECT_EQ(openedApp(V{"/usr/bin/open", "-a", "Nowhere"}, probe), std::nullopt);
    EXPECT_EQ(openedApp(V{"/usr/bin/open", "-a", "/Opt/A.app"}, probe), "/Opt/A.app");
    // An option in last place has no value after it, so the lookup must give nothing and not read
    // past the end of the list.
    EXPECT_EQ(openedApp(V{"/usr/bin/open", "-g", "-a"}, probe), std::nullopt);
    EXPECT_EQ(openedApp(V{"/usr/bin/open", "-b"}, probe), std::nullopt);
}

TEST(StartupAnalysisTest, PlacesAndTools) {
    EXPECT_EQ(locationConcern("/private/var/folders/ab/x/run", home),
              "It runs from a temporary folder (/private/var/folders/ab/x/run), where apps don't install themselves.");
    EXPECT_EQ(locationConcern("/Users/Shared/x", home), "It runs from /Users/Shared, a folder any user can write to.");
    EXPECT_EQ(locationConcern("/Users/me/Downloads/x", home), "It runs from your Downloads folder.");
    EXPECT_EQ(locationConcern("/Users/me/.hidden/bin/x", home),
              "It runs from a hidden folder (.hidden), which apps rarely use for programs.");
    // Only folders count as hidden: .hidden above is a folder on the way to the program, while .x
    // here is the program's own name.
    EXPECT_EQ(locationConcern("/Users/me/bin/.x", home), std::nullopt);
    EXPECT_EQ(locationConcern("ghost", home), std::nullopt);
    EXPECT_EQ(developerTool("/opt/homebrew/bin/x", home), "Homebrew");
    EXPECT_EQ(developerTool("/usr/local/Cellar/x", home), "Homebrew");
    EXPECT_EQ(developerTool("/Users/me/.cargo/bin/x", home), "Rust (cargo)");
    EXPECT_EQ(developerTool("/Users/me/go/bin/x", home), "Go");
    // The Go rule holds only below the given home, whereas node_modules and venv below are
    // recognised outside it too.
    EXPECT_EQ(developerTool("/Users/other/go/bin/x", home), std::nullopt);
    EXPECT_EQ(developerTool("/a/node_modules/x", home), "a Node package");
    EXPECT_EQ(developerTool("/a/venv/bin/x", home), "a Python environment");
    // With neither name known, the sentence still has to read well, so "unknown" fills the gap.
    EXPECT_EQ(signerConcern(Signer::otherCertificate(std::nullopt, std::nullopt)),
              "Its program is signed with a certificate that isn't for distributing apps (unknown).");
    EXPECT_EQ(signerConcern(Signer::broken("m")), "Its program changed after it was signed (m).");
    EXPECT_EQ(signerConcern(Signer::adHoc()), "Its program is signed without a certificate, so no known developer vouches for it.");
    EXPECT_EQ(signerConcern(Signer::notSigned()), "Its program isn't signed, so no known developer vouches for it.");
    // No signer sentence is due for these four. For the missing, unreadable and private ones,
    // assess gives its own wording, checked in the next test.
    for (const auto& s : {Signer::apple(), Signer::missing(), Signer::unreadable(), Signer::privateFolder("x")}) {
        EXPECT_EQ(signerConcern(s), std::nullopt);
    }
}

TEST(StartupAnalysisTest, Assess) {
    const auto dev = Signer::developerID("T", "Jane");
    // Fields not set here keep their defaults, so each case below changes just the ones it is
    // about.
    auto in = [&](std::optional<std::string> program, Signer signer) {
        AssessInput input;
        input.program = std::move(program);
        input.signer = std::move(signer);
        input.home = home;
        return input;
    };
    // The program and signer are good here, which shows that empty settings are reported ahead of
    // both.
    auto emptyOne = in("/x", dev);
    emptyOne.emptySettings = true;
    EXPECT_EQ(assess(emptyOne).reasons.at(0),
              "Its settings file is empty, so it does nothing. Usually left behind by an app's updater or uninstaller.");
    EXPECT_EQ(assess(in(std::nullopt, dev)), Assessment::worthALook({"Its settings don't say what to run."}));
    EXPECT_EQ(assess(in("/x", Signer::privateFolder("Documents"))),
              Assessment::worthALook({"Its program is in Documents. Mivane never opens files there, so it couldn't check who signed it."}));
    EXPECT_EQ(assess(in("/gone", Signer::missing())),
              Assessment::worthALook({"Its program isn't there any more (/gone), so it does nothing. Usually left behind by an app you removed."}));
    // An unreadable program is a gap in knowledge, not a concern, so the verdict is notChecked and
    // not worthALook.
    EXPECT_EQ(assess(in("/x", Signer::unreadable())),
              Assessment::notChecked("Only an administrator can read its program, so its signature wasn't checked."));
    // The program is unsigned, yet its Homebrew location decides the verdict and the signature
    // reason is dropped.
    EXPECT_EQ(assess(in("/opt/homebrew/bin/x", Signer::notSigned())), Assessment::developerTool("Homebrew"));
    EXPECT_EQ(assess(in("/Applications/X.app", dev)), Assessment::trusted("Jane"));

    // The script's location is enough on its own: neither the Downloads folder nor the missing
    // signature outweighs a script under Homebrew.
    auto downloadsWithBrewScript = in("/Users/me/Downloads/run", Signer::notSigned());
    downloadsWithBrewScript.script = "/opt/homebrew/lib/x.py";
    EXPECT_EQ(assess(downloadsWithBrewScript), Assessment::developerTool("Homebrew"));

    // The signature covers only the shell, so a script that is gone must still be reported.
    auto scriptGone = in("/bin/sh", Signer::apple());
    scriptGone.script = "/Library/s.sh";
    scriptGone.scriptState = ScriptState::missing();
    EXPECT_EQ(assess(scriptGone).reasons.at(0),
              "Its script isn't there any more (/Library/s.sh), so it does nothing. Usually left behind by an app you removed.");

    // Several concerns add up, those about the program first and those about its script after. As
    // the program is itself a script, the script sentence takes the place of the "isn't signed"
    // one.
    auto full = in("/Users/me/Downloads/tool", Signer::notSigned());
    full.isScript = true;
    full.script = "/tmp/x.sh";
    full.interpreter = "bash";
    EXPECT_EQ(assess(full), Assessment::worthALook({
                                "It runs from your Downloads folder.",
                                "It runs a script (/Users/me/Downloads/tool). Scripts aren't signed, so no known developer vouches for it.",
                                "Its script is in a temporary folder (/tmp/x.sh), where apps don't install themselves.",
                                "It runs a script (/tmp/x.sh) with bash. Scripts aren't signed, so no known developer vouches for it.",
                            }));
    // No interpreter name is set, so the sentence falls back to "an interpreter".
    auto privateScript = in("/bin/sh", Signer::apple());
    privateScript.script = "/Users/me/Documents/s.sh";
    privateScript.scriptState = ScriptState::inPrivateFolder("Documents");
    EXPECT_EQ(assess(privateScript).reasons,
              std::vector<std::string>{"It runs a script in Documents with an interpreter. Mivane never opens files there, so it couldn't check it."});

    auto inline_ = in("/bin/sh", Signer::apple());
    inline_.interpreter = "sh";
    inline_.inlineCommand = "curl x | sh";
    EXPECT_EQ(assess(inline_).reasons, std::vector<std::string>{
                                           "It runs a command written into its settings rather than a program, which apps rarely do: curl x | sh"});
    // An interpreter with neither a script nor an inline command, as with python3 -m, leaves the
    // real code unknown, and that is a reason in itself.
    auto module = in("/usr/bin/python3", Signer::apple());
    module.interpreter = "python3";
    EXPECT_EQ(assess(module).reasons,
              std::vector<std::string>{"It runs python3 without naming a script file, so Mivane can't tell what it runs."});
    // A verdict without reasons doesn't count as worth a look, even when built through worthALook.
    EXPECT_FALSE(Assessment::worthALook({}).isWorthALook());
    EXPECT_TRUE(assess(module).isWorthALook());
}

TEST(StartupAnalysisTest, IsScriptReadsOnlyRegularFiles) {
    TempDir dir("script");
    writeText(dir / "s.sh", "#!/bin/sh\n");
    // The literal is split because a hex escape takes in every hex digit that follows, and the E
    // of ELF is one.
    writeText(dir / "bin", "\x7f" "ELF");
    // One byte is too short for the two-byte "#!" marker, so a short read must not pass as a
    // match.
    writeText(dir / "one", "#");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    EXPECT_TRUE(isScript((dir / "s.sh").string()));
    EXPECT_FALSE(isScript((dir / "bin").string()));
    EXPECT_FALSE(isScript((dir / "one").string()));
    EXPECT_FALSE(isScript((dir / "none").string()));
    EXPECT_FALSE(isScript(dir.path().string()));
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(isScript((dir / "fifo").string()));  // no writer: a blocking open would hang here
    // The limit also catches an open that waits for a while and then gives up. The steady clock
    // keeps changes to the system time out of the measurement.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}
