/*
 * Tests two parts of SecurityCheck: programs listening on the network and the apps in given
 * folders. For listeners, lsof's output is parsed into one record per process, then each
 * executable is located and judged. For apps, the folders are listed, every listed app but web
 * apps is examined, and the findings come out in list order. Signatures come from a
 * FakeCodeSigning that holds prepared answers per path. Two tests touch the real system: one runs
 * lsof against a socket of its own, the other deletes the file of a running program.
 */
#include "core/foundation/process_runner.h"
#include "core/security/code_signature.h"
#include "core/security/security_check.h"
#include "tests/support/fake_code_signing.h"
#include "tests/support/fake_runner.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tesset;
using namespace tesset::testing;
namespace fs = std::filesystem;

// POSIX leaves it to the program to declare this; posix_spawn below passes it on as the child's
// environment.
extern char** environ;

namespace {

// Wires all three signature questions to the same fake, so one prepared answer per path decides
// them consistently. The lambdas share ownership of it, so it lives as long as the check does. Two
// go in through the constructor, while the ticket lookup is a member assigned afterwards.
SecurityCheck checkWith(const fs::path& home, std::shared_ptr<const CommandRunning> runner,
                        std::shared_ptr<FakeCodeSigning> signing, std::vector<fs::path> folders = {}) {
    SecurityCheck check(
        home, std::move(runner), folders, std::nullopt,
        [signing](const fs::path& p) { return CodeSignature::signer(p, *signing); },
        [signing](const fs::path& p) { return CodeSignature::resourceProblem(p, *signing); });
    check.notarizationTicket = [signing](const fs::path& p) { return CodeSignature::hasNotarizationTicket(p, *signing); };
    return check;
}

}  // namespace

TEST(ListeningTest, ParsesLsofFields) {
    // Each line starts with a field letter: p opens a process, c gives its command, f a descriptor
    // and n an address. Lines before the first p belong to nobody and are ignored. 2147483648 is
    // one more than a 32-bit signed int can hold and "x" is no number, so both processes are
    // dropped along with the lines that follow them.
    auto records = SecurityCheck::parseLsof("c ignored\nn1.2.3.4:1\np123\nccupsd\nf5\nn127.0.0.1:631\nf6\nn[::1]:631\nn127.0.0.1:631\n"
                                            "p2147483648\ncfar\nn*:1\npx\ncbad\nn*:2\np-7\nn*:80\n");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0], (LsofRecord{123, "cupsd", {"127.0.0.1:631", "[::1]:631"}}));
    // A negative number still parses, and a process without a c line has an empty name.
    EXPECT_EQ(records[1], (LsofRecord{-7, "", {"*:80"}}));
    ListeningProgram program;
    program.addresses = {"127.0.0.1:631", "[::1]:631", "localhost:5000"};
    EXPECT_TRUE(program.localOnly());
    // One address open to other machines is enough to make the whole program not local.
    program.addresses.push_back("*:22");
    EXPECT_FALSE(program.localOnly());
    // With no addresses at all the answer is true, since none breaks the condition.
    EXPECT_TRUE(ListeningProgram().localOnly());
}

TEST(ListeningTest, JudgesEachProgram) {
    TempDir dir("listen");
    const fs::path home = dir / "home";
    makeFolder(home / "Documents");
    writeText(home / "Documents" / "server", "x");
    writeText(dir / "apple-tool", "x");
    writeText(home / ".hidden" / "tool", "x");
    auto signing = std::make_shared<FakeCodeSigning>();
    signing->set(dir / "apple-tool", FakeCodeSigning::Code().satisfying({CodeSignature::appleRequirement}));
    signing->set(home / ".hidden" / "tool", FakeCodeSigning::Code().quick(-67062));
    auto check = checkWith(home, std::make_shared<FakeRunner>(), signing);
    // Without a path there is nothing to check a signature on, so the missing path is itself the
    // one reason.
    EXPECT_EQ(check.listeningProgram(1, "x", std::nullopt, {}).assessment,
              Assessment::worthALook({"Mivane couldn't see which program this is."}));
    auto hidden = check.listeningProgram(2, "server", (home / "Documents" / "server").string(), {});
    EXPECT_EQ(hidden.signer.kind, Signer::Kind::privateFolder);
    // No flags recorded means the signature of this file was never asked for: a program in
    // Documents is judged by its place alone.
    EXPECT_TRUE(signing->flagsUsed(home / "Documents" / "server").empty());
    EXPECT_EQ(check.listeningProgram(3, "a", (dir / "apple-tool").string(), {}).assessment, Assessment::trusted("Apple"));
    // Reasons add up, with the place of the program before its signature.
    EXPECT_EQ(check.listeningProgram(4, "t", (home / ".hidden" / "tool").string(), {}).assessment,
              Assessment::worthALook({"It runs from a hidden folder (.hidden), which apps rarely use for programs.",
                                      "Its program isn't signed, so no known developer vouches for it."}));
    // Listeners supplied by the helper keep their process number and addresses, although this
    // runner has no lsof answer prepared.
    auto listeners = check.listeningPrograms({HelperListener{9, "n", std::nullopt, 501, {"*:1"}}});
    ASSERT_EQ(listeners.size(), 1u);
    EXPECT_EQ(listeners[0].pid, 9);
    EXPECT_EQ(listeners[0].addresses, std::vector<std::string>{"*:1"});
}

