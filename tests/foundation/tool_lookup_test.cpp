/*
 * Checks how command-line tools are found, how they are asked for a folder, and how the account's
 * home is determined. Lookups run against small scripts in temporary folders, while questions to
 * tools go to runners made for the test or, once, to a real process. Environment variables and the
 * current folder belong to the whole process, so tests that change them put them back: ScopedEnv
 * does it for variables when its scope ends, and the first test returns to its old folder by hand.
 */
#include "core/foundation/account_home.h"
#include "core/foundation/executables.h"
#include "core/foundation/no_network.h"
#include "core/foundation/process_runner.h"
#include "core/foundation/tool_query.h"
#include "tests/support/fake_runner.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>

using namespace tesset;
using tesset::testing::FakeRunner;
using tesset::testing::TempDir;

namespace {

void makeTool(const std::filesystem::path& path, const std::string& script = "#!/bin/sh\nexit 0\n",
              mode_t mode = 0755) {
    tesset::testing::writeText(path, script);
    ::chmod(path.c_str(), mode);
}

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // The old value is copied before the variable changes, since setenv may invalidate the
        // pointer getenv returned.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_.c_str(), old_->c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }

private:
    std::string name_;
    // Empty when the variable wasn't set at first, so the destructor removes it again instead of
    // leaving an empty string.
    std::optional<std::string> old_;
};

}  // namespace

TEST(Executables, FindsAlongPathThenFallbackThenExtraFolders) {
    TempDir dir;
    const auto a = dir / "a", b = dir / "b", extra = dir / "extra";
    makeTool(a / "tool");
    makeTool(b / "tool");
    makeTool(a / "plain", "text", 0644);
    makeTool(b / "plain");
    tesset::testing::makeFolder(a / "folder");
    makeTool(b / "folder");
    makeTool(extra / "tool");
    makeTool(extra / "extratool");
    makeTool(extra / "sh");
    makeTool(dir / "relative" / "reltool");
    const auto cwd = std::filesystem::current_path();
    // The PATH entry "relative" leads to a real folder only from here, so reltool would be found
    // if relative entries counted. The leading colon and the double colon add empty entries, which
    // by convention mean the current folder.
    std::filesystem::current_path(dir.path());
    ScopedEnv path("PATH", (":relative:" + a.string() + "::" + b.string()).c_str());

    struct Case {
        std::string name;
        std::optional<std::filesystem::path> found;
    };
    const Case cases[] = {
        {"tool", a / "tool"},         // PATH order
        {"plain", b / "plain"},       // not executable in a
        {"folder", b / "folder"},     // a folder is not a tool
        {"extratool", extra / "extratool"},
        {"sh", "/usr/bin/sh"},        // the fallback folders come before the extra ones
        {"reltool", std::nullopt},    // relative PATH entries never choose a tool
        {"../b/tool", std::nullopt},  // a name is one component
        {"missing", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Executables::find(c.name, {extra.string()}), c.found) << c.name;
    }
    std::filesystem::current_path(cwd);
}

TEST(Executables, SearchesFallbackWithoutPathAndSkipsStubsWithoutDeveloperTools) {
    {
        ScopedEnv path("PATH", nullptr);
        EXPECT_EQ(Executables::find("sh"), std::filesystem::path("/usr/bin/sh"));
    }
    if (!Executables::isExecutableFile("/usr/bin/git")) GTEST_SKIP() << "no /usr/bin/git here";
    TempDir dir;
    // /usr/bin is listed twice, so passing over git there must hold at both mentions and not just
    // the first.
    ScopedEnv path("PATH", ("/usr/bin:/usr/bin:" + dir.path().string()).c_str());
    EXPECT_EQ(Executables::find("git", {}, true), std::filesystem::path("/usr/bin/git"));
    // Skipped in /usr/bin; a merged /usr may still offer the same file as /bin/git.
    EXPECT_NE(Executables::find("git", {}, false), std::filesystem::path("/usr/bin/git"));
    EXPECT_EQ(Executables::find("sh", {}, false), std::filesystem::path("/usr/bin/sh"));  // not a stub
    // This system has no xcode-select, so its /usr/bin tools are real ones.
    EXPECT_EQ(Executables::find("git"), std::filesystem::path("/usr/bin/git"));
}

