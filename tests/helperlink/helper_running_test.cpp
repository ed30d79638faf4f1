/*
 * Runs the helper as a separate process and talks to it through HelperClient over a Unix socket,
 * with temp folders in place of the system's. RunningHelper lays out the folders, start forks a
 * child that runs the helper's entry point and waits for its socket, and client then connects to
 * it. One test instead runs the built program, for its options and startup checks. What a caller
 * may do depends on its uid, so parts of the tests need root and are left out without it.
 */
#include "core/foundation/app_identity.h"
#include "core/foundation/process_runner.h"
#include "core/helperlink/helper_client.h"
#include "core/helperlink/helper_constants.h"
#include "core/helperlink/helper_program.h"
#include "core/helperlink/helper_service.h"
#include "core/foundation/no_network.h"
#include "core/helperlink/helper_wire.h"
#include "platform/unix_socket.h"
#include "tests/support/child_process.h"
#include "tests/support/fake_code_signing.h"
#include "tests/helperlink/helper_test_support.h"
#include "tests/support/temp_dir.h"
#include "test_build_paths.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <grp.h>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace tesset;
using namespace tesset::testing;
namespace fs = std::filesystem;
using HError = HelperClient::HelperError;

namespace {

// The helper sees this test binary as its peer, so the fake signature is registered under this
// path. The listening test expects the same path for its own socket.
const std::string testProgram = fs::read_symlink("/proc/self/exe").string();

// Runs the helper's entry in a child process over temp folders; the child is ended with the fixture.
struct RunningHelper {
    // Declared first because the paths below are built from it. It is also destroyed last, after
    // the destructor has ended the child that uses the folder.
    TempDir dir{"helper"};
    std::string socket = (dir / "run" / "socket").string();
    std::string daemons = (dir / "LaunchDaemons").string();
    std::string holding = (dir / "Holding").string();
    std::string tabs = (dir / "tabs").string();
    fs::path data = dir / "data";
    fs::path users = dir / "Users";
    // Stays -1 until start has forked, which tells the destructor there is no child to end.
    pid_t pid = -1;

