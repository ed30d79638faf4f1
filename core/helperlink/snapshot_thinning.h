#pragma once
#include "core/foundation/command_running.h"

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Deletes every local snapshot of the startup volume but the newest, one at a time.
namespace tesset::SnapshotThinning {

struct Summary {
    std::string text;
    bool problem = false;
    bool operator==(const Summary&) const = default;
};

struct Outcome {
    std::vector<std::string> deleted;  // oldest first
    std::vector<std::string> failed;   // oldest first
    std::optional<std::string> kept;   // the newest, left in place
    bool couldNotList = false;
    // The sentence the user sees, and whether it tells of a problem.
    Summary summary() const;
    bool operator==(const Outcome&) const = default;
};

// "kept" is written only when present; reading requires "deleted", "failed" and "couldNotList" and
// throws nlohmann::json::exception otherwise.
void to_json(nlohmann::json& json, const Outcome& outcome);
void from_json(const nlohmann::json& json, Outcome& outcome);

inline const std::filesystem::path tmutil{"/usr/bin/tmutil"};

// Never fails: a listing that doesn't succeed deletes nothing; a failed deletion is noted and the
// next date is tried.
Outcome thin(const CommandRunning& runner, const std::filesystem::path& tmutil);
// The snapshot dates of the listing, ascending.
std::vector<std::string> dates(std::string_view text);
// Every date but the newest, ascending.
std::vector<std::string> older(std::vector<std::string> dates);

}  // namespace tesset::SnapshotThinning
