#include "core/devrules/project_activity.h"

#include "core/foundation/parallel_work.h"

namespace tesset::ProjectActivity {

Verdict tier(const std::filesystem::path& folder, const DiscoveredRepo& repo, std::optional<Date> lastCommit,
             const ScanContext& context) {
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
    if (!lastCommit) {
        activeNote("Couldn't read the last commit date.");
    } else {
        // Whole days, truncated toward zero: 23 hours is 0 days, and so is a commit less than a day ahead.
        const int64_t age = (context.now - *lastCommit).count() / 86'400;
        if (age < 0) {
            if (active > 0)
                activeNote("Active project: committed today.");
            else
                inactive(0);
        } else if (age >= active) {
            inactive(age);
        } else if (age == 0) {
            activeNote("Active project: committed today.");
        } else {
            activeNote("Active project: last commit " + std::to_string(age) + " day(s) ago.");
        }
    }
    if (repo.isLinkedWorktree) {
        verdict.tier = Tier::decision;
        verdict.notes.push_back("Inside a linked worktree.");
    }
    if (context.policy.isCloudSynced(folder)) {
        verdict.tier = Tier::decision;
        verdict.notes.push_back("This project is in a folder that syncs to the cloud, so the move syncs too.");
    }
    return verdict;
}

RuleOutput eachRepository(const ScanContext& context, const std::function<RuleOutput(const DiscoveredRepo&)>& one) {
    constexpr int repositoriesAtOnce = 4;
    std::vector<RuleOutput> outputs(context.repos.size());
    ParallelWork::run(static_cast<int>(outputs.size()), repositoriesAtOnce,
                      [&](int i) { outputs[static_cast<size_t>(i)] = one(context.repos[static_cast<size_t>(i)]); });
    RuleOutput joined;
    for (RuleOutput& output : outputs) {
        for (CleanupItem& item : output.items) joined.items.push_back(std::move(item));
        for (std::string& warning : output.warnings) joined.warnings.push_back(std::move(warning));
    }
    return joined;
}

std::optional<std::string> leftAlone(const IgnoreStatus& status, const std::string& shown) {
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
