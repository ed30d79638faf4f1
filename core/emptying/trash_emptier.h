#pragma once
#include "core/records/action_log.h"
#include "core/trash/holding_area.h"
#include "core/emptying/trash_lister.h"
#include "core/records/waiting_item.h"
#include "platform/opened_item.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tesset {

// What became of one waiting item.
struct EmptyResult {
    WaitingItem item;
    bool emptied = false;
    std::optional<std::string> reason;  // why it stays; none when removed

    std::string id() const { return item.outcome.id(); }
    bool operator==(const EmptyResult&) const = default;
};

// What became of a whole-Trash emptying.
struct EmptyAllResult {
    struct Kept {
        TrashEntry entry;
        std::string reason;
        bool operator==(const Kept&) const = default;
    };
    std::vector<TrashEntry> removed;  // in the order given
    std::vector<Kept> kept;           // in the order given

    int64_t removedBytes() const;
    bool operator==(const EmptyAllResult&) const = default;
};

// A failed removal in words.
struct RemovalFailure {
    std::string message;               // "It's still in the Trash. " and the sentence
    std::optional<std::string> detail;  // "error 13 at inner/file"

    bool operator==(const RemovalFailure&) const = default;
};

// Removes items from the Trash for good: the one step that can't be undone. Every item is proven
// to be what was moved or listed, directly in its Trash folder, and not the last copy of something
// kept, or it stays with a sentence saying why. The proven item is held open through its Trash folder
// and removed only through it, renamed aside to a private name recorded first (see RemovalJournal),
// so a removal stopped part-way is never taken for the item. Holds the run lock for one call and
// keeps no state beyond those records, which each call finishes first.
struct TrashEmptier {
    std::optional<ActionLog> log;
    std::optional<std::filesystem::path> lockFile;
    std::function<std::optional<std::filesystem::path>(const std::filesystem::path&)> trashFolder;
    std::function<std::optional<std::string>(const std::filesystem::path&)> hasher;
    // Removes the opened item for good under the private name given (see RemovalJournal).
    std::function<void(platform::OpenedItem&, const std::string& removing)> remove;
    std::function<std::optional<int32_t>(const std::filesystem::path&)> openErrorOf;
    std::function<std::optional<bool>()> fullDiskAccess;

    static constexpr const char* privateTrash =
        "macOS keeps your Trash private, so Mivane can't open this folder to remove it. Turn on Full Disk Access "
        "for Mivane, or remove it in Finder.";
    static constexpr const char* runInProgress = "A scheduled run is in progress. Try again in a moment.";

    // One result per item, in order. Never fails.
    std::vector<EmptyResult> empty(const std::vector<WaitingItem>& items) const;
    // Removes the listed entries that lie directly in one of `folders`, are still what was listed,
    // and whose paths are not in `keeping`. Never fails.
    EmptyAllResult emptyEverything(const std::vector<TrashEntry>& entries,
                                   const std::vector<std::filesystem::path>& folders,
                                   const std::set<std::string>& keeping) const;
    // Why the item must not be removed for good; none when it may be.
    std::optional<std::string> problem(const WaitingItem& item) const;

    // The current user's Trash for the volume of `url` (none made), or the holding folder for an
    // item lying directly in it; none when there is none.
    static std::optional<std::filesystem::path> systemTrashFolder(const std::filesystem::path& url);
    static std::optional<std::filesystem::path> systemTrashFolder(const std::filesystem::path& url,
                                                                  const std::filesystem::path& home,
                                                                  const HoldingArea& holding);
    // Renames the item aside to `removing` in its folder and removes it with everything in it, never
    // following a link and never leaving that folder; retries once after loosening. Throws
    // platform::FileOperationError; what is left then lies under `removing`.
    static void removeForGood(platform::OpenedItem& item, const std::string& removing);
    // Clears the user's own lock marks and missing owner rights on folders in the tree.
    static void loosen(const std::filesystem::path& url);
    // The error number of opening the path as a folder; none when it opens.
    static std::optional<int32_t> openError(const std::filesystem::path& url);
    static RemovalFailure failure(const std::exception& error, const std::filesystem::path& item,
                                  std::optional<bool> fullDiskAccess);
};

}  // namespace tesset