TEST(ListeningTest, RealLsofSeesOurOwnSocket) {
    // Close-on-exec keeps the socket out of the lsof process started below, so that child doesn't
    // hold it too.
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    // The port stays zero from the initialisation, so the system picks a free one and the test
    // can't collide with a running service. getsockname then tells which one it was.
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
    const std::string expected = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));

    TempDir dir("lsof");
    auto check = checkWith(dir.path(), std::make_shared<ProcessRunner>(), std::make_shared<FakeCodeSigning>());
    // The socket must stay open until this returns, because lsof sees only what is open while it
    // runs.
    auto programs = check.listeningPrograms();
    ::close(listener);
    // Other programs on the machine may be listed too, so the test searches for its own process
    // instead of expecting a fixed count.
    auto mine = std::find_if(programs.begin(), programs.end(), [](const auto& p) { return p.pid == ::getpid(); });
    ASSERT_NE(mine, programs.end());
    EXPECT_NE(std::find(mine->addresses.begin(), mine->addresses.end(), expected), mine->addresses.end());
    EXPECT_TRUE(mine->localOnly());
    EXPECT_EQ(mine->path, fs::read_symlink("/proc/self/exe").string());
}

TEST(ListeningTest, ADeletedExecutableKeepsItsPath) {
    TempDir dir("gone");
    // Works on a copy, so that deleting the running program's file doesn't touch the system's own.
    fs::copy_file("/bin/sleep", dir / "sleeper");
    std::string program = (dir / "sleeper").string();
    char* argv[] = {program.data(), const_cast<char*>("30"), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
    fs::remove(dir / "sleeper");
    // Linux appends " (deleted)" to the link of a running program whose file is gone. The path
    // expected below is the plain one, since the reason shown to the user quotes it.
    auto path = SecurityCheck::executablePath(pid);
    auto check = checkWith(dir.path(), std::make_shared<FakeRunner>(), std::make_shared<FakeCodeSigning>());
    // Judged while the process still runs, then the process is ended before the checks.
    auto judged = check.listeningProgram(pid, "sleeper", path, {"*:9"});
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    EXPECT_EQ(path, program);
    EXPECT_EQ(judged.signer, Signer::missing());
    EXPECT_EQ(judged.assessment.reasons.at(0),
              "Its program isn't there any more (" + program + "), so it does nothing. Usually left behind by an app you removed.");
    // waitpid has collected the process by now, so its number no longer leads to an executable.
    EXPECT_EQ(SecurityCheck::executablePath(pid), std::nullopt);
}

TEST(AppChecksTest, ListsAppsOneLevelDown) {
    TempDir dir("apps");
    const fs::path apps = dir / "Applications";
    makeFolder(apps / "B.app");
    makeFolder(apps / "a.app");
    // The ending is compared by exact case, so this folder isn't listed.
    makeFolder(apps / "X.APP");
    makeFolder(apps / "Utilities" / "Terminal.app");
    // Two folders down, one level deeper than the listing goes.
    makeFolder(apps / "Utilities" / "Deeper" / "Hidden.app");
    makeFolder(dir / "Elsewhere" / "Linked.app");
    // A link to a folder isn't entered, so Linked.app doesn't appear through it; the link that
    // itself ends in .app is listed under its own path.
    makeSymlink(dir / "Elsewhere", apps / "Linked Folder");
    makeSymlink(dir / "Elsewhere" / "Linked.app", apps / "Link.app");
    makeFolder(apps / "Chrome Apps.localized" / "Web.app");
    // The missing folder is skipped without an error, and naming the same folder twice lists its
    // apps twice.
    auto check = checkWith(dir.path(), std::make_shared<FakeRunner>(), std::make_shared<FakeCodeSigning>(),
                           {apps, dir / "missing", apps});
    // Sorted by character code, capitals before small letters, which puts a.app last.
    std::vector<fs::path> expected{apps / "B.app", apps / "Chrome Apps.localized" / "Web.app", apps / "Link.app",
                                   apps / "Utilities" / "Terminal.app", apps / "a.app"};
    auto twice = expected;
    twice.insert(twice.end(), expected.begin(), expected.end());
    EXPECT_EQ(check.applications(), twice);
    auto [checked, findings] = check.appFindings();
    // Five apps listed twice make ten; leaving out the web app both times gives eight.
    EXPECT_EQ(checked.size(), 8u);  // the web app is neither examined nor counted
    for (const auto& app : checked) EXPECT_EQ(app.url.string().find("Chrome Apps"), std::string::npos);
}

TEST(AppChecksTest, FindingsInAppOrderWhateverFinishesFirst) {
    TempDir dir("apps2");
    const fs::path apps = dir / "Applications";
    auto signing = std::make_shared<FakeCodeSigning>();
    // The message for this status, which findings[1] quotes in its parentheses.
    signing->setMessage(-67054, "a sealed resource is missing or invalid");
    std::vector<fs::path> order;
    for (int i = 0; i < 36; ++i) {
        char name[32];
        // The number is padded to two digits so that sorting by name equals sorting by number.
        std::snprintf(name, sizeof name, "App%02d.app", i);
        fs::path app = apps / name;
        makeFolder(app);
        order.push_back(app);
        // The delays are uneven on purpose: app 0 waits 36 % 7 = 1 ms, app 1 none and app 2 6 ms,
        // so apps can finish in another order than they started.
        auto delay = std::chrono::milliseconds((36 - i) % 7);
        // Six kinds take turns, six apps of each. Kinds 1 and 4 carry a Developer ID signature and
        // are no findings; the other four are.
        switch (i % 6) {
            case 0: signing->set(app, FakeCodeSigning::Code().quick(-67062).taking(delay)); break;
            case 1:
                signing->set(app, FakeCodeSigning::Code()
                                      .satisfying({CodeSignature::developerIDRequirement})
                                      .info(platform::SigningInformation{0, "T", "Developer ID Application: Maker (T)"})
                                      .taking(delay));
                break;
            case 2:
                signing->set(app, FakeCodeSigning::Code()
                                      .satisfying({CodeSignature::appleRequirement})
                                      .resources(-67054)
                                      .taking(delay));
                break;
            case 3: signing->set(app, FakeCodeSigning::Code().info(platform::SigningInformation{2, {}, {}}).taking(delay)); break;
            case 4:
                signing->set(app, FakeCodeSigning::Code()
                                      .satisfying({CodeSignature::developerIDRequirement, CodeSignature::notarizedRequirement})
                                      .taking(delay));
                break;
            default: signing->set(app, FakeCodeSigning::Code().info(std::nullopt).taking(delay)); break;
        }
    }
    auto check = checkWith(dir.path(), std::make_shared<FakeRunner>(), signing, {apps});
    auto [checked, findings] = check.appFindings();
    ASSERT_EQ(checked.size(), 36u);
    for (size_t i = 0; i < checked.size(); ++i) EXPECT_EQ(checked[i].url, order[i]);
    EXPECT_EQ(checked[0].signer, Signer::notSigned());
    // An empty value is different from false. Apps 0 and 2, unsigned and Apple's, have no answer,
    // while app 1 has a Developer ID signature but no ticket and gets false.
    EXPECT_EQ(checked[0].notarizationTicket, std::nullopt);
    EXPECT_EQ(checked[1].notarizationTicket, false);
    EXPECT_EQ(checked[4].notarizationTicket, true);
    EXPECT_EQ(checked[2].notarizationTicket, std::nullopt);
    ASSERT_EQ(findings.size(), 24u);  // unsigned, Apple with changed files, ad hoc, other certificate
    EXPECT_EQ(findings[0].reasons, std::vector<std::string>{"It isn't signed, so no known developer vouches for it."});
    // Kind 1 gives no finding, so findings[1] is app 2, findings[2] is app 3 and findings[3] is
    // app 5.
    EXPECT_EQ(findings[1].reasons.at(0),
              "Files inside it were added or changed after Apple signed it (a sealed resource is missing or invalid). "
              "Apps sometimes do this to themselves, for example by writing Python cache files; if you don't recognise "
              "the app, reinstall it from its developer.");
    EXPECT_EQ(findings[2].reasons.at(0),
              "It's signed without a certificate, so no known developer vouches for it. Apps you build yourself look like this.");
    // App 5 was prepared without signing information, hence "unknown" in place of a certificate
    // name.
    EXPECT_EQ(findings[3].reasons.at(0), "It's signed with a certificate that isn't for distributing apps (unknown).");
    // Strictly rising paths show both that the order holds and that no app is reported twice.
    for (size_t i = 1; i < findings.size(); ++i) EXPECT_LT(findings[i - 1].url, findings[i].url);
}
