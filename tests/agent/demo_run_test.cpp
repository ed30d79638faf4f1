#include "tests/support/temp_dir.h"
#include "test_build_paths.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <set>

namespace tesset {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Every entry below `folder` with its kind, size and times, links not followed.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
    std::map<std::string, std::string> entries;
    auto stamp = [](const fs::path& path) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) return std::string("gone");
        return std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) +
               "." + std::to_string(st.st_mtim.tv_nsec) + " " + std::to_string(st.st_ctim.tv_sec) + "." +
               std::to_string(st.st_ctim.tv_nsec);
    };
    entries["."] = stamp(folder);
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        entries[fs::relative(entry.path(), folder).string()] = stamp(entry.path());
    return entries;
}

std::set<std::string> names(const fs::path& folder) {
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder)) out.insert(entry.path().filename().string());
    return out;
}

// The demonstration run leaves the user's own home, git configuration and temporary folder as they
// were: every program it starts takes the demonstration home for the user's.
TEST(DemoRun, WritesOnlyIntoTheBuildFolderItIsGiven) {
    TempDir dir("demo");
    const fs::path build = dir / "build", home = dir / "home", tmp = dir / "tmp";
    testing::makeFolder(build);
    testing::makeFolder(tmp);
    testing::makeSymlink(fs::path(TESSET_BINARY_DIR) / "tesset-agent", build / "tesset-agent");
    // A user whose git runs a hook on every commit and whose npm keeps its cache and logs at home.
    testing::writeText(home / ".gitconfig", "[core]\n\thooksPath = " + (home / "hooks").string() + "\n");
    testing::writeText(home / ".config/git/config", "[user]\n\tname = Someone\n");
    testing::writeText(home / "hooks/post-commit", "#!/bin/sh\ntouch \"$HOME/hook-ran\"\n");
    fs::permissions(home / "hooks/post-commit", fs::perms::owner_all);
    testing::writeText(home / ".npmrc", "loglevel=silly\n");
    testing::makeFile(home / ".npm/_cacache/index", 10);
    // And whose pyenv shims come first on the PATH: one in the home, which must not run, and one
    // outside it, which must not run with the real user's pyenv.
    const fs::path shims = dir / "shims";
    testing::writeText(home / ".pyenv/shims/pip3", "#!/bin/sh\ntouch '" + (home / "shim-ran").string() + "'\nexit 1\n");
    testing::writeText(shims / "pip3", "#!/bin/sh\n[ -z \"$PYENV_ROOT\" ] || touch \"$PYENV_ROOT/version-read\"\nexit 1\n");
    for (const fs::path& shim : {home / ".pyenv/shims/pip3", shims / "pip3"}) fs::permissions(shim, fs::perms::owner_all);
    const auto before = snapshot(home);

    const fs::path script = fs::path(TESSET_SOURCE_DIR) / "scripts/demo-run";
    const fs::path output = dir / "output.txt";
    pid_t child = fork();
    if (child == 0) {
        int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0 || chdir(tmp.c_str()) != 0) _exit(127);
        std::vector<std::string> env{"HOME=" + home.string(),
                                     "PATH=" + (home / ".pyenv/shims").string() + ":" + shims.string() + ":/usr/bin:/bin",
                                     "PYENV_ROOT=" + (home / ".pyenv").string(), "TMPDIR=" + tmp.string(),
                                     "XDG_CONFIG_HOME=" + (home / ".config").string(),
                                     "XDG_CACHE_HOME=" + (home / ".cache").string(),
                                     "GIT_CONFIG_GLOBAL=" + (home / ".gitconfig").string()};
        std::vector<char*> e;
        for (auto& s : env) e.push_back(s.data());
        e.push_back(nullptr);
        std::string sh = "/bin/sh", path = script.string(), folder = build.string();
        char* argv[] = {sh.data(), path.data(), folder.data(), nullptr};
        execve("/bin/sh", argv, e.data());
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    const std::string text = testing::readText(output);
    fs::remove(output);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
    EXPECT_NE(text.find("Moved into the Trash folder"), std::string::npos) << text;
    EXPECT_NE(text.find("Undo of run "), std::string::npos) << text;

    EXPECT_EQ(snapshot(home), before);
    EXPECT_EQ(names(dir.path()), (std::set<std::string>{"build", "home", "shims", "tmp"}));
    EXPECT_EQ(names(build), (std::set<std::string>{"demo", "tesset-agent"}));
    EXPECT_TRUE(names(tmp).empty());
    EXPECT_TRUE(fs::exists(build / "demo/home/Developer/web/.git"));
}

}  // namespace
}  // namespace tesset
