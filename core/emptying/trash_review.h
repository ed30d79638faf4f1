#pragma once
#include "core/foundation/iso_date.h"
#include "core/git/git_client.h"
#include "core/records/waiting_item.h"

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tesset {

// One top-level Trash item that is often worth keeping, and why.
struct TrashFinding {
    std::string path;  // the reviewed folder's path, "/" and the name: the same as its TrashEntry's
    std::string name;
    std::optional<Date> addedAt;
    std::vector<std::string> reasons;  // at least one

    const std::string& id() const { return path; }
    bool operator==(const TrashFinding&) const = default;
};

struct TrashReviewOutcome {
    enum class Kind { reviewed, notAllowed, missing };

    Kind kind = Kind::reviewed;
    std::vector<TrashFinding> findings;  // in the folder's sorted name order
    int itemsChecked = 0;
    bool incomplete = false;  // the entry budget ran out

    static TrashReviewOutcome reviewed(std::vector<TrashFinding> findings, int itemsChecked, bool incomplete) {
        return {Kind::reviewed, std::move(findings), itemsChecked, incomplete};
    }
    static TrashReviewOutcome notAllowed() { return {Kind::notAllowed, {}, 0, false}; }
    static TrashReviewOutcome missing() { return {Kind::missing, {}, 0, false}; }
    bool operator==(const TrashReviewOutcome&) const = default;
};

// Looks through a Trash folder, before it is emptied, for things often worth keeping: libraries,
// projects, virtual machines, keychains, backups, key-like files (never opened) and git
// repositories holding work that exists only here. Never fails.
struct TrashReview {
    std::optional<GitClient> git;  // none: repositories are named, not checked
    int entryLimit = 0;            // entries one review may visit inside folders
    int repositoryLimit = 0;       // repositories checked with git per top-level item

    // Lower-case extension to the kind's description.
    static const std::map<std::string, std::string>& kinds();

    // <home>/.Trash, then, for the current user's own home only, the .Trashes/<uid> folder of each
    // other mounted volume that has one as a real folder.
    static std::vector<std::filesystem::path> trashFolders(const std::filesystem::path& home);
    // The trashed paths of the waiting items, links resolved and standardised.
    static std::set<std::string> paths(const std::vector<WaitingItem>& waiting);

    // `skipping` holds resolved paths as paths() gives them.
    TrashReviewOutcome review(const std::filesystem::path& folder, const std::set<std::string>& skipping) const;
    // The item's reasons; every entry visited inside a folder lowers `budget` by one.
    std::vector<std::string> reasons(const std::filesystem::path& item, int& budget) const;
    std::vector<std::string> repositoryReasons(const std::vector<std::filesystem::path>& repositories,
                                               const std::filesystem::path& inside) const;
    // Whether a word of the name contains "backup" or is "bak" ("old-backups 2023", "photos.bak.zip").
    static bool namedLikeBackup(std::string_view name);
    // Why git must not be asked about a repository that came from anywhere: its own settings name a
    // program git could run, or can't be read. Absent when it may be asked. Runs nothing of it.
    std::optional<std::string> gitRefusal(const std::filesystem::path& repository) const;
};

}  // namespace tesset
