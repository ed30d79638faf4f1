#pragma once
#include "core/foundation/locked_box.h"
#include "core/foundation/process_runner.h"
#include "core/foundation/text.h"
#include "core/git/git_client.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>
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

    // Empty commits on the current branch (one fast-import run), or one by one on a detached HEAD.
    void commits(const std::filesystem::path& folder, int count, const std::string& label = "c") const {
        ProcessResult branch = ProcessRunner().run("/usr/bin/git", {"-C", folder.string(), "symbolic-ref", "-q", "HEAD"},
                                                   std::nullopt, {}, 30);
        std::string ref = Text::trimmed(branch.output());
        if (!branch.succeeded() || ref.empty()) {
            for (int i = 0; i < count; ++i)
                git(folder, {"commit", "-q", "--allow-empty", "-m", label + std::to_string(i)});
            return;
        }
        std::string stream;
        for (int i = 0; i < count; ++i) {
            std::string message = label + std::to_string(i);
            stream += "commit " + ref + "\ncommitter Test <test@example.invalid> " + std::to_string(1700000000 + i) +
                      " +0000\ndata " + std::to_string(message.size()) + "\n" + message + "\n";
            if (i == 0) stream += "from " + ref + "^0\n";
            stream += "\n";
        }
        auto input = dir / ".fast-import";
        writeText(input, stream);
        ProcessResult r = ProcessRunner().run(
            "/bin/sh", {"-c", "exec /usr/bin/git -C \"$0\" fast-import --quiet < \"$1\"", folder.string(), input.string()},
            std::nullopt, {}, 30);
        EXPECT_TRUE(r.succeeded()) << "fast-import: " << r.errorOutput();
        std::filesystem::remove(input);
    }

    // A bare repository as `origin` of `folder`, with the current branch pushed.
    std::filesystem::path withRemote(const std::filesystem::path& folder) const {
        auto bare = dir / (folder.filename().string() + "-origin.git");
        git(dir.path(), {"init", "-q", "--bare", bare.string()});
        git(folder, {"remote", "add", "origin", bare.string()});
        git(folder, {"push", "-q", "origin", "HEAD"});
        return bare;
    }
};

// Runs real git and keeps every command line it was given.
class RecordingRunner : public CommandRunning {
public:
    ProcessResult run(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                      const std::optional<std::filesystem::path>& directory, const Environment& environment,
                      double timeout) const override {
        lines.withLock([&](auto& all) { all.push_back(arguments); });
        return ProcessRunner().run(executable, arguments, directory, environment, timeout);
    }
    // How many runs had `command` right after the options.
    int count(const std::string& command) const {
        return lines.withLock([&](auto& all) {
            return static_cast<int>(std::count_if(all.begin(), all.end(), [&](const auto& line) {
                return commandOf(line) == command;
            }));
        });
    }
    int total() const {
        return lines.withLock([](auto& all) { return static_cast<int>(all.size()); });
    }
    static std::string commandOf(const std::vector<std::string>& line) {
        size_t i = 2;  // after "-C <folder>"
        while (i + 1 < line.size() && line[i] == "-c") i += 2;
        return i < line.size() ? line[i] : "";
    }
    std::vector<std::string> last(const std::string& command) const {
        return lines.withLock([&](auto& all) {
            for (auto it = all.rbegin(); it != all.rend(); ++it)
                if (commandOf(*it) == command) return *it;
            return std::vector<std::string>{};
        });
    }
    // Every line so far, forgotten here.
    std::vector<std::vector<std::string>> taken() const {
        return lines.withLock([](auto& all) { return std::exchange(all, {}); });
    }
    mutable LockedBox<std::vector<std::vector<std::string>>> lines{{}};
};

}  // namespace tesset::testing