    // The run, Holding and LaunchAgents folders aren't made here, so the helper starts without
    // them.
    RunningHelper() {
        makeFolder(daemons);
        makeFolder(tabs);
        makeFolder(data / "Library");
        makeFolder(users);
    }
    // `accepting`: whether this test program satisfies the helper's requirement.
    void start(bool accepting) {
        FakeCodeSigning signing;
        // The team is set whether or not the peer is accepted, since a helper without a team
        // refuses to start. What accepting changes is just the requirement.
        auto code = FakeCodeSigning::Code().info(platform::SigningInformation{0, "TEAM", std::nullopt});
        if (accepting) code.satisfying({HelperConstants::clientRequirement("TEAM", AppIdentity::bundleIdentifier)});
        signing.set(testProgram, code);
        std::ostringstream out, err;
        HelperProgram::Dependencies d;
        d.runner = std::make_shared<ProcessRunner>();
        // A plain pointer to a local is enough: the child works on its own copy of this stack
        // frame and never returns from start.
        d.signing = &signing;
        d.socketPath = socket;
        d.holdingFolder = holding;
        d.cronFolder = tabs;
        d.dataRoot = data;
        d.usersFolder = users;
        d.startupFolders = {daemons, (dir / "LaunchAgents").string()};
        d.realUserID = [] { return 0u; };  // the root check is the built program's test
        d.out = &out;
        d.err = &err;
        pid = ::fork();
        // The child leaves through _exit, which skips destructors and exit handlers; otherwise it
        // could delete the temp folder the parent still uses. If the lockdown fails it ends with
        // 90, and the parent sees no socket.
        if (pid == 0) {
            if (NoNetwork::lockDown()) ::_exit(90);  // it serves locked off the network
            ::_exit(HelperProgram::main({}, d));
        }
        ASSERT_GT(pid, 0);
        // Waits for the socket to be there, not for a clock.
        for (int i = 0; i < 1000 && !fs::exists(socket); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The loop gives up after 1000 waits of 10 ms, about ten seconds, so a helper that died at
        // startup fails here instead of hanging the test.
        ASSERT_TRUE(fs::exists(socket));
    }
    HelperClient client(double timeout = 30) const {
        // A forked child keeps the effective uid, so the helper's uid is the same as ours.
        return HelperClient(timeout, HelperClient::socketConnections(socket, ::geteuid()));
    }
    ~RunningHelper() {
        // The check matters: kill with -1 would signal every process we are allowed to signal.
        // Waiting afterwards makes sure the child is gone before its folder is removed.
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
};


std::string plist(const std::string& label) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>Label</key><string>" + label +
           "</string></dict></plist>\n";
}

}  // namespace

TEST(HelperProgramTest, BuiltProgramOptionsAndStartupChecks) {
    // A copy in the test root, which the dropped user can reach wherever the build tree lies.
    TempDir dir("helper-program");
    const std::string helper = copyProgram(fs::path(TESSET_BINARY_DIR) / "tesset-helper", dir / "tesset-helper");
    auto run = [&](std::vector<std::string> arguments) { return ProcessRunner().run(helper, arguments, 30); };
    // Informational options answer anyone, before the root check.
    int asNobody = runAsNobody([&] {
        // An option counts only as the first argument, and what follows it is ignored. With --x in
        // front, --version isn't seen and the run ends at the root check with 64.
        auto version = run({"--version", "more"});
        auto plist = run({"--plist"});
        auto served = run({});
        auto second = run({"--x", "--version"});
        bool ok = version.status == 0 && version.output() == "3\n" && plist.status == 0 &&
                  plist.output() == HelperConstants::plistData(AppIdentity::bundleIdentifier) &&
                  served.status == 64 && served.errorOutput() == HelperProgram::notRoot && second.status == 64;
        return ok ? 0 : 1;
    });
    // The checks inside are folded into one number, where 0 means that they all held.
    EXPECT_EQ(asNobody, 0);
    if (::geteuid() == 0) {
        // Linux signs nothing, so the real program serves no one.
        for (auto arguments : {std::vector<std::string>{}, std::vector<std::string>{"x", "--version"}}) {
            // Root passes the check that gave 64 above and reaches the next one, the missing team,
            // which gives 65. A --version in second place doesn't help here either.
            auto result = run(arguments);
            EXPECT_EQ(result.status, 65);
            EXPECT_EQ(result.errorOutput(), HelperProgram::noTeam);
        }
    }
}

TEST(HelperRunningTest, ServesCheckedCallersOverItsSocket) {
    RunningHelper helper;
    writeText(helper.tabs + "/alice", "@daily /bin/alice\n");
    // Gives the library total a known minimum of 64 KiB.
    makeFile(helper.data / "Library" / "Caches" / "c", 64 * 1024);
    // Our own listening socket must show up, with this program's path.
    LoopbackListener listener;
    ASSERT_FALSE(listener.address.empty());
    helper.start(true);
    auto client = helper.client();

    EXPECT_EQ(client.version(), "3");
    auto listeners = client.listening();
    listener.close();
    // The helper lists from its own process, so finding our pid shows that it sees the sockets of
    // others.
    auto mine = std::find_if(listeners.begin(), listeners.end(), [](const auto& l) { return l.pid == ::getpid(); });
    ASSERT_NE(mine, listeners.end());
    EXPECT_EQ(mine->addresses, std::vector<std::string>{listener.address});
    EXPECT_EQ(mine->path, testProgram);
    EXPECT_EQ(client.backgroundItems(), std::vector<BackgroundItem>{});  // no such tool here: empty is true
    EXPECT_EQ(client.profiles(), std::vector<std::string>{});
    auto totals = client.adminStoreTotals();
    // The users folder is empty, so there is no accounts entry beside the library one.
    ASSERT_EQ(totals.size(), 1u);
    EXPECT_EQ(totals[0].id, "library");
    // A lower bound, so space counted for folders or rounded up to blocks does no harm.
    EXPECT_GE(totals[0].bytes, 64 * 1024);

    // A caller's uid decides: root (the test as CI runs it) sees every crontab and may change system items.
    if (::geteuid() != 0) return;
    EXPECT_EQ(client.cronTables(), (std::vector<HelperCronTable>{{"alice", "@daily /bin/alice\n"}}));
    // The line is given without its newline. What comes back is the handle restoreCron needs to
    // put it back.
    const std::string held = client.turnOffCron("alice", "@daily /bin/alice");
    // Turning off the last line empties the table but leaves the file in place.
    EXPECT_EQ(readText(helper.tabs + "/alice"), "");
    client.restoreCron(held);
    EXPECT_EQ(readText(helper.tabs + "/alice"), "@daily /bin/alice\n");

    const std::string item = helper.daemons + "/org.example.d.plist";
    writeText(item, plist("org.example.d"));
    const std::string heldItem = client.turnOff(item);
    EXPECT_FALSE(fs::exists(item));
    // The refusal must not use up the held item: the next restore, with the original path, still
    // has to work.
    EXPECT_EQ(helperErrorOf([&] { client.restore(heldItem, helper.daemons + "/other.plist"); }),
              HError::refused("It can only go back to where it came from."));
    client.restore(heldItem, item);
    EXPECT_EQ(readText(item), plist("org.example.d"));
    // The helper's own wording reaches the caller inside the error.
    EXPECT_EQ(helperErrorOf([&] { client.turnOff("relative.plist"); }), HError::refused("The path must be written out in full."));
}

TEST(HelperRunningTest, AnOrdinaryCallerGetsOnlyWhatIsTheirs) {
    if (!canSwitchUser()) GTEST_SKIP() << "needs a second user: the helper answers by the caller's uid";
    RunningHelper helper;
    writeText(helper.tabs + "/alice", "@daily /bin/alice\n");
    const std::string item = helper.daemons + "/org.example.d.plist";
    writeText(item, plist("org.example.d"));
    // Two homes of very different size, so the accounts total tells which were measured: with this
    // one it is at least 1 MiB, with bob's alone it stays far below.
    makeFile(helper.users / "nobodyhome" / "big", 1024 * 1024);
    makeFile(helper.users / "bob" / "small", 4 * 1024);
    // Changes the owner of the home folder itself, not of the file inside it.
    ASSERT_EQ(::chown((helper.users / "nobodyhome").c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown((helper.users / "bob").c_str(), 501, 20), 0);
    helper.start(true);
    // Made before the switch of user and used on both sides of it; 0 is the uid of the helper, not
    // of the caller.
    auto client = HelperClient(30, HelperClient::socketConnections(helper.socket, 0));

    auto asRoot = client.adminStoreTotals();
    ASSERT_FALSE(asRoot.empty());
    EXPECT_GE(asRoot.back().bytes, 1024 * 1024);  // root measures nobody's home too
    // Each check returns a number of its own, so the status names the one that failed.
    int status = runAsNobody([&] {
        auto totals = client.adminStoreTotals();
        // The entry must still be there, because bob's home is counted, but the caller's own 1 MiB
        // must be missing from it.
        if (totals.empty() || totals.back().id != "accounts" || totals.back().bytes >= 1024 * 1024) return 1;
        if (!client.cronTables().empty()) return 2;  // alice's table is not theirs
        auto refused = helperErrorOf([&] { client.turnOff(item); });
        if (!refused || *refused != HError::refused(HelperService::adminOnly)) return 3;
        // If no error came back, the empty optional also differs from the expected one and gives
        // 4.
        if (helperErrorOf([&] { client.turnOffCron("alice", "@daily /bin/alice"); }) != HError::refused(HelperService::adminOnly)) {
            return 4;
        }
        return 0;
    });
    EXPECT_EQ(status, 0);
    // Looks at the files themselves, since a refusal in the reply wouldn't prove that nothing had
    // been changed.
    EXPECT_TRUE(fs::exists(item));
    EXPECT_EQ(readText(helper.tabs + "/alice"), "@daily /bin/alice\n");
}

TEST(HelperRunningTest, AnUnacceptedPeerReachesNothing) {
    RunningHelper helper;
    const std::string item = helper.daemons + "/org.example.d.plist";
    writeText(item, plist("org.example.d"));
    // The helper starts and listens as usual, but this program doesn't satisfy its requirement.
    helper.start(false);
    auto refused = helperErrorOf([&] { helper.client().turnOff(item); });
    ASSERT_TRUE(refused);
    // Not refused, which is how a served caller without admin rights is turned away: here the
    // request gets no answer from the service at all.
    EXPECT_EQ(refused->kind(), HError::Kind::unavailable);
    EXPECT_TRUE(fs::exists(item));
}