TEST(Executables, UserToolFoldersEndWithTheNodeFolders) {
    std::filesystem::path seenHome;
    bool sawPath = false;
    auto node = [&](const std::filesystem::path& home, const Environment& environment) {
        seenHome = home;
        sawPath = environment.contains("PATH");
        return std::vector<std::string>{"/h/.nvm/versions/node/v20/bin"};
    };
    std::vector<std::string> expected{"/h/.volta/bin",   "/h/Library/pnpm", "/h/.bun/bin",
                                      "/h/.local/bin",   "/h/.yarn/bin",    "/h/.npm-global/bin",
                                      "/h/.nvm/versions/node/v20/bin"};
    EXPECT_EQ(Executables::userToolDirectories("/h", node), expected);
    EXPECT_EQ(seenHome, std::filesystem::path("/h"));
    EXPECT_TRUE(sawPath);
    // With no node folders to add, the list is the same six fixed folders in the same order.
    expected.pop_back();
    auto none = [](const std::filesystem::path&, const Environment&) { return std::vector<std::string>{}; };
    EXPECT_EQ(Executables::userToolDirectories("/h", none), expected);
}

TEST(DeveloperTools, AnswersFromTheFixedPlaces) {
    TempDir dir;
    // The second argument of isInstalled is the root that the fixed places are looked up under.
    // With usr/bin/xcode-select in that root, the tools must be found in one of the places; a root
    // without it, such as dir/linux below, counts as having them.
    const auto mac = dir / "mac";  // a system that has xcode-select
    makeTool(mac / "usr/bin/xcode-select");
    tesset::testing::makeFolder(dir / "developer");
    tesset::testing::makeSymlink(dir / "developer", dir / "developer-link");
    const Environment none;
    EXPECT_FALSE(DeveloperTools::isInstalled(none, mac));
    EXPECT_TRUE(DeveloperTools::isInstalled({{"DEVELOPER_DIR", (dir / "developer").string()}}, mac));
    // DEVELOPER_DIR must name a real folder: a link to one is refused, though the select link
    // below may lead through that same link.
    EXPECT_FALSE(DeveloperTools::isInstalled({{"DEVELOPER_DIR", (dir / "developer-link").string()}}, mac));
    EXPECT_FALSE(DeveloperTools::isInstalled({{"DEVELOPER_DIR", (dir / "missing").string()}}, mac));
    EXPECT_TRUE(DeveloperTools::isInstalled(none, dir / "linux"));

    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> make;
    };
    const Case places[] = {
        {"select link", [&](auto& root) {
             tesset::testing::makeFolder(root / "var/db");
             tesset::testing::makeSymlink(dir / "developer-link", root / "var/db/xcode_select_link");
         }},
        {"command-line tools", [](auto& root) { makeTool(root / "Library/Developer/CommandLineTools/usr/bin/git"); }},
        {"Xcode", [](auto& root) { tesset::testing::makeFolder(root / "Applications/Xcode.app/Contents/Developer"); }},
    };
    for (const auto& c : places) {
        TempDir rootDir;
        makeTool(rootDir / "usr/bin/xcode-select");
        c.make(rootDir.path());
        // A missing DEVELOPER_DIR does not decide; the other places still count.
        EXPECT_TRUE(DeveloperTools::isInstalled({{"DEVELOPER_DIR", "/nowhere"}}, rootDir.path())) << c.name;
    }
}

// The answer is the last line that isn't blank, trimmed of spaces and tabs, and it counts only
// when it is an absolute path. In the first case the warning and the trailing empty line are
// passed over, leaving /Users/ann/Library/Caches/Homebrew. A ~ isn't expanded, and an empty or
// timed-out answer gives no folder.
TEST(ToolQuery, ReadsTheFolderOnTheLastLine) {
    const std::filesystem::path tool = "/opt/homebrew/bin/brew";
    // The tool isn't started directly: sandboxExec gets the profile, then the tool's path and its
    // arguments. The fake runner is set up with this exact command line.
    const std::vector<std::string> wrapped{"-p", std::string(NoNetwork::profile), tool.string(), "--cache"};
    struct Case {
        ProcessResult result;
        std::optional<std::filesystem::path> folder;
    };
    const Case cases[] = {
        {FakeRunner::ok("Warning: old version\n \t/Users/ann/Library/Caches/Homebrew\t \n\n"),
         "/Users/ann/Library/Caches/Homebrew"},
        {FakeRunner::ok("relative/cache\n"), std::nullopt},
        {FakeRunner::ok("~/cache\n"), std::nullopt},
        {FakeRunner::ok(""), std::nullopt},
        {FakeRunner::ok("/cache\n", 1), std::nullopt},
        {FakeRunner::timedOut(), std::nullopt},
    };
    for (const auto& c : cases) {
        FakeRunner fake;
        fake.answer(NoNetwork::sandboxExec(), wrapped, c.result);
        EXPECT_EQ(ToolQuery::path(tool, {"--cache"}, fake, "/Users/ann", 20), c.folder) << c.result.stdoutBytes;
        auto calls = fake.calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].currentDirectory, std::filesystem::path("/Users/ann"));
        EXPECT_EQ(calls[0].timeout, 20);
        EXPECT_EQ(calls[0].environment.at("PATH"),
                  "/opt/homebrew/bin:/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin");
        EXPECT_EQ(calls[0].environment.at("HOMEBREW_NO_AUTO_UPDATE"), "1");
    }
}

