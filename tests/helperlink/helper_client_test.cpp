#include "core/helperlink/helper_client.h"
#include "core/helperlink/helper_wire.h"
#include "platform/unix_socket.h"
#include "tests/helperlink/helper_test_support.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace tesset;
using namespace tesset::testing;
namespace fs = std::filesystem;
using HError = HelperClient::HelperError;

namespace {

// Answers each selector with a scripted reply text and counts what it was asked.
struct Script {
    // Keyed by selector. A selector without an entry acts as a connection that ends before it
    // answers.
    std::map<std::string, std::string> replies;
    std::mutex lock;
    std::map<std::string, int> asked;
    // Counts before it looks for a reply, so a request that gets no answer is counted too.
    std::optional<std::string> answer(const std::string& request) {
        auto parsed = nlohmann_selector(request);
        std::lock_guard guard(lock);
        ++asked[parsed];
        auto found = replies.find(parsed);
        return found == replies.end() ? std::nullopt : std::optional(found->second);
    }
    // Indexing adds a zero for a selector that was never asked, so the result is 0 and no check is
    // needed.
    int count(const std::string& selector) {
        std::lock_guard guard(lock);
        return asked[selector];
    }
    // Looks for the selector in the raw request instead of parsing it. The quotes on both sides
    // keep a selector from matching inside a longer one. A request that names no known operation
    // gives an empty string and is counted under that.
    static std::string nlohmann_selector(const std::string& request) {
        for (const auto& op : HelperWire::operations())
            if (request.find("\"" + std::string(op.selector) + "\"") != std::string::npos) return std::string(op.selector);
        return "";
    }
};

// Ignores the deadline and answers at once, so time-outs are tested over a real socket instead.
class ScriptedConnection : public HelperClient::Connection {
public:
    explicit ScriptedConnection(Script& script) : script_(script) {}
    HelperClient::Exchange exchange(const std::string& request, std::chrono::steady_clock::time_point) override {
        auto reply = script_.answer(request);
        if (!reply) return {HelperClient::Exchange::Kind::unavailable, "The connection ended before an answer came."};
        return {HelperClient::Exchange::Kind::reply, *reply};
    }

private:
    Script& script_;
};

// The script is held by reference in the factory and in the connections it makes, so it must
// outlive the client. Sharing it is what lets the counts add up over several connections.
HelperClient scripted(Script& script) {
    return HelperClient(5, [&script] { return std::make_unique<ScriptedConnection>(script); });
}


// A real socket served on a thread by a scripted handler.
struct FakeServer {
    TempDir dir{"fake"};
    std::string path;
    std::atomic<bool> stop{false};
    std::thread thread;
    explicit FakeServer(std::function<std::optional<std::string>(const std::string&)> handle, mode_t folderMode = 0755) {
        // The socket gets a folder of its own because the client also judges the folder. The mode
        // is set after the creation, as the umask would otherwise take bits away from 0777.
        fs::create_directory(dir / "run");
        ::chmod((dir / "run").c_str(), folderMode);
        path = (dir / "run" / "socket").string();
        std::string problem;
        // Listening starts here and not on the thread, so a client can connect as soon as the
        // constructor returns.
        auto server = platform::UnixSocket::Server::listen(path, problem);
        EXPECT_TRUE(server) << problem;
        thread = std::thread([this, handle, server = std::make_shared<platform::UnixSocket::Server>(std::move(*server))] {
            server->run([](const auto&) { return true; },
                        [handle](const auto&, const std::string& frame) { return handle(frame); }, stop);
        });
    }
    ~FakeServer() {
        // Set before the join, which would otherwise wait for a server loop that has no reason to
        // end. The join must come before the members go, since the thread reads the flag through
        // this object.
        stop = true;
        thread.join();
    }
    // The server runs in the test's own process, so its user is the one to trust by default.
    HelperClient client(double timeout = 5, uint32_t trusted = ::geteuid()) const {
        return HelperClient(timeout, HelperClient::socketConnections(path, trusted));
    }
};

}  // namespace

