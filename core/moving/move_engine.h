#pragma once
#include "core/foundation/protection_policy.h"
#include "core/git/git_client.h"
#include "core/records/action_log.h"
#include "core/records/restore_result.h"
#include "core/records/run_naming.h"
#include "core/records/run_receipt.h"
#include "core/trash/trashing.h"
#include "core/scan/cleanup_item.h"
#include "platform/item_identity.h"

#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tesset {

// The one place where found items leave their folders. Each item is checked again right before it
// moves; every run ends in a receipt and action-log lines so each moved item can be found and put
// back. A plain value: it keeps nothing between calls and takes no lock (callers hold the run lock).
struct MoveEngine {
    // Why an item is in use right now, or absent when it is free; callable from any thread.
    using InUse = std::function<std::optional<std::string>(const CleanupItem&)>;

    ProtectionPolicy policy;
    std::shared_ptr<Trashing> trash;
    std::optional<GitClient> git;  // absent when git is not installed
    std::optional<ActionLog> log;  // absent: nothing is written
    InUse inUse;                   // empty: nothing counts as in use
    bool finderFallback = false;   // read only by putting back

    MoveEngine(ProtectionPolicy policy, std::shared_ptr<Trashing> trash, std::optional<GitClient> git,
               std::optional<ActionLog> log, InUse inUse, bool finderFallback);

    // "yyyyMMdd-HHmmss-" in local time and six random lower-case hexadecimal digits.
    static constexpr const char* notText = RunNaming::notText;

    static std::string makeRunID();
    static std::string makeRunID(std::chrono::system_clock::time_point now);

    // Why the item must not move now, or absent. `unrecordable` maps a repository root's path text
    // to why its state couldn't be recorded; `movingPaths` holds the comparison keys of every item
    // moving in the same run. `judged`, when given, receives the identity of the object at the
    // item's path that the checks examined (absent when that can't be told). Never fails, changes
    // nothing on disk.
    std::optional<std::string> preflight(const CleanupItem& item, const std::map<std::string, std::string>& unrecordable,
                                         const std::set<std::string>& movingPaths,
                                         std::optional<platform::ItemIdentity>* judged = nullptr) const;

    // The re-check of a single personal file and the copy that stays.
    static std::optional<std::string> personalFileProblem(const std::filesystem::path& url,
                                                          const PersonalFileCheck& check,
                                                          const std::set<std::string>& movingPaths,
                                                          const ProtectionPolicy& policy);

    // A dry run: what a run would do, moving nothing; saved (no log lines) when there is a log.
    RunReceipt plan(const std::vector<CleanupItem>& items, const std::optional<std::string>& note) const;

    // Moves the items through `trash`, comparing the git repositories they lie in before and after.
    // Never fails: every refusal or failure becomes an outcome or a repository check. With a log,
    // what has moved so far stays findable in a provisional receipt while the run goes on.
    RunReceipt run(const std::vector<CleanupItem>& items, RunKind kind, const std::optional<std::string>& note,
                   bool stopOnFirstFailure) const;

    // The outcome fields every run and dry run fill alike for an item.
    static MoveOutcome outcomeFor(const CleanupItem& item, const std::string& runID);
    // The URL's path without a trailing "/", or the location text when there is no URL.
    static std::string pathText(const CleanupItem& item);
    static std::string pathText(const std::filesystem::path& url);
    // The comparison keys of the URLs of all items that have one.
    static std::set<std::string> movingPathsOf(const std::vector<CleanupItem>& items);

    // Putting back (move_engine_restore.cpp). Puts the moved item back at its original place and
    // returns that path; throws MoveError, FinderTrash::Problem or the file system's error, after
    // which the item is where it was.
    std::filesystem::path restore(const MoveOutcome& outcome) const;
    // Puts back the receipt's moved outcomes (only those whose id is in `only`, when given), in
    // receipt order, one result each. Never fails.
    std::vector<RestoreResult> restoreRun(const RunReceipt& receipt,
                                          const std::optional<std::set<std::string>>& only) const;
    // Exchanges a saving made in place with the former data it kept: `moved`, opened where it lies and
    // checked to be the object recorded; the saving is reached through `originalFolder`, its parent
    // folder opened without following links. Returns the restored path.
    using SwapStep =
        std::function<std::filesystem::path(const MoveOutcome&, platform::OpenedItem& moved, int originalFolder)>;
    std::filesystem::path restoreInPlace(const MoveOutcome& outcome, const std::string& note,
                                         const SwapStep& swap) const;
    // Whether the error means the file system refused for lack of permission.
    static bool isPermissionError(const std::exception& error);
};

}  // namespace tesset
