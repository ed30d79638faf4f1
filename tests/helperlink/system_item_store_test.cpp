/*
 * Checks the rules and file moves behind switching a system startup item off and on again.
 * HelperPolicy gets plain values and made-up stat results, while SystemItemStore moves real files
 * between temporary folders and sends its launchctl commands to a FakeRunner that the test reads
 * back. Turning an item off yields its held path, which restoring needs along with the old path.
 * The two tests that complete such a move skip unless root runs them, because ownership by root is
 * itself one of the checks.
 */
#include "core/helperlink/system_item_store.h"
#include "tests/support/fake_runner.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace tesset;
using namespace tesset::testing;
namespace fs = std::filesystem;

namespace {

// The word struct is needed in the return type because a function named stat hides the bare type
// name. Fields other than mode and owner stay zero.
struct stat statusOf(mode_t type, uid_t owner) {
    struct stat info {};
    info.st_mode = type | 0644;
    info.st_uid = owner;
    return info;
}

// Fixture has a member of the same name that hides this one: policy tests use this real folder,
// store tests a temporary one through f.daemons.
const std::string daemons = "/Library/LaunchDaemons";
const std::string offOnly = "Only settings files directly in /Library/LaunchDaemons or /Library/LaunchAgents.";

std::string plist(const std::string& label) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>Label</key><string>" + label +
           "</string><key>Program</key><string>/usr/local/bin/d</string></dict></plist>\n";
}

// Startup folders and a holding folder of one test, with a store over them.
struct Fixture {
    // Members are initialised in the order they are declared, so dir must come before the paths,
    // and the paths and runner before store.
    TempDir dir{"startup"};
    std::string daemons = (dir / "LaunchDaemons").string();
    std::string agents = (dir / "LaunchAgents").string();
    std::string holding = (dir / "Holding").string();
    std::shared_ptr<FakeRunner> runner = std::make_shared<FakeRunner>();
    SystemItemStore store{{daemons, agents}, holding, runner};
    // The holding folder isn't made here, so its absence after a refused call shows that the store
    // created nothing.
    Fixture() {
        makeFolder(daemons);
        makeFolder(agents);
    }
};

}  // namespace

// The first refusal that applies is the one returned. The relative path in the first row also lies
// outside both startup folders, yet the sentence about writing it in full must win.
TEST(HelperPolicyTest, TurnOffRefusalsInOrder) {
    const auto plain = statusOf(S_IFREG, 0);
    struct Case {
        std::string path;
        std::optional<struct stat> info;
        std::optional<std::string> label;
        std::optional<std::string> sentence;
    };
    // Matching is exact: .PLIST is refused where .plist passes, and Apple's items are recognised
    // by com.apple plus a dot, so the bare label com.apple goes through. The bytes C3 A9 are an
    // accented e in UTF-8, so letters beyond ASCII are fine in a label while a space, slash or
    // colon is not.
    const Case cases[] = {
        {"LaunchDaemons/x.plist", plain, "a", "The path must be written out in full."},
        {daemons + "/x.plist/", plain, "a", "The path must be written out in full."},
        {daemons + "/./x.plist", plain, "a", "The path must be written out in full."},
        {"/Library/LaunchAgents/../LaunchDaemons/x.plist", plain, "a", "The path must be written out in full."},
        {daemons + "/sub/x.plist", plain, "a", offOnly},
        {"/Library/x.plist", plain, "a", offOnly},
        {daemons + "/x.PLIST", plain, "a", offOnly},
        {daemons + "/x", plain, "a", offOnly},
        {daemons + "/x.plist", std::nullopt, "a", "It isn't there."},
        {daemons + "/x.plist", statusOf(S_IFLNK, 0), "a", "It isn't a plain file."},
        {daemons + "/x.plist", statusOf(S_IFREG, 501), "a", "It isn't owned by the system, so it isn't a real startup item."},
        {daemons + "/x.plist", plain, std::nullopt, "It has no label."},
        {daemons + "/x.plist", plain, "", "It has no label."},
        {daemons + "/x.plist", plain, "com.apple.x", "Apple's own items are left alone."},
        {daemons + "/x.plist", plain, "com.apple", std::nullopt},
        {daemons + "/x.plist", plain, "a b", "Its label has unexpected characters."},
        {daemons + "/x.plist", plain, "a/b", "Its label has unexpected characters."},
        {daemons + "/x.plist", plain, "a:b", "Its label has unexpected characters."},
        {"/Library/LaunchAgents/x.plist", plain, "org.\xC3\xA9t\xC3\xA9-2_x", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HelperPolicy::turnOffProblem(c.path, c.info, c.label), c.sentence) << c.path << " " << c.label.value_or("-");
    }
}

