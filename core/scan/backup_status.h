#pragma once
#include "core/foundation/iso_date.h"
#include "core/scan/backup_hint.h"
#include "core/scan/backup_history.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tesset {

// What Time Machine reports: destinations, a running backup, local snapshots and past backups.
struct BackupStatus {
    struct Destination {
        std::string name;
        std::string kind;  // as the tool names it; "Local" when not given
        bool isConnected = false;
        bool operator==(const Destination&) const = default;
    };

    // Why `history` is missing.
    enum class DateUnknown { needsFullDiskAccess, unreadable };

    struct Summary {
        enum class Offer { turnOnTimeMachine, openTimeMachine, fullDiskAccess };

        std::string title;
        std::string detail;
        bool concern = false;
        std::optional<Offer> offer;
        bool operator==(const Summary&) const = default;
    };

    struct Running {
        bool running = false;
        std::optional<double> progress;
        bool operator==(const Running&) const = default;
    };

    std::vector<Destination> destinations;  // empty: Time Machine is not set up
    bool isRunning = false;
    std::optional<double> progress;  // 0 to 1, only while running
    std::vector<Date> localSnapshots;  // oldest first
    std::optional<BackupHistory> history;
    std::optional<DateUnknown> dateUnknown;  // set exactly when the preferences file failed

    static constexpr int oldAfterDays = 7;

    bool isSetUp() const { return !destinations.empty(); }
    std::optional<Date> lastFinished() const;
    // More than seven days since the last finished backup.
    bool isOld(Date now) const;

    Summary summary(Date now) const;
    // `excluded`: the tool's answer for the item's path, absent when not asked or not answered.
    // `now` does not change the result.
    BackupHint hint(std::optional<Date> lastChange, std::optional<bool> excluded, bool onThisMacsDisk,
                    bool onlyInCloud, Date now) const;
    // One entry per removed item: its last change, absent when unknown.
    std::string removalNote(const std::vector<std::optional<Date>>& changes) const;
    std::optional<std::string> snapshotLine(Date now) const;
    std::optional<std::string> oldSnapshotNote(Date now) const;

    // "Jan 5, 2026 at 3:04 PM" in the local time zone.
    static std::string moment(Date date);
    // "Jan 5, 2026" in the local time zone.
    static std::string day(Date date);

    // Parsers of the tool's outputs; none ever fails.
    static std::optional<std::vector<Destination>> parseDestinations(std::string_view data);
    static std::optional<Running> parseRunning(std::string_view data);
    // "yyyy-MM-dd-HHmmss" lines in the local time zone, sorted ascending; other lines are dropped.
    static std::vector<Date> parseSnapshotDates(std::string_view text);
    static std::optional<std::map<std::string, bool>> parseExcluded(std::string_view data);

    bool operator==(const BackupStatus&) const = default;

private:
    std::string destinationLine() const;
};

namespace BackupOptions {
// Opens the Time Machine pane of System Settings.
inline const std::string timeMachineSettings = "x-apple.systempreferences:com.apple.Time-Machine-Settings.extension";
}  // namespace BackupOptions

}  // namespace tesset
