/*
 * Builds the wording shown before chosen items move, telling what work their repositories hold
 * only on this Mac. Items are grouped by repository key, each group is matched to a work report,
 * and the report becomes short phrases: plain counts first, then branch names and warnings that
 * carry no number. Picking the movable ids of a tier is a separate filter on the scan result.
 */
#include "core/moving/move_confirmation.h"

#include "core/foundation/display_texts.h"
#include "core/foundation/file_url.h"
#include "core/foundation/protection_policy.h"

#include <map>

namespace tesset {

namespace {

// The last argument is an ending, not a whole word: 3 with "stash" and "es" gives "3 stashes", and
// 1 leaves the noun as it is.
std::string counted(int n, const std::string& noun, const std::string& plural) {
    return std::to_string(n) + " " + noun + (n == 1 ? "" : plural);
}

// English list form: "a", "a and b", "a, b, and c".
std::string listed(const std::vector<std::string>& names) {
    if (names.size() == 1) return names[0];
    if (names.size() == 2) return names[0] + " and " + names[1];
    std::string out;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i) out += ", ";
        if (i + 1 == names.size()) out += "and ";
        out += names[i];
    }
    return out;
}

}  // namespace

namespace MoveConfirmation {

std::vector<std::string> workCounts(const RepoWork& work) {
    std::vector<std::string> out;
    if (work.unpushedCount >= 1) out.push_back(counted(work.unpushedCount, "unpushed commit", "s"));
    if (int uncommitted = work.uncommittedTotal(); uncommitted > 0)
        out.push_back(counted(uncommitted, "uncommitted change", "s"));
    if (work.stashCount > 0) out.push_back(counted(work.stashCount, "stash", "es"));
    // Summed over all worktrees: two of them with 1 and 2 such commits give "3 commits on no
    // branch".
    int detached = 0;
    for (const auto& w : work.worktrees) detached += w.localOnlyCommits;
    if (detached > 0) out.push_back(counted(detached, "commit", "s") + " on no branch");
    return out;
}

std::vector<std::string> describe(const RepoWork& work) {
    std::vector<std::string> out = workCounts(work);
    // workCounts puts the unpushed commits first whenever there is at least one, so under this
    // condition the front entry exists and is the one to extend.
    if (work.unpushedCount >= 1 && !work.branches.empty()) {
        std::vector<std::string> names;
        // Git takes nearly any character in a branch name, controls and direction marks too.
        for (const auto& b : work.branches) names.push_back(DisplayTexts::shownName(b.branch));
        if (names.size() <= 3) {
            out.front() += " on " + listed(names);
        } else {
            // Five branches a to e read "on a, b, c and 2 more".
            out.front() += " on " + names[0] + ", " + names[1] + ", " + names[2] + " and " +
                           std::to_string(names.size() - 3) + " more";
        }
    }
    if (work.lacksRemoteForItsWork()) out.push_back("no remote");
    // A question git couldn't answer must never read as "nothing here".
    if (work.couldNotCheck()) out.push_back(couldNotCheckPart);
    return out;
}

std::vector<RepoMoveNote> notes(const std::vector<CleanupItem>& items, const std::vector<RepoWork>& work) {
    std::map<std::string, RepoMoveNote> groups;  // ordered by key
    for (const auto& item : items) {
        if (!item.repository) continue;
        const std::string key = ProtectionPolicy::key(*item.repository);
        // Roots spelled differently but with the same key share one note, which shows the first
        // item's spelling.
        auto [it, fresh] = groups.try_emplace(key);
        if (fresh) it->second.root = *item.repository;
        it->second.items.push_back(item.title);
    }
    std::vector<RepoMoveNote> out;
    for (auto& [key, note] : groups) {
        for (const auto& report : work) {
            // An item may name a worktree as its repository, so a report fits by its root or by
            // the path of one of its worktrees.
            bool matches = ProtectionPolicy::key(report.root) == key;
            for (size_t i = 0; !matches && i < report.worktrees.size(); ++i)
                matches = ProtectionPolicy::key(report.worktrees[i].path) == key;
            // The first fitting report is used. With none, known stays false, which keeps "not
            // looked at" apart from an empty list meaning "nothing found".
            if (matches) {
                note.onlyHere = describe(report);
                note.known = true;
                break;
            }
        }
        out.push_back(std::move(note));
    }
    return out;
}

}  // namespace MoveConfirmation

std::vector<std::string> movableIDs(const ScanResult& result, Tier tier) {
    std::vector<std::string> ids;
    for (const auto& item : result.items)
        if (item.tier == tier && item.canMoveToTrash()) ids.push_back(item.id);
    return ids;
}

}  // namespace tesset