TEST(HelperClientTest, VersionGate) {
    const std::string tables = HelperWire::reply(HelperDataReply::value(R"([{"user":"al","text":"x"}])"));
    // A sign and leading zeros are accepted, so "+3" and "0003" count as 3. A blank, a fraction, a
    // word, nothing at all or a number too large for 64 bits counts as no known version, and both
    // gated calls are refused.
    for (std::string answer : {"3", "+3", "0003", "2", "", " 3", "3.0", "three", "99999999999999999999"}) {
        Script script;
        script.replies["versionWithReply:"] = HelperWire::versionReply(answer);
        script.replies["cronTablesWithReply:"] = tables;
        script.replies["adminStoreTotalsWithReply:"] = HelperWire::reply(HelperDataReply::value("[]"));
        script.replies["listeningProgramsWithReply:"] = HelperWire::reply(HelperDataReply::value("[]"));
        auto client = scripted(script);
        const bool knowsCron = answer == "3" || answer == "+3" || answer == "0003" || answer == "2";
        // Version 2 is the case between: it knows the crontab calls but not the totals.
        const bool knowsTotals = knowsCron && answer != "2";
        EXPECT_EQ(helperErrorOf([&] { client.cronTables(); }), knowsCron ? std::nullopt : std::optional(HError::refused(HelperClient::tooOld)))
            << answer;
        EXPECT_EQ(helperErrorOf([&] { client.adminStoreTotals(); }),
                  knowsTotals ? std::nullopt : std::optional(HError::refused(HelperClient::tooOld)))
            << answer;
        // A refused call must not reach the helper at all, which the count of 0 shows.
        EXPECT_EQ(script.count("adminStoreTotalsWithReply:"), knowsTotals ? 1 : 0) << answer;
        EXPECT_EQ(script.count("versionWithReply:"), 2) << answer;  // one connection each, gated calls only
        client.listening();  // ungated: never asks
        EXPECT_EQ(script.count("versionWithReply:"), 2);
    }
}

TEST(HelperClientTest, RepliesBecomeResultsOrSentences) {
    Script script;
    // The reply itself is well formed but its content isn't JSON. That gives "No answer." as a
    // refusal, while a frame without the expected shape, as for turnOffCron below, means that
    // something else is speaking.
    script.replies["listeningProgramsWithReply:"] = HelperWire::reply(HelperDataReply::value("not json"));
    script.replies["backgroundItemsWithReply:"] = HelperWire::reply(HelperDataReply::failure("sfltool didn't finish."));
    script.replies["thinLocalSnapshotsWithReply:"] =
        HelperWire::reply(HelperDataReply::value(R"({"deleted":[],"failed":[],"couldNotList":false})"));
    script.replies["versionWithReply:"] = HelperWire::versionReply("3");
    // Neither a success nor a reason, so the client has to supply a sentence itself.
    script.replies["restoreCronLine:withReply:"] = HelperWire::reply(HelperDoneReply{false, std::nullopt});
    script.replies["turnOffSystemItem:withReply:"] = HelperWire::reply(HelperTextReply::failure("It isn't there."));
    script.replies["restoreSystemItem:to:withReply:"] = HelperWire::reply(HelperDoneReply::success());
    // Three lines carry an identifier: the first loses its trailing blank, the second is blank and
    // is left out, and the third is separated by a tab. The heading and the name line are ignored,
    // which leaves two.
    script.replies["configurationProfilesWithReply:"] = HelperWire::reply(HelperTextReply::value(
        "There are 2 configuration profiles installed\n_computerlevel[1] attribute: profileIdentifier: com.x.wifi \n"
        "_computerlevel[2] attribute: profileIdentifier:   \nprofileIdentifier:\tcom.x.vpn\nname: x\n"));
    script.replies["turnOffCronLine:line:withReply:"] = "{\"something\":\"else\"}";
    auto client = scripted(script);
    EXPECT_EQ(helperErrorOf([&] { client.listening(); }), HError::refused("No answer."));
    EXPECT_EQ(helperErrorOf([&] { client.backgroundItems(); }), HError::refused("sfltool didn't finish."));
    EXPECT_EQ(client.thinLocalSnapshots(), SnapshotThinning::Outcome{});
    EXPECT_EQ(helperErrorOf([&] { client.restoreCron("/h"); }), HError::refused("No answer."));
    EXPECT_EQ(helperErrorOf([&] { client.turnOff("/p"); }), HError::refused("It isn't there."));
    EXPECT_EQ(helperErrorOf([&] { client.restore("/h", "/p"); }), std::nullopt);
    EXPECT_EQ(client.profiles(), (std::vector<std::string>{"com.x.wifi", "com.x.vpn"}));
    EXPECT_EQ(helperErrorOf([&] { client.turnOffCron("u", "l"); }), HError::unavailable(HelperClient::foreign));
    // A reply nested far deeper than its flat shape is refused before any tree is built.
    const std::string deep = "{\"reply\":[" + std::string(500000, '[') + std::string(500000, ']') + ",null]}";
    // The same text is given to a call that expects a plain confirmation and to one that expects
    // data, as both kinds of reply must be refused.
    script.replies["restoreCronLine:withReply:"] = deep;
    script.replies["listeningProgramsWithReply:"] = deep;
    EXPECT_EQ(helperErrorOf([&] { client.restoreCron("/h"); }), HError::unavailable(HelperClient::foreign));
    EXPECT_EQ(helperErrorOf([&] { client.listening(); }), HError::unavailable(HelperClient::foreign));
    EXPECT_EQ(std::string(HError::unavailable("x").what()), "The helper isn't available: x");
    EXPECT_EQ(std::string(HError::noAnswer().what()), "The helper didn't answer in time.");
}

