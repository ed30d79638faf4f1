#pragma once
#include "core/foundation/iso_date.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tesset {

struct MoveOutcome;

// One line of the action log.
struct LogEntry {
    enum class Kind { moved, skipped, failed, restored, repoCheck, emptied, removedLocalCopies };

    Date date{};
    std::string runID;
    Kind kind = Kind::moved;
    std::optional<std::string> title;
    std::optional<std::string> originalPath;
    std::optional<std::string> trashedPath;
    std::optional<int64_t> bytes;
    std::optional<std::string> message;

    bool operator==(const LogEntry&) const = default;

    // The line that says an item came back from where the outcome put it, dated now.
    static LogEntry restored(const MoveOutcome& outcome, std::optional<std::string> message);
};
std::string toString(LogEntry::Kind kind);
std::optional<LogEntry::Kind> parseLogEntryKind(std::string_view raw);

// Optional fields are left out when absent; reading throws for a missing date, runID or kind,
// an unknown kind, or a value of the wrong type.
void to_json(nlohmann::json& j, const LogEntry& entry);
void from_json(const nlohmann::json& j, LogEntry& entry);
// The same stored form written straight into `out`, byte for byte what JsonIO::encode gives for it.
void appendJson(std::string& out, const LogEntry& entry);

}  // namespace tesset
