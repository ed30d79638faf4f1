#pragma once
#include "core/foundation/calendar.h"
#include "core/foundation/notifications.h"
#include "core/foundation/settings.h"
#include "core/records/action_log.h"
#include "core/emptying/held_item.h"
#include "core/trash/holding_area.h"
#include "core/scan/condition_readings.h"

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tesset {

// The sign that a held item is wanted again.
struct HoldingTrip {
    enum class Kind { wanted, recreated };
    Kind kind = Kind::wanted;
    std::string sentence;  // wanted: which tool or program

    static HoldingTrip wanted(std::string sentence) { return {Kind::wanted, std::move(sentence)}; }
    static HoldingTrip recreated() { return {Kind::recreated, {}}; }
    std::string message() const;
    bool operator==(const HoldingTrip&) const = default;
};

// What a check did or found for one held item.
struct HoldingEvent {
    enum class Kind { putBack, wanted, failed };
    Kind kind = Kind::wanted;
    HeldItem item;
    std::string text;  // putBack: the reason; failed: the error's description
    std::optional<HoldingTrip> trip;  // wanted

    static HoldingEvent putBack(HeldItem item, std::string reason) { return {Kind::putBack, std::move(item), std::move(reason), {}}; }
    static HoldingEvent wanted(HeldItem item, HoldingTrip trip) { return {Kind::wanted, std::move(item), {}, std::move(trip)}; }
    static HoldingEvent failed(HeldItem item, std::string message) { return {Kind::failed, std::move(item), std::move(message), {}}; }
    bool operator==(const HoldingEvent&) const = default;
};

// Watches the held items on every tick and puts back what is wanted again. It never deletes an
// item and never moves one on to the Trash.
struct HoldingRunner {
    using Readings = std::function<ConditionReadings()>;
    using WorkingDirectories = std::function<std::vector<std::string>()>;

    HoldingArea area;
    ActionLog log;
    std::filesystem::path home;  // whose protection policy guards the put-back
    Readings readings;            // empty: InUseCheck::runningNow
    WorkingDirectories workingDirectories;  // empty: ProcessList::workingDirectories

    // In the order of the held items; reads the conditions only when something is held. Never fails.
    // Puts back only under the run lock; while another holds it, each put-back fails with a sentence.
    std::vector<HoldingEvent> check(const HoldingSettings& settings, Date now) const;
    // The run lock's file: "run.lock" beside the log, in the support directory.
    std::filesystem::path lockFile() const;
};

namespace Holding {
// Absent when nothing shows that the item is wanted.
std::optional<HoldingTrip> trip(const HeldItem& item, const ConditionReadings& readings,
                                const std::vector<std::string>& workingDirectories);
// The project the item came from, or absent.
std::optional<std::string> projectFolder(const MoveOutcome& outcome);
}  // namespace Holding

// What has been announced (holding-state.json).
struct HoldingState {
    std::set<std::string> cooledOffNotified;
    std::map<std::string, Date> wantedNotified;
    bool operator==(const HoldingState&) const = default;
};
nlohmann::json toJson(const HoldingState& state);
// Throws when a key is missing or of the wrong form.
HoldingState holdingStateFromJson(const nlohmann::json& json);

struct HoldingStore {
    std::filesystem::path directory;
    explicit HoldingStore(std::filesystem::path directory) : directory(std::move(directory)) {}
    std::filesystem::path file() const { return directory / "holding-state.json"; }
    HoldingState load() const;                   // the empty state on any problem
    // The same, but a file that couldn't be read now throws tesset::Error (with a sentence) rather
    // than pass for the empty state, which a save would then write over it.
    HoldingState loadChecked() const;
    void save(const HoldingState& state) const;  // atomic; throws tesset::Error
    bool operator==(const HoldingStore&) const = default;
};

namespace Holding {
using BackupWait = std::function<std::optional<std::string>(const HeldItem&)>;
std::vector<TessetNotification> notifications(const std::vector<HoldingEvent>& events,
                                              const std::vector<HeldItem>& held, HoldingState& state, Date now,
                                              const Calendar& calendar, const BackupWait& backupWait);
}  // namespace Holding

}  // namespace tesset