TEST(HelperClientTest, OverARealSocket) {
    // A silent helper: the time-out answers.
    {
        TempDir dir("silent");
        fs::create_directory(dir / "run");
        std::string problem;
        const std::string path = (dir / "run" / "socket").string();
        auto server = platform::UnixSocket::Server::listen(path, problem);  // listens, never accepts
        ASSERT_TRUE(server) << problem;
        auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(helperErrorOf([&] { HelperClient(0.2, HelperClient::socketConnections(path, ::geteuid())).version(); }),
                  HError::noAnswer());
        // Far above the 0.2 seconds asked for, so a slow machine doesn't fail the test, but a
        // client that waits without end does.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    }
    // A peer that speaks something else.
    FakeServer garbage([](const std::string&) { return std::optional<std::string>("hello"); });
    EXPECT_EQ(helperErrorOf([&] { garbage.client().version(); }), HError::unavailable(HelperClient::foreign));
    // A helper of version 2 answers crontab questions but is never asked for totals.
    std::atomic<int> totalsAsked{0};
    // The handler runs on the server's thread, hence the atomic counter. The counter is declared
    // before the server, so the thread has ended by the time it goes.
    FakeServer older([&](const std::string& request) -> std::optional<std::string> {
        if (request.find("versionWithReply:") != std::string::npos) return HelperWire::versionReply("2");
        if (request.find("adminStoreTotals") != std::string::npos) ++totalsAsked;
        return HelperWire::reply(HelperDataReply::value("[]"));
    });
    EXPECT_EQ(older.client().cronTables(), std::vector<HelperCronTable>{});
    EXPECT_EQ(helperErrorOf([&] { older.client().adminStoreTotals(); }), HError::refused(HelperClient::tooOld));
    // The refusal above came from the client's own check of the version, not from the helper.
    EXPECT_EQ(totalsAsked, 0);
    // A socket in a folder others may write to is no one's to trust.
    FakeServer open([](const std::string&) { return HelperWire::versionReply("3"); }, 0777);
    // The answer would be a good one and the owner is right; the folder's mode 0777 alone causes
    // the refusal.
    EXPECT_EQ(helperErrorOf([&] { open.client().version(); }), HError::unavailable(HelperClient::untrusted));
}

TEST(HelperClientTest, AHelperNotRunByTheSystemIsRefused) {
    TempDir dir("other");
    fs::create_directory(dir / "run");
    const std::string path = (dir / "run" / "socket").string();
    // As root the server drops to uid 65534 in its own folder; otherwise it is simply not root.
    if (::geteuid() == 0) {
        // Without this the child couldn't create its socket in the folder once it has given up
        // root.
        ASSERT_EQ(::chown((dir / "run").c_str(), 65534, 65534), 0);
    }
    pid_t pid = ::fork();
    if (pid == 0) {
        // The group goes first, because after setuid the process no longer has the right to change
        // it. The child leaves with _exit, so it doesn't run the test's cleanup and delete the
        // folder under its parent.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(99);
        std::string problem;
        auto server = platform::UnixSocket::Server::listen(path, problem);
        if (!server) ::_exit(98);
        std::atomic<bool> never{false};
        // The flag stays false, so the child serves until the parent kills it.
        server->run([](const auto&) { return true; },
                    [](const auto&, const std::string&) { return HelperWire::versionReply("3"); }, never);
        ::_exit(0);
    }
    // Waits up to 10 seconds, in steps of 10 milliseconds, for the child to create its socket.
    for (int i = 0; i < 1000 && !fs::exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Trusts only user 0, which the child isn't in either case. The result is kept until the child
    // has been killed and collected, so a failed check leaves no process behind.
    auto refused = helperErrorOf([&] { HelperClient(5, HelperClient::socketConnections(path, 0)).version(); });
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    EXPECT_EQ(refused, HError::unavailable(HelperClient::untrusted));
}
