#pragma once
#include "core/foundation/process_runner.h"
#include "core/git/git_client.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace tesset::testing {

// Real git in repositories under a temp folder. The test process's git sees no global or system
// configuration and never climbs above the test root into the source checkout.
class GitSandbox {
public:
    explicit GitSandbox(std::string_view label = "git")
        : dir(label), client("/usr/bin/git", std::make_shared<ProcessRunner>(), 30) {
        ::setenv("GIT_CONFIG_GLOBAL", "/dev/null", 1);
        ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
        ::setenv("GIT_CEILING_DIRECTORIES", testRoot().c_str(), 1);
    }

    TempDir dir;
    GitClient client;

    // Runs git in `folder` with a fixed identity; the test fails when git does.
    std::string git(const std::filesystem::path& folder, std::vector<std::string> arguments) const {
        std::vector<std::string> all{"-C",         folder.string(), "-c", "user.name=Test", "-c",
                                     "user.email=test@example.invalid", "-c", "init.defaultBranch=main",
                                     "-c", "advice.detachedHead=false"};
        all.insert(all.end(), arguments.begin(), arguments.end());
        ProcessResult r = ProcessRunner().run("/usr/bin/git", all, std::nullopt, {}, 30);
        EXPECT_TRUE(r.succeeded()) << "git " << arguments[0] << ": " << r.errorOutput();
        return r.output();
    }

    // A new repository with one commit holding README.
    std::filesystem::path repo(const std::string& name, bool withCommit = true) const {
        auto folder = dir / name;
        makeFolder(folder);
        git(folder, {"init", "-q"});
        if (withCommit) {
            writeText(folder / "README", "hello\n");
            git(folder, {"add", "README"});
            git(folder, {"commit", "-q", "-m", "first"});
        }
        return folder;
    }

    void commits(const std::filesystem::path& folder, int count, const std::string& label = "c") const {
        for (int i = 0; i < count; ++i) git(folder, {"commit", "-q", "--allow-empty", "-m", label + std::to_string(i)});
    }

    // A bare repository as `origin` of `folder`, with the current branch pushed.
    std::filesystem::path withRemote(const std::filesystem::path& folder) const {
        auto bare = dir / (folder.filename().string() + "-origin.git");
        git(dir.path(), {"init", "-q", "--bare", bare.string()});
        git(folder, {"remote", "add", "origin", bare.string()});
        git(folder, {"push", "-q", "origin", "HEAD"});
        git(folder, {"fetch", "-q", "origin"});
        return bare;
    }
};

}  // namespace tesset::testing
