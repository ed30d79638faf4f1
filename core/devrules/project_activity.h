#pragma once
#include "core/git/discovered_repo.h"
#include "core/scan/scan_context.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// How freely a folder inside one of the user's repositories may go, judged by the repository's
// last commit, whether it is a linked worktree and whether the folder syncs to the cloud.
namespace tesset::ProjectActivity {

struct Verdict {
    Tier tier = Tier::decision;           // safe or decision, never protected
    std::vector<std::string> notes;       // the activity sentence, then worktree, then cloud
    bool operator==(const Verdict&) const = default;
};

// `lastCommit` is what `GitClient::lastCommitDate` gave for the repository's root.
Verdict tier(const std::filesystem::path& folder, const DiscoveredRepo& repo, std::optional<Date> lastCommit,
             const ScanContext& context);

// `one` for each of the context's repositories, several at once (their git questions are mostly
// waiting), and the outputs joined in the repositories' order.
RuleOutput eachRepository(const ScanContext& context, const std::function<RuleOutput(const DiscoveredRepo&)>& one);

// Why a project folder stays where it is, judged by what git said about it: absent only when git
// ignores it and it holds no tracked file. `shown` is the folder as the user sees it.
std::optional<std::string> leftAlone(const IgnoreStatus& status, const std::string& shown);

}  // namespace tesset::ProjectActivity
