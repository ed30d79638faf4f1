#pragma once
#include "core/git/discovered_repo.h"
#include "core/scan/scan_context.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// How freely a folder inside one of the user's repositories may go, judged by the repository's
// recent work (its newest local commit, its newest reflog entry, or work not yet committed), whether
// it is a linked worktree and whether the folder syncs to the cloud.
namespace tesset::ProjectActivity {

// What git shows of a repository's recent work.
struct Activity {
    std::optional<Date> lastCommit;  // the newest commit of any local branch; absent when git gave none
    std::optional<Date> lastChange;  // work not committed yet, inside the window (see GitClient::uncommittedWorkSince)
    bool changesUnknown = false;     // whether such work exists couldn't be told
    std::optional<Date> lastUse;     // the newest reflog entry (HEAD, stash, each worktree's HEAD), inside the window
};

// The repository's activity. The reflogs, then the work trees, are looked at only when what was
// read before would call the project inactive. Worked out once per repository in a scan and shared
// by its rules.
Activity of(const GitClient& git, const DiscoveredRepo& repo, const ScanContext& context);

struct Verdict {
    Tier tier = Tier::decision;           // safe or decision, never protected
    std::vector<std::string> notes;       // the activity sentence, then worktree, then cloud
    bool operator==(const Verdict&) const = default;
};

// `activity` is what `of` gave for the repository; `real` is the folder with its links resolved.
Verdict tier(const std::string& real, const DiscoveredRepo& repo, const Activity& activity, const ScanContext& context);

// The folder as the user sees it, and with its links resolved: one look for both, and for `tier`.
struct Place {
    std::string real;
    std::string shown;
};
Place place(const std::filesystem::path& folder, const ScanContext& context);

// `one` for each of the context's repositories, several at once (their git questions are mostly
// waiting), and the outputs joined in the repositories' order.
RuleOutput eachRepository(const ScanContext& context, const std::function<RuleOutput(const DiscoveredRepo&)>& one);

// Why a project folder stays where it is, judged by what git said about it: absent only when git
// ignores it and it holds no tracked file. `shown` is the folder as the user sees it.
std::optional<std::string> leftAlone(const IgnoreStatus& status, const std::string& shown);

}  // namespace tesset::ProjectActivity
