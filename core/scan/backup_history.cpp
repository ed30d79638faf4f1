/*
 * Turns the bytes of Time Machine's preferences into the newest dates over the destinations, a
 * failure flag and the automatic setting, from which lastTryFailed judges the latest attempt.
 */
#include "core/scan/backup_history.h"

#include "core/scan/property_list_values.h"

namespace tesset {

// A recorded failure outweighs the dates. Otherwise an attempt at 10:00 with the last finish at
// 9:00 counts as failed, equal times count as finished, and no attempt at all is no failure.
bool BackupHistory::lastTryFailed() const {
    if (recordedFailure) return true;
    if (!lastAttempt) return false;
    if (!lastFinished) return true;
    return *lastAttempt > *lastFinished;
}

namespace {

std::optional<Date> latestDate(const std::vector<const PropertyListValues::Dictionary*>& destinations,
                               const std::string& key) {
    std::optional<Date> latest;
    for (const auto* destination : destinations) {
        const auto dates = PropertyListValues::dates(*destination, key);
        if (!dates) continue;
        for (const Date date : *dates)
            if (!latest || date > *latest) latest = date;
    }
    return latest;
}

}  // namespace

std::optional<BackupHistory> BackupHistory::parse(std::string_view data) {
    const auto list = platform::PropertyList::parse(data);
    if (!list) return std::nullopt;
    const auto* top = list->dictionary();
    if (!top) return std::nullopt;
    if (!top->contains("Destinations") && !top->contains("AutoBackup")) return std::nullopt;

    // A file with only "AutoBackup" gives an empty list here, which leaves both dates absent and
    // the failure flag false.
    const auto destinations = PropertyListValues::dictionaries(*top, "Destinations")
                                  .value_or(std::vector<const PropertyListValues::Dictionary*>{});
    BackupHistory history;
    history.lastFinished = latestDate(destinations, "SnapshotDates");
    history.lastAttempt = latestDate(destinations, "AttemptDates");
    for (const auto* destination : destinations) {
        const auto result = PropertyListValues::integer(*destination, "RESULT");
        // A missing result is not a failure, but one non-zero result is enough, whatever the other
        // destinations record.
        if (result && *result != 0) {
            history.recordedFailure = true;
            break;
        }
    }
    history.automatic = PropertyListValues::boolean(*top, "AutoBackup");
    return history;
}

}  // namespace tesset
