/*
 * Checks what is said before a move: how a repository's local work becomes short phrases, how
 * items are grouped by repository and matched with its report, and which items of a tier may move.
 * Two helpers build the items and reports from plain values, so a test changes only the trait it
 * is about.
 */
#include "core/moving/move_confirmation.h"

#include "core/foundation/display_texts.h"

#include <gtest/gtest.h>

using namespace tesset;

namespace {
// The item is movable as built: safe tier, a path and the move action. Only the repository may be
// absent.
CleanupItem inRepo(const std::string& title, std::optional<std::filesystem::path> repo) {
    CleanupItem item("projects.builds", title, "~/" + title, std::filesystem::path("/Users/ann/x") / title,
                     Ecosystem::xcode, Tier::safe, CleanupAction::moveToTrash(), "", "");
    item.repository = std::move(repo);
    return item;
}

// Each branch gets a count of 1 whatever `unpushed` says, so the number in the text has to come
// from unpushedCount: 5 commits with six branches still reads 5.
RepoWork work(const std::string& root, int unpushed, std::vector<std::string> branches, int uncommitted,
              int stashes, int detached, bool remote) {
    RepoWork w{std::filesystem::path(root)};
    w.unpushedCount = unpushed;
    for (auto& b : branches) w.branches.push_back(BranchCommits{b, 1, {}});
    WorktreeWork main{root, std::string("main"), false, uncommitted, detached};
    w.worktrees.push_back(main);
    w.stashCount = stashes;
    w.hasRemote = remote;
    return w;
}
}  // namespace

TEST(MoveConfirmation, DescribesLocalWorkInOrderWithPlurals) {
    struct Case {
        RepoWork w;
        std::vector<std::string> expected;
    };
    // Up to three branches are named in full; six give the first three and "3 more". The
    // 5000-letter name is cut to nameLength - 1 letters plus the ellipsis.
    const Case cases[] = {
        {work("/r", 1, {"main", "dev"}, 0, 0, 0, true), {"1 unpushed commit on main and dev"}},
        {work("/r", 2, {"a", "b", "c"}, 0, 0, 0, true), {"2 unpushed commits on a, b, and c"}},
        {work("/r", 5, {"a", "b", "c", "d", "e", "f"}, 0, 0, 0, true), {"5 unpushed commits on a, b, c and 3 more"}},
        {work("/r", 3, {}, 1, 2, 2, false),
         {"3 unpushed commits", "1 uncommitted change", "2 stashes", "2 commits on no branch", "no remote"}},
        {work("/r", 0, {}, 2, 1, 1, true), {"2 uncommitted changes", "1 stash", "1 commit on no branch"}},
        {work("/r", 0, {}, 0, 0, 0, false), {"no remote"}},
        {work("/r", 0, {}, 0, 0, 0, true), {}},
        // Branch names are git's to allow, not ours to show raw: reversed text, a line break, a cursor move.
        {work("/r", 2, {"fix\u202Egnp.exe", "a\u2028b", "x\x1b[2Jy"}, 0, 0, 0, true),
         {"2 unpushed commits on fix\\u202egnp.exe, a\\u2028b, and x\\x1b[2Jy"}},
        {work("/r", 1, {std::string(5000, 'n')}, 0, 0, 0, true),
         {"1 unpushed commit on " + std::string(DisplayTexts::nameLength - 1, 'n') + "\u2026"}},
    };
    // All counts are zero, as in the case that expects no phrases, but a recorded problem must not
    // read as nothing to lose.
    RepoWork unchecked = work("/r", 0, {}, 0, 0, 0, true);
    unchecked.problems = {"Couldn't read the changes in /r."};
    EXPECT_EQ(MoveConfirmation::describe(unchecked), std::vector<std::string>{"work git couldn't check"});
    for (const auto& c : cases) EXPECT_EQ(MoveConfirmation::describe(c.w), c.expected);
}

TEST(MoveConfirmation, GroupsByRepositoryKeyAndFindsReports) {
    // Five items give three notes: "none" has no repository, and b1 and b2 share one although
    // their paths differ in case. The notes come in the order A, B, C, not in the items' order.
    const std::vector<CleanupItem> items{inRepo("b1", std::filesystem::path("/Users/ann/Proj/B")),
                                         inRepo("a1", std::filesystem::path("/Users/ann/Proj/A/")),
                                         inRepo("none", std::nullopt),
                                         inRepo("b2", std::filesystem::path("/users/ann/proj/b")),
                                         inRepo("c1", std::filesystem::path("/Users/ann/Proj/C"))};
    auto reportA = work("/Users/ann/Other", 0, {}, 0, 0, 0, false);
    // Only this second worktree ties the report to A, whose item path also ends in a slash.
    reportA.worktrees.push_back(WorktreeWork{"/Users/ann/Proj/A", std::nullopt, true, 0, 0});
    const auto firstB = work("/Users/ann/Proj/B", 0, {}, 0, 0, 0, true);
    // Two reports fit B and the first is used, so "no remote" from this one must not appear.
    const auto secondB = work("/Users/ann/Proj/B", 0, {}, 0, 0, 0, false);
    const auto notes = MoveConfirmation::notes(items, {reportA, firstB, secondB});
    ASSERT_EQ(notes.size(), 3u);
    EXPECT_EQ(notes[0].root, "/Users/ann/Proj/A/");
    EXPECT_EQ(notes[0].onlyHere, std::vector<std::string>{"no remote"});
    EXPECT_TRUE(notes[0].known);
    EXPECT_EQ(notes[1].root, "/Users/ann/Proj/B");
    EXPECT_EQ(notes[1].items, (std::vector<std::string>{"b1", "b2"}));
    EXPECT_TRUE(notes[1].onlyHere.empty());
    EXPECT_TRUE(notes[1].known);
    // C has no report, so its note is kept but marked as not known.
    EXPECT_FALSE(notes[2].known);
    EXPECT_TRUE(MoveConfirmation::notes({inRepo("none", std::nullopt)}, {}).empty());
}

TEST(MoveConfirmation, MovableIdsOfATier) {
    // Each of the other three items differs from `safe` in one trait: its action, its missing path
    // or its tier.
    ScanResult result;
    auto safe = inRepo("s", std::nullopt);
    auto keep = inRepo("k", std::nullopt);
    keep.action = CleanupAction::keep();
    auto noURL = inRepo("n", std::nullopt);
    noURL.url.reset();
    auto prot = inRepo("p", std::nullopt);
    prot.tier = Tier::protected_;
    result.items = {safe, keep, noURL, prot};
    EXPECT_EQ(movableIDs(result, Tier::safe), std::vector<std::string>{safe.id});
    // The protected item has a path and the move action, yet its tier alone keeps it out.
    EXPECT_TRUE(movableIDs(result, Tier::protected_).empty());
}