TEST(ToolQuery, RealToolSeesItsOwnFolderFirstOnPath) {
    TempDir dir;
    const auto tool = dir / "bin" / "pm";
    // Prints a notice, then the first PATH entry, since ${PATH%%:*} cuts everything from the first
    // colon on. The answer is dir/bin rather than /somewhere/else only if the tool's folder was
    // put in front.
    makeTool(tool, "#!/bin/sh\necho 'a notice'\necho \"${PATH%%:*}\"\n");
    ScopedEnv path("PATH", "/somewhere/else:/usr/bin");
    EXPECT_EQ(ToolQuery::path(tool, {}, ProcessRunner(), dir.path(), 20), dir / "bin");
}

// Answers its questions only once all of them have started: questions asked one after another
// never get their answer (each gives up after a while), questions asked side by side all do.
class MeetingRunner : public CommandRunning {
public:
    explicit MeetingRunner(int expected) : expected_(expected) {}
    ProcessResult run(const std::filesystem::path&, const std::vector<std::string>& arguments,
                      const std::optional<std::filesystem::path>&, const Environment&, double) const override {
        // Each run counts itself in, wakes the others and waits until started_ reaches expected_.
        // wait_for gives up the lock while it waits, which lets the next run in; after 20 seconds
        // without enough runs it returns an empty result.
        std::unique_lock guard(lock_);
        ++started_;
        met_.notify_all();
        if (!met_.wait_for(guard, std::chrono::seconds(20), [&] { return started_ >= expected_; })) return {};
        // Argument 2 is the tool's path, after -p and the profile, so /usr/bin/npm answers
        // /cache/npm and each question can be seen to get its own answer.
        return FakeRunner::ok("/cache/" + std::filesystem::path(arguments.at(2)).filename().string() + "\n");
    }
    int started() const {
        std::lock_guard guard(lock_);
        return started_;
    }

private:
    const int expected_;
    mutable std::mutex lock_;
    mutable std::condition_variable met_;
    mutable int started_ = 0;
};

TEST(ToolQuery, QuestionsAskedAheadRunSideBySideAndOnce) {
    auto runner = std::make_shared<MeetingRunner>(2);
    {
        // The npm question is asked ahead twice but must run once, giving 2 starts in all, the
        // number the runner waits for. path hands out the answers already asked for; if it asked
        // again, the count would pass 2. Answers are matched by question, not by order, as pip3 is
        // collected first.
        ToolQuery::Answers answers;
        answers.ahead("/usr/bin/npm", {"config", "get", "cache"}, runner, "/Users/ann", 20);
        answers.ahead("/usr/bin/pip3", {"cache", "dir"}, runner, "/Users/ann", 20);
        answers.ahead("/usr/bin/npm", {"config", "get", "cache"}, runner, "/Users/ann", 20);
        EXPECT_EQ(answers.path("/usr/bin/pip3", {"cache", "dir"}, *runner, "/Users/ann", 20), "/cache/pip3");
        EXPECT_EQ(answers.path("/usr/bin/npm", {"config", "get", "cache"}, *runner, "/Users/ann", 20), "/cache/npm");
    }
    EXPECT_EQ(runner->started(), 2);
}

TEST(AccountHome, IsThePasswordEntrysHomeWhateverHomeSays) {
    passwd* entry = ::getpwuid(::getuid());
    ASSERT_NE(entry, nullptr);
    if (!std::filesystem::is_directory(entry->pw_dir))
        GTEST_SKIP() << "this account's home folder " << entry->pw_dir << " doesn't exist, so no link can lead to it";
    TempDir dir;
    // HOME points at another real folder, so a lookup that relied on it would give dir instead of
    // the password entry's home.
    ScopedEnv home("HOME", dir.path().c_str());
    EXPECT_EQ(AccountHome::url(), std::filesystem::path(entry->pw_dir));
    tesset::testing::makeSymlink(entry->pw_dir, dir / "home-link");
    // A link to the home counts as the home, so comparing the two paths as text wouldn't be
    // enough.
    EXPECT_TRUE(AccountHome::is(dir / "home-link"));
    EXPECT_TRUE(AccountHome::is(AccountHome::url()));
    EXPECT_FALSE(AccountHome::is(dir.path()));
}
