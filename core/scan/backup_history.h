#pragma once
#include "core/foundation/iso_date.h"

#include <optional>
#include <string_view>

namespace tesset {

// What Time Machine's preferences file says about past backups.
struct BackupHistory {
    std::optional<Date> lastFinished;  // newest completed backup over all destinations
    std::optional<Date> lastAttempt;   // newest attempt over all destinations
    bool recordedFailure = false;      // some destination records a non-zero result for its last backup
    std::optional<bool> automatic;     // automatic backups on; absent when the file does not say

    bool lastTryFailed() const;

    // The preferences file's bytes (XML or binary); absent unless the top level is a dictionary
    // holding "Destinations" or "AutoBackup".
    static std::optional<BackupHistory> parse(std::string_view data);

    bool operator==(const BackupHistory&) const = default;
};

}  // namespace tesset
