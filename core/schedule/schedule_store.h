#pragma once
#include "core/schedule/schedule_settings.h"

#include <filesystem>
#include <functional>

namespace tesset {

// schedule.json and schedule-state.json in the support directory, and the run lock's file beside
// them. `load…` never fails (defaults on any problem); `read…` and saving throw tesset::Error.
struct ScheduleStore {
    std::filesystem::path directory;

    explicit ScheduleStore(std::filesystem::path directory) : directory(std::move(directory)) {}

    std::filesystem::path settingsFile() const { return directory / "schedule.json"; }
    std::filesystem::path stateFile() const { return directory / "schedule-state.json"; }
    // Held briefly by every writer of the state, so that two writers never undo each other.
    std::filesystem::path stateLockFile() const { return directory / "schedule-state.lock"; }
    // The run lock's file; the store never opens it.
    std::filesystem::path lockFile() const { return directory / "run.lock"; }

    ScheduleSettings loadSettings() const;
    // Clamps a copy and replaces the file atomically, creating the folder first.
    void save(const ScheduleSettings& settings) const;

    ScheduleState loadState() const;
    // The stored settings and state: the defaults when the file is missing or doesn't decode. Throw
    // tesset::Error with a sentence when the file couldn't be read now, so that nothing is decided
    // on, or written over, what couldn't be seen.
    ScheduleSettings readSettings() const;
    ScheduleState readState() const;
    // Replaces the whole state. Writers that change only some fields use updateState.
    void save(const ScheduleState& state) const;
    // Reads the state afresh, lets `change` edit it and saves it, all under a blocking lock of
    // `stateLockFile`, so changes saved by another process meanwhile are kept. Throws
    // tesset::Error when the lock can't be taken, the state can't be read now or can't be saved;
    // returns what was saved. A state file that doesn't decode is first set aside under a new name.
    ScheduleState updateState(const std::function<void(ScheduleState&)>& change) const;
    // The same for schedule.json, under the same lock.
    ScheduleSettings updateSettings(const std::function<void(ScheduleSettings&)>& change) const;

    bool operator==(const ScheduleStore&) const = default;
};

}  // namespace tesset
