#pragma once
#include "core/foundation/iso_date.h"
#include "core/scan/reinstall_step.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tesset {

// What kind of run a receipt records; a receipt without one counts as manual.
enum class RunKind { manual, scheduled, dryRun };
std::string toString(RunKind kind);
std::optional<RunKind> parseRunKind(std::string_view raw);

// What happened to one item in a run.
struct MoveOutcome {
    enum class Status { moved, skipped, failed, planned };

    std::string runID;
    std::string itemID;
    std::string title;
    std::string originalPath;
    std::optional<std::string> trashedPath;
    int64_t bytes = 0;
    Status status = Status::planned;
    std::optional<std::string> reason;
    std::optional<int32_t> trashedDevice;
    std::optional<uint64_t> trashedInode;
    std::optional<std::string> keeperPath;
    std::optional<std::string> contentHash;
    std::optional<ReinstallStep> reinstall;
    // Birth time of the moved item at `trashedPath` in nanoseconds since 1970, read with device and
    // inode (0 when the file system keeps none): inode numbers are reused. Its presence also marks an
    // outcome whose writer always records device and inode.
    std::optional<int64_t> trashedBirth;
    std::optional<std::string> ecosystem;  // the item's kind (raw value); absent in older receipts
    // A saving made in place: the content digest of the former data at `trashedPath`, read when the
    // saving compared it (platform::contentDigest); absent in older receipts.
    std::optional<std::string> originalDigest;

    // runID + ":" + itemID: names the outcome in history fates and in put-back selections.
    std::string id() const { return runID + ":" + itemID; }

    bool operator==(const MoveOutcome&) const = default;
};
std::string toString(MoveOutcome::Status status);
std::optional<MoveOutcome::Status> parseMoveOutcomeStatus(std::string_view raw);

// A git repository compared before and after a run.
struct RepoCheck {
    std::string repo;
    int64_t filesChecked = 0;
    bool identical = true;
    std::vector<std::string> differences;

    bool operator==(const RepoCheck&) const = default;
};

// The record of one run: the fate of every item it handled.
struct RunReceipt {
    std::string id;
    Date startedAt{};
    Date finishedAt{};
    std::optional<int64_t> freeBefore;
    std::optional<int64_t> freeAfter;
    std::vector<MoveOutcome> outcomes;
    std::vector<RepoCheck> repoChecks;
    std::optional<RunKind> kind;
    std::optional<std::string> note;
    // Why this receipt couldn't be saved, said to whoever ran it; never stored.
    std::optional<std::string> unsaved;

    RunKind runKind() const { return kind.value_or(RunKind::manual); }
    std::vector<MoveOutcome> moved() const;
    std::vector<MoveOutcome> planned() const;
    int64_t movedBytes() const;
    int64_t plannedBytes() const;
    // True also when no repository was checked.
    bool allReposIdentical() const;

    bool operator==(const RunReceipt&) const = default;
};

// Stored forms: optional fields are left out when absent, dates are "yyyy-MM-ddTHH:mm:ssZ".
// Reading throws (tesset::Error or a JSON error) for anything the form does not allow.
void to_json(nlohmann::json& j, const MoveOutcome& outcome);
void from_json(const nlohmann::json& j, MoveOutcome& outcome);
void to_json(nlohmann::json& j, const RepoCheck& check);
void from_json(const nlohmann::json& j, RepoCheck& check);
void to_json(nlohmann::json& j, const RunReceipt& receipt);
void from_json(const nlohmann::json& j, RunReceipt& receipt);

// The same stored forms written straight into `out`, byte for byte what JsonIO::encode gives for
// the trees above, so a long run's records cost no tree.
void appendJson(std::string& out, const MoveOutcome& outcome);
void appendJson(std::string& out, const RepoCheck& check);
void appendJson(std::string& out, const RunReceipt& receipt);

}  // namespace tesset
