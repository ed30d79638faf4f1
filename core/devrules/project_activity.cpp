/*
 * Judges how freely a folder in a repository may go, from the repository's recent work. The lookup
 * asks git in stages, cheapest evidence first, and stops as soon as one shows activity inside the
 * window of activeProjectDays; tier then turns the result into a tier and notes. Both must read
 * the window the same way, or a fact found by one would be dropped by the other. The remaining
 * functions resolve a folder's path, run a rule over the repositories in parallel and put git's
 * ignore answer into words.
 */
#include "core/devrules/project_activity.h"

#include "core/foundation/parallel_work.h"
#include "core/foundation/paths.h"
#include "core/git/refs_on_disk.h"

#include <algorithm>

namespace tesset::ProjectActivity {

namespace {

constexpr int64_t secondsPerDay = 86'400;

// Whole days, truncated toward zero: 23 hours is 0 days, and so is a time less than a day ahead.
int64_t daysBefore(Date now, Date then) { return (now - then).count() / secondsPerDay; }

// A commit is recent while its age in whole days is below the window. With a window of 30, 29 days
// and 23 hours counts as 29 and is recent, while exactly 30 days isn't. A date in the future gives
// zero or a negative age and counts as recent. A window of zero or less makes nothing recent.
bool recentlyCommitted(const std::optional<Date>& lastCommit, const ScanContext& context) {
    if (!lastCommit) return false;
    const int64_t age = daysBefore(context.now, *lastCommit);
    return context.activeProjectDays > 0 && age < context.activeProjectDays;
}

// The repository's activity as git shows it now.
Activity lookedUp(const GitClient& git, const DiscoveredRepo& repo, const ScanContext& context) {
    Activity activity;
    activity.lastCommit = git.lastCommitDate(repo.root);
    // Further questions can't change the verdict in these cases: without a commit date tier
    // settles on a decision, a recent commit already makes the project active, and without a
    // window later activity isn't weighed.
    if (!activity.lastCommit || recentlyCommitted(activity.lastCommit, context) || context.activeProjectDays <= 0)
        return activity;
    const Date since = context.now - std::chrono::seconds(context.activeProjectDays * secondsPerDay);
    // A branch switched, a stash made, a clone or a commit in a worktree elsewhere: each leaves a
    // reflog entry, read from the end of its file.
    if (auto used = RefsOnDisk::newestReflogTime(repo.root)) {
        // The strict comparison agrees with tier: anything later than the window's start is less
        // than activeProjectDays whole days old, so tier accepts it too. An older or missing entry
        // falls through to the work tree check.
        if (*used && Date(std::chrono::seconds(**used)) > since) {
            activity.lastUse = Date(std::chrono::seconds(**used));
            return activity;
        }
    } else {
        // Unreadable reflogs don't end the lookup. Uncommitted work found below still gives the
        // more exact note, since tier tests lastChange before this flag; otherwise the flag keeps
        // the project from being called inactive.
        activity.changesUnknown = true;
    }
    if (auto change = git.uncommittedWorkSince(repo.root, since))
        activity.lastChange = *change;
    else
        activity.changesUnknown = true;
    return activity;
}

}  // namespace

Activity of(const GitClient& git, const DiscoveredRepo& repo, const ScanContext& context) {
    // With shared state, the lookup runs once per root path, so rules that ask about the same
    // repository get the same answer. Without it, every call asks git again.
    if (!context.shared) return lookedUp(git, repo, context);
    return *context.shared->once<Activity>(repo.root.native(), [&] { return lookedUp(git, repo, context); });
}

Place place(const std::filesystem::path& folder, const ScanContext& context) {
    std::string real = Paths::resolvingLinks(folder.native());
    // The displayed path is built from the resolved one, so it has to be made before that string
    // is moved into the result.
    std::string shown = context.policy.displayResolved(real);
    return {std::move(real), std::move(shown)};
}

// The branches run from the strongest evidence to the weakest and the first match gives the only
// activity note. Only the last branch yields safe. The worktree and cloud checks come afterwards
// and can raise safe to decision but never lower it, so their notes add to the activity note.
Verdict tier(const std::string& real, const DiscoveredRepo& repo, const Activity& activity, const ScanContext& context) {
    Verdict verdict;
    const int64_t active = context.activeProjectDays;
    auto inactive = [&](int64_t days) {
        verdict.tier = Tier::safe;
        verdict.notes.push_back("No commits for " + std::to_string(days) + " days.");
    };
    auto activeNote = [&](std::string note) {
        verdict.tier = Tier::decision;
        verdict.notes.push_back(std::move(note));
    };
    const std::optional<Date>& lastCommit = activity.lastCommit;
    if (!lastCommit) {
        activeNote("Couldn't read the last commit date.");
    } else if (const int64_t age = daysBefore(context.now, *lastCommit); recentlyCommitted(lastCommit, context)) {
        activeNote(age <= 0 ? "Active project: committed today."
                            : "Active project: last commit " + std::to_string(age) + " day(s) ago.");
    } else if (activity.lastChange && active > 0) {
        // Old commits, but work in the tree that isn't committed yet.
        const int64_t changed = daysBefore(context.now, *activity.lastChange);
        activeNote(changed <= 0 ? "Active project: uncommitted changes today."
                                : "Active project: uncommitted changes " + std::to_string(changed) + " day(s) ago.");
    } else if (activity.lastUse && active > 0 && daysBefore(context.now, *activity.lastUse) < active) {
        // Old commits, but git was used on it: a checkout, a stash, a clone, a worktree's own HEAD.
        const int64_t used = daysBefore(context.now, *activity.lastUse);
        activeNote(used <= 0 ? "Active project: git activity today."
                             : "Active project: last git activity " + std::to_string(used) + " day(s) ago.");
    } else if (activity.changesUnknown && active > 0) {
        activeNote("Couldn't tell whether files changed since the last commit.");
    } else {
        // A negative age gets this far only when the window is off, as any future commit is
        // otherwise recent. The clamp makes a commit two days ahead read as 0 days, not -2.
        inactive(std::max<int64_t>(age, 0));
    }
    if (repo.isLinkedWorktree) {
        verdict.tier = Tier::decision;
        verdict.notes.push_back("Inside a linked worktree.");
    }
    if (context.policy.isCloudSyncedResolved(real)) {
        verdict.tier = Tier::decision;
        verdict.notes.push_back("This project is in a folder that syncs to the cloud, so the move syncs too.");
    }
    return verdict;
}

RuleOutput eachRepository(const ScanContext& context, const std::function<RuleOutput(const DiscoveredRepo&)>& one) {
    constexpr int repositoriesAtOnce = 4;
    // The vector gets its full size before the work starts. Each task writes only the slot of its
    // own index, so the tasks need no lock and the join below follows repository order, whichever
    // finishes first.
    std::vector<RuleOutput> outputs(context.repos.size());
    ParallelWork::run(static_cast<int>(outputs.size()), repositoriesAtOnce,
                      [&](int i) {
                          RuleOutput& output = outputs[static_cast<size_t>(i)];
                          output = one(context.repos[static_cast<size_t>(i)]);
                          // This hands on a repository's items as soon as they are ready, from
                          // inside the task and in finishing order. It has to come before the
                          // join, which moves the items out.
                          if (context.offerAhead) context.offerAhead(output.items);
                      });
    RuleOutput joined;
    for (RuleOutput& output : outputs) {
        for (CleanupItem& item : output.items) joined.items.push_back(std::move(item));
        for (std::string& warning : output.warnings) joined.warnings.push_back(std::move(warning));
    }
    return joined;
}

std::optional<std::string> leftAlone(const IgnoreStatus& status, const std::string& shown) {
    // No result means the folder may go, and a kind without a case would end up there as well.
    // With no default label, compilers can warn about an enumerator that isn't handled, so a new
    // kind needs its own case.
    switch (status.kind) {
        case IgnoreStatus::Kind::containsTrackedFiles:
            return "Left " + shown + " alone: git tracks " + std::to_string(status.trackedCount) + " file(s) inside it.";
        case IgnoreStatus::Kind::failed:
            return "Left " + shown + " alone: " + status.sentence;
        case IgnoreStatus::Kind::notIgnored:
            return "Left " + shown + " alone: git doesn't ignore it.";
        case IgnoreStatus::Kind::ignored:
            break;
    }
    return std::nullopt;
}

}  // namespace tesset::ProjectActivity
