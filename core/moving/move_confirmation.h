#pragma once
#include "core/git/only_on_this_mac.h"
#include "core/scan/cleanup_item.h"
#include "core/scan/scan_context.h"

#include <filesystem>
#include <string>
#include <vector>

namespace tesset {

// What the user is told about one repository before chosen items inside it move.
struct RepoMoveNote {
    std::filesystem::path root;         // as the first chosen item of the repository named it
    std::vector<std::string> items;     // titles of the chosen items inside it, in the given order
    std::vector<std::string> onlyHere;  // work that exists only on this Mac
    bool known = false;                 // whether the repository's work was looked at

    bool operator==(const RepoMoveNote&) const = default;
};

namespace MoveConfirmation {
// One note per repository holding a chosen item, ordered by the repository's comparison key.
std::vector<RepoMoveNote> notes(const std::vector<CleanupItem>& items, const std::vector<RepoWork>& work);
// Unpushed commits, uncommitted changes, stashes, commits on no branch, no remote: in that order.
std::vector<std::string> describe(const RepoWork& work);
// The counted parts alone: "2 unpushed commits", "1 uncommitted change", "3 stashes",
// "1 commit on no branch", each only when it applies.
std::vector<std::string> workCounts(const RepoWork& work);
inline constexpr const char* couldNotCheckPart = "work git couldn't check";
}  // namespace MoveConfirmation

// Ids of the result's items of one tier that can be moved, in item order.
std::vector<std::string> movableIDs(const ScanResult& result, Tier tier);

}  // namespace tesset
