/*
 * Sets up real git repositories whose only commit has a chosen age, and a scan context that runs
 * real processes. `now` is a constant, so ages counted from it are the same on every run. A test
 * makes its projects with repoAt, then hands the repositories it wants scanned to context.
 */
#pragma once
#include "core/foundation/process_runner.h"
#include "tests/devrules/devrules_fixture.h"
#include "tests/git/git_sandbox.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tesset::testing {

// A home in a git sandbox whose repositories are committed some days before `now`.
class RepoFixture : public ::testing::Test {
protected:
    explicit RepoFixture(std::string_view label) : sandbox(label) {}

    GitSandbox sandbox;
    // Built from sandbox.dir, so it must stay declared after sandbox.
    std::filesystem::path home = sandbox.dir / "home";
    Date now = IsoDate::fromUnix(1'750'000'000);

    // A repository at `root` whose one commit, its .gitignore, is `ageDays` old.
    std::filesystem::path repoAt(const std::filesystem::path& root, const std::string& ignore, int64_t ageDays) {
        makeFolder(root);
        sandbox.git(root, {"init", "-q"});
        writeText(root / ".gitignore", ignore);
        sandbox.git(root, {"add", ".gitignore"});
        // Only the commit needs the shifted date, so init and add run outside the callback.
        committedDaysBefore(now, ageDays, [&] { sandbox.git(root, {"commit", "-q", "-m", "first"}); });
        return root;
    }
    // Pass withGit = false to test a rule that has no git client.
    ScanContext context(std::vector<DiscoveredRepo> repos, bool withGit = true) const {
        ScanContext c = ScanContext::make(home, std::nullopt, std::make_shared<ProcessRunner>(),
                                          withGit ? std::optional<GitClient>(sandbox.client) : std::nullopt,
                                          std::nullopt, std::vector<std::filesystem::path>{}, now);
        c.repos = std::move(repos);
        return c;
    }
};

}  // namespace tesset::testing
