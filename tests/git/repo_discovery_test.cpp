/*
 * Builds small folder trees in a temporary directory and checks which of them discovery reports,
 * under which path and in which order. RepoDiscovery::find takes the roots, a ProtectionPolicy and
 * a depth, and its results are mostly compared as whole lists, so an extra, doubled or misplaced
 * entry fails. ProjectFolderFinder is checked on a tree of the same kind. An empty ".git" folder
 * is enough to stand for a repository.
 */
#include "core/git/repo_discovery.h"

#include "core/foundation/protection_policy.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

namespace tesset {
namespace {

namespace fs = std::filesystem;
using testing::makeFolder;
using testing::makeSymlink;
using testing::TempDir;
using testing::writeText;

// A folder that looks like a repository to discovery: only the ".git" entry matters.
void fakeRepo(const fs::path& folder) { makeFolder(folder / ".git"); }
// A ".git" file in place of the folder is what sets isLinkedWorktree. The path it names is not
// created here, and the entry is still expected.
void fakeLinkedWorktree(const fs::path& folder) { writeText(folder / ".git", "gitdir: /elsewhere\n"); }

ProtectionPolicy policyFor(const fs::path& home, std::vector<fs::path> projects = {}) {
    return ProtectionPolicy(home, {}, std::move(projects), {}, ProtectionPolicy::defaultSystemPrefixes());
}

// Paths are cut to base, so expected lists do not depend on the temporary folder's name; base
// itself becomes ".". The order is kept, so a comparison also checks the sorting.
std::vector<std::pair<std::string, bool>> relative(const std::vector<DiscoveredRepo>& repos, const fs::path& base) {
    std::vector<std::pair<std::string, bool>> out;
    for (const auto& r : repos) out.emplace_back(r.root.lexically_relative(base).string(), r.isLinkedWorktree);
    return out;
}

TEST(RepoDiscovery, FindsEachRepositoryOnceSortedWithinDepth) {
    TempDir dir("disc");
    auto home = dir / "home";
    auto projects = home / "Projects";
    fakeRepo(projects);
    fakeRepo(projects / "a/inner");
    fakeRepo(projects / "a/inner/vendor/nested");
    fakeLinkedWorktree(projects / "b-worktree");
    // The repositories under node_modules, build and target must all be missing from the result
    // below.
    fakeRepo(projects / "node_modules/dep");
    fakeRepo(projects / "x/build/out");
    fakeRepo(projects / "target/t");
    // The limit of 6 falls between these two: deep5 lies five folders below the root and is found,
    // deep6 lies six below and is not.
    fakeRepo(projects / "l1/l2/l3/l4/deep5");
    fakeRepo(projects / "m1/m2/m3/m4/m5/deep6");
    fakeRepo(dir / "outside");
    makeSymlink(dir / "outside", projects / "link-to-outside");
    // A ".git" folder is never entered.
    fakeRepo(projects / "c");
    fakeRepo(projects / "c/.git/modules/inside");

    auto policy = policyFor(home, {projects});
    // The roots overlap and one is given twice, yet a/inner, reachable from all three, may appear
    // only once.
    auto found = RepoDiscovery::find({projects, projects / "a", projects}, policy, 6);
    EXPECT_EQ(relative(found, projects), (std::vector<std::pair<std::string, bool>>{
                                             {".", false},
                                             {"a/inner", false},
                                             {"a/inner/vendor/nested", false},
                                             {"b-worktree", true},
                                             {"c", false},
                                             {"l1/l2/l3/l4/deep5", false},
                                         }));
    EXPECT_EQ(found[0].root, projects);

    // A root given through a link is walked at its resolved path.
    makeSymlink(projects / "a", dir / "a-link");
    auto viaLink = RepoDiscovery::find({dir / "a-link"}, policy, 6);
    ASSERT_EQ(viaLink.size(), 2u);
    EXPECT_EQ(viaLink[0].root, projects / "a/inner");

    EXPECT_TRUE(RepoDiscovery::find({dir / "missing", home / "Projects/c/.git/HEAD-file"}, policy, 6).empty());
}

TEST(RepoDiscovery, ProtectedPlaces) {
    TempDir dir("disc");
    auto home = dir / "home";
    fakeRepo(home / "Documents/Code/app");
    fakeRepo(home / ".ssh/keys-repo");
    fakeRepo(home / "Work/site");
    auto policy = policyFor(home);
    // Chosen inside a place protected unless chosen: walked normally.
    EXPECT_EQ(RepoDiscovery::find({home / "Documents/Code"}, policy, 6).size(), 1u);
    // A walk started above such a place does not enter it, nor never-touched places.
    auto fromHome = RepoDiscovery::find({home}, policy, 6);
    EXPECT_EQ(relative(fromHome, home), (std::vector<std::pair<std::string, bool>>{{"Work/site", false}}));
    // A root the policy refuses yields nothing.
    EXPECT_TRUE(RepoDiscovery::find({home / ".ssh"}, policy, 6).empty());
}

TEST(RepoDiscovery, NotAllowed) {
    TempDir dir("disc");
    auto closed = dir / "closed";
    auto open = dir / "open";
    makeFolder(closed);
    makeFolder(open);
    writeText(dir / "file", "x");
    makeSymlink(closed, dir / "closed-link");
    ::chmod(closed.c_str(), 0);
    // Missing paths, plain files and readable folders are not reported. A link is reported under
    // its own path, not its target's, and the order of the roots is kept.
    std::vector<fs::path> roots{dir / "missing", dir / "file", open, closed, dir / "closed-link"};
    // Mode 0 does not stop root, so the check runs as an unprivileged user. Only a number comes
    // back: 0 for the exact list, 1 for anything else.
    int status = testing::runAsNobody([&] {
        auto refused = RepoDiscovery::notAllowed(roots);
        return refused == std::vector<fs::path>{closed, dir / "closed-link"} ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
}

TEST(ProjectFolderFinder, SuggestsVisibleFoldersHoldingRepositories) {
    TempDir dir("disc");
    auto home = dir / "home";
    fakeRepo(home / "Projects/app");
    // Neither this hidden folder nor Library may be suggested, although both hold a repository.
    fakeRepo(home / ".config/tool");
    fakeRepo(home / "Library/thing");
    fakeRepo(home / "Zeta/deep/er");
    makeFolder(home / "Music");
    writeText(home / "notes.txt", "x");
    auto policy = policyFor(home);
    EXPECT_EQ(ProjectFolderFinder::suggestions(home, policy, 6), (std::vector<fs::path>{home / "Projects", home / "Zeta"}));
    // A depth of 2 reaches app, one folder below Projects, but not er, two folders below Zeta.
    EXPECT_EQ(ProjectFolderFinder::suggestions(home, policy, 2), (std::vector<fs::path>{home / "Projects"}));
    EXPECT_TRUE(ProjectFolderFinder::suggestions(dir / "no-home", policy, 6).empty());
}

TEST(DiscoveredRepoJson, RoundTrip) {
    DiscoveredRepo repo{"/src/my app", true};
    nlohmann::json j = repo;
    // The root is written as a folder URL, with the space escaped and a closing slash; reading
    // must undo both to give an equal value.
    EXPECT_EQ(j.dump(), R"({"isLinkedWorktree":true,"root":"file:///src/my%20app/"})");
    EXPECT_EQ(j.get<DiscoveredRepo>(), repo);
}

}  // namespace
}  // namespace tesset