// The arguments are the held path, the destination, the held file's status and whether something
// already stands at the destination; an optional fifth replaces the holding folder. Each refused
// call spoils a single one of them.
TEST(HelperPolicyTest, RestoreRefusalsInOrder) {
    const std::string holding(HelperPolicy::holdingFolder);
    const auto plain = statusOf(S_IFREG, 0);
    const std::string back = "/Library/LaunchAgents/x.plist";
    using P = std::optional<std::string>;
    EXPECT_EQ(HelperPolicy::restoreProblem(holding + "/../x.plist", back, plain, false), P("The paths must be written out in full."));
    EXPECT_EQ(HelperPolicy::restoreProblem(holding + "/a-x.plist", "x.plist", plain, false), P("The paths must be written out in full."));
    EXPECT_EQ(HelperPolicy::restoreProblem(holding + "/sub/a-x.plist", back, plain, false), P("It isn't in the helper's holding folder."));
    // The store's own holding folder counts, not the constant.
    EXPECT_EQ(HelperPolicy::restoreProblem(holding + "/a-x.plist", back, plain, false, "/other"),
              P("It isn't in the helper's holding folder."));
    EXPECT_EQ(HelperPolicy::restoreProblem("/other/a-x.plist", back, plain, false, "/other"), std::nullopt);
    EXPECT_EQ(HelperPolicy::restoreProblem(holding + "/a-x.plist", "/Library/x.plist", plain, false),
              P("It can only go back to /Library/LaunchDaemons or /Library/LaunchAgents."));
    EXPECT_EQ(HelperPolicy::restoreProblem(holding + "/a-x.plist", back + ".off", plain, false),
              P("It can only go back to /Library/LaunchDaemons or /Library/LaunchAgents."));
    EXPECT_EQ(HelperPolicy::restoreProblem(holding + "/a-x.plist", back, std::nullopt, false),
              P("It isn't in the holding folder any more."));
    EXPECT_EQ(HelperPolicy::restoreProblem(holding + "/a-x.plist", back, statusOf(S_IFDIR, 0), false),
              P("It isn't in the holding folder any more."));
    EXPECT_EQ(HelperPolicy::restoreProblem(holding + "/a-x.plist", back, plain, true), P("Something is already at its old place."));
}

TEST(SystemItemStoreTest, AnOrdinaryUsersFileIsRefusedBeforeAnyChange) {
    Fixture f;
    const std::string path = f.agents + "/org.user.agent.plist";
    writeText(path, plist("org.user.agent"));
    // Root would own the file it just wrote, and the refusal under test couldn't happen. Another
    // user's file already has a non-zero owner.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(path.c_str(), 501, 20), 0);
    }
    EXPECT_EQ(f.store.turnOff(path), HelperTextReply::failure("It isn't owned by the system, so it isn't a real startup item."));
    EXPECT_TRUE(fs::exists(path));
    EXPECT_FALSE(fs::exists(f.holding));
    EXPECT_TRUE(f.runner->calls().empty());
}

