#include "core/helperlink/helper_constants.h"
#include "core/helperlink/helper_listener_delegate.h"
#include "tests/support/fake_code_signing.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tesset;
using namespace tesset::testing;
namespace fs = std::filesystem;

namespace {

// Answers nothing: the delegate only decides who reaches it.
class NoService : public TessetHelperProtocol {
public:
    std::string version() override { return "3"; }
    HelperTextReply configurationProfiles() override { return {}; }
    HelperDataReply listeningPrograms() override { return {}; }
    HelperDataReply backgroundItems() override { return {}; }
    HelperTextReply turnOffSystemItem(const std::string&) override { return {}; }
    HelperDoneReply restoreSystemItem(const std::string&, const std::string&) override { return {}; }
    HelperDataReply cronTables() override { return {}; }
    HelperTextReply turnOffCronLine(const std::string&, const std::string&) override { return {}; }
    HelperDoneReply restoreCronLine(const std::string&) override { return {}; }
    HelperDataReply adminStoreTotals() override { return {}; }
    HelperDataReply thinLocalSnapshots() override { return {}; }
};

void writeAll(int fd, const char* text) {
    for (size_t left = ::strlen(text); left > 0;) {
        ssize_t done = ::write(fd, text, left);
        if (done <= 0) return;
        text += done;
        left -= static_cast<size_t>(done);
    }
}

// A program run in a child until the object goes. With `boundOver`, the child first enters a user
// and mount namespace of its own and there bind-mounts `boundOver` onto `program`, so it runs that
// file under the trusted program's path.
struct Child {
    pid_t pid = -1;
    bool namespacesRefused = false;

    Child(const std::string& program, const std::optional<std::string>& boundOver = std::nullopt) {
        const std::string uidMap = "0 " + std::to_string(::getuid()) + " 1";
        const std::string gidMap = "0 " + std::to_string(::getgid()) + " 1";
        int report[2];
        if (::pipe2(report, O_CLOEXEC) != 0) return;
        pid = ::fork();
        if (pid == 0) {
            ::close(report[0]);
            if (boundOver) {
                if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
                    writeAll(report[1], "N");
                    ::_exit(1);
                }
                for (auto [file, text] : {std::pair{"/proc/self/setgroups", "deny"}, std::pair{"/proc/self/uid_map", uidMap.c_str()},
                                          std::pair{"/proc/self/gid_map", gidMap.c_str()}}) {
                    int fd = ::open(file, O_WRONLY | O_CLOEXEC);
                    if (fd >= 0) writeAll(fd, text), ::close(fd);
                }
                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
                if (::mount(boundOver->c_str(), program.c_str(), nullptr, MS_BIND, nullptr) != 0) {
                    writeAll(report[1], "N");
                    ::_exit(1);
                }
            }
            char* const arguments[] = {const_cast<char*>(program.c_str()), const_cast<char*>("600"), nullptr};
            ::execv(program.c_str(), arguments);
            writeAll(report[1], "E");
            ::_exit(1);
        }
        ::close(report[1]);
        // The report pipe closes at the exec: nothing read means the program runs.
        char answer = 0;
        ssize_t got;
        do got = ::read(report[0], &answer, 1);
        while (got < 0 && errno == EINTR);
        ::close(report[0]);
        namespacesRefused = got == 1 && answer == 'N';
        EXPECT_TRUE(got == 0 || namespacesRefused) << "the child couldn't start " << program;
    }
    ~Child() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

// Two copies of one program: "trusted" satisfies the requirement, "other" doesn't.
struct Programs {
    TempDir dir{"peer"};
    const std::string trusted = (dir / "trusted").string();
    const std::string other = (dir / "other").string();
    const std::string requirement = HelperConstants::clientRequirement("TEAM", "com.x.App");
    FakeCodeSigning signing;
    const HelperListenerDelegate delegate{std::make_shared<NoService>(), requirement, signing};
    Programs() {
        fs::copy_file("/bin/sleep", trusted);
        fs::copy_file("/bin/sleep", other);
        signing.set(trusted, FakeCodeSigning::Code().satisfying({requirement}));
        signing.set(other, FakeCodeSigning::Code().satisfying({"anchor apple"}));
    }
};

}  // namespace

TEST(HelperListenerDelegateTest, JudgesTheFileThePeerRunsInTheHelpersOwnView) {
    Programs p;
    auto& [dir, trusted, other, requirement, signing, delegate] = p;

    Child good(trusted), wrong(other);
    EXPECT_TRUE(delegate.shouldAcceptNewConnection(good.pid));
    EXPECT_FALSE(delegate.shouldAcceptNewConnection(wrong.pid));
    EXPECT_FALSE(delegate.shouldAcceptNewConnection(0));
    EXPECT_FALSE(delegate.shouldAcceptNewConnection(-1));

    // A program the trusted one replaced at its path since it started runs another file.
    const std::string replaced = (dir / "replaced").string();
    fs::copy_file("/bin/sleep", replaced);
    signing.set(replaced, FakeCodeSigning::Code().satisfying({requirement}));
    Child before(replaced);
    fs::copy_file(trusted, (dir / "new").string());
    fs::rename(dir / "new", replaced);
    EXPECT_FALSE(delegate.shouldAcceptNewConnection(before.pid));

    // A gone process has nothing to judge.
    pid_t gone = good.pid;
    ::kill(gone, SIGKILL);
    ::waitpid(gone, nullptr, 0);
    good.pid = -1;
    EXPECT_FALSE(delegate.shouldAcceptNewConnection(gone));

    // This machine signs nothing: the real back-end refuses even the trusted program.
    Child again(trusted);
    EXPECT_FALSE(HelperListenerDelegate(std::make_shared<NoService>(), requirement).shouldAcceptNewConnection(again.pid));
}

TEST(HelperListenerDelegateTest, APeerInNamespacesOfItsOwnIsRefused) {
    Programs p;
    const std::string& trusted = p.trusted;
    const std::string& own = p.other;
    const HelperListenerDelegate& delegate = p.delegate;

    // Its own program mounted over the trusted program's path, where only its namespace sees it.
    Child bound(trusted, own);
    if (bound.namespacesRefused) GTEST_SKIP() << "this machine lets no process make a user and mount namespace of its own";
    EXPECT_FALSE(delegate.shouldAcceptNewConnection(bound.pid));
    // Even the trusted program itself is refused there: its paths aren't the helper's.
    Child itself(trusted, trusted);
    EXPECT_FALSE(delegate.shouldAcceptNewConnection(itself.pid));
    Child plain(trusted);
    EXPECT_TRUE(delegate.shouldAcceptNewConnection(plain.pid));
}