TEST(SystemItemStoreTest, DaemonOffAndBackOnlyToWhereItCameFrom) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: only root owns a real startup item";
    Fixture f;
    const std::string path = f.daemons + "/org.example.sync.plist";
    writeText(path, plist("org.example.sync"));
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    ::umask(077);
    // A mask of 077 turns a folder made with 0755 into 0700, so the mode check on the holding
    // folder below needs the store to set that mode itself. The mask is shared by the whole
    // process, hence the reset right after.
    auto off = f.store.turnOff(path);
    ::umask(022);
    ASSERT_TRUE(off.text.has_value()) << off.error.value_or("");
    const std::string held = *off.text;
    EXPECT_EQ(fs::path(held).parent_path(), f.holding);
    // A held name is eight characters, a dash and the old file name: in
    // 0000abcd-org.example.sync.plist, substr(8) keeps everything from the dash on. The varying
    // prefix isn't compared.
    EXPECT_EQ(fs::path(held).filename().string().substr(8), "-org.example.sync.plist");
    EXPECT_FALSE(fs::exists(path));
    struct stat info {};
    ASSERT_EQ(::stat(held.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    ASSERT_EQ(::stat(f.holding.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u);  // whatever the umask
    // This file beside the held one records where the item came from, and restore compares the
    // requested destination with it.
    ASSERT_EQ(::stat((held + ".origin").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    auto calls = f.runner->calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].executable, "/bin/launchctl");
    // bootout names the service by its label within the system domain, whereas bootstrap further
    // down takes the path of the settings file.
    EXPECT_EQ(calls[0].arguments, (std::vector<std::string>{"bootout", "system/org.example.sync"}));

    // A held daemon can't come back as something else, nor over something in its place.
    EXPECT_EQ(f.store.restore(held, f.agents + "/org.example.sync.plist"),
              HelperDoneReply::failure("It can only go back to where it came from."));
    writeText(path, "new");
    EXPECT_EQ(f.store.restore(held, path), HelperDoneReply::failure("Something is already at its old place."));
    fs::remove(path);
    // Success here also shows that the two refusals above left the held file and its record in
    // place.
    EXPECT_EQ(f.store.restore(held, path), HelperDoneReply::success());
    EXPECT_EQ(readText(path), plist("org.example.sync"));
    EXPECT_FALSE(fs::exists(held + ".origin"));
    calls = f.runner->calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].arguments, (std::vector<std::string>{"bootstrap", "system", path}));
    EXPECT_EQ(f.store.restore(held, path), HelperDoneReply::failure("It isn't in the holding folder any more."));
}

TEST(SystemItemStoreTest, AgentsMoveWithoutLaunchctlAndHeldNamesDiffer) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: only root owns a real startup item";
    Fixture f;
    const std::string path = f.agents + "/org.example.agent.plist";
    writeText(path, plist("org.example.agent"));
    auto first = f.store.turnOff(path);
    // The first move freed the path, so the same item can be turned off again. With equal held
    // names the second file would collide with the first.
    writeText(path, plist("org.example.agent"));
    auto second = f.store.turnOff(path);
    ASSERT_TRUE(first.text && second.text);
    EXPECT_NE(*first.text, *second.text);
    EXPECT_TRUE(f.runner->calls().empty());
    // Something dropped into the holding folder by hand has no record: it goes nowhere.
    const std::string stray = f.holding + "/0000abcd-org.example.agent.plist";
    writeText(stray, plist("org.example.agent"));
    EXPECT_EQ(f.store.restore(stray, f.daemons + "/org.example.agent.plist"),
              HelperDoneReply::failure("It can only go back to where it came from."));
    writeText(path, "in its place");
    EXPECT_EQ(f.store.restore(*first.text, path), HelperDoneReply::failure("Something is already at its old place."));
    fs::remove(path);
    EXPECT_EQ(f.store.restore(*first.text, path), HelperDoneReply::success());
    EXPECT_TRUE(f.runner->calls().empty());
}

TEST(SystemItemStoreTest, AStartupFolderSwappedForALinkSendsNothingAway) {
    Fixture f;
    // The agents folder now leads elsewhere: an item reached through it is not one of its entries.
    const std::string elsewhere = (f.dir / "Elsewhere").string();
    makeFolder(elsewhere);
    const std::string kept = elsewhere + "/org.example.agent.plist";
    writeText(kept, plist("org.example.agent"));
    fs::remove(f.agents);
    fs::create_directory_symlink(elsewhere, f.agents);
    // Read as text, the path is a direct entry of the agents folder, so a check of its spelling
    // can't expose the link. The sentence isn't compared because an ordinary user's run may be
    // refused over the owner instead.
    const auto off = f.store.turnOff(f.agents + "/org.example.agent.plist");
    EXPECT_FALSE(off.text.has_value());
    EXPECT_EQ(readText(kept), plist("org.example.agent"));
    // No holding folder or an empty one will do. exists comes first because is_empty throws for a
    // path that isn't there.
    EXPECT_FALSE(fs::exists(f.holding) && !fs::is_empty(f.holding));
    EXPECT_TRUE(f.runner->calls().empty());
}
