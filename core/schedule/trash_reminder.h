#pragma once
#include "core/foundation/notifications.h"
#include "core/foundation/settings.h"
#include "core/records/action_log.h"
#include "core/trash/holding_area.h"
#include "core/records/waiting_item.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tesset {

// What has been sent (reminder-state.json).
struct ReminderState {
    std::optional<Date> lastRemindedAt;
    std::optional<Date> snoozedUntil;  // read here, written by whoever handles "remind me later"
    std::optional<Date> lastLowSpaceAlertAt;
    bool operator==(const ReminderState&) const = default;
};
nlohmann::json toJson(const ReminderState& state);
// Throws tesset::Error when a value is not an ISO-8601 date string.
ReminderState reminderStateFromJson(const nlohmann::json& json);

struct ReminderStore {
    std::filesystem::path directory;
    explicit ReminderStore(std::filesystem::path directory) : directory(std::move(directory)) {}
    std::filesystem::path file() const { return directory / "reminder-state.json"; }
    ReminderState load() const;           // the empty state on any problem
    // The same, but a file that couldn't be read now throws tesset::Error (with a sentence) rather
    // than pass for the empty state, which a save would then write over it.
    ReminderState loadChecked() const;
    void save(const ReminderState& state) const;  // throws tesset::Error
    bool operator==(const ReminderStore&) const = default;
};

// The reminder that items this program moved still wait in the Trash.
namespace TrashReminder {

inline constexpr int64_t lowSpaceMinimumBytes = 100'000'000;

struct Reason {
    enum class Kind { waited, lowSpace };
    Kind kind = Kind::waited;
    int64_t value = 0;  // waited: days; lowSpace: free bytes
    static Reason waited(int64_t days) { return {Kind::waited, days}; }
    static Reason lowSpace(int64_t free) { return {Kind::lowSpace, free}; }
    bool operator==(const Reason&) const = default;
};

struct Reminder {
    Reason reason;
    int64_t itemCount = 0;
    int64_t bytes = 0;  // waited: all waiting items; lowSpace: those on the home folder's volume

    std::string title() const;
    std::string body() const;
    TessetNotification notification() const;
    bool operator==(const Reminder&) const = default;
};

std::optional<Reminder> due(const ReminderSettings& settings, const ReminderState& state,
                            const std::vector<WaitingItem>& waiting, std::optional<int64_t> freeBytes,
                            int64_t bytesOnHomeDrive, Date now);
// The reminder that applies now, whenever the last one was sent.
std::optional<Reminder> current(const ReminderSettings& settings, const ReminderState& state,
                                const std::vector<WaitingItem>& waiting, std::optional<int64_t> freeBytes,
                                int64_t bytesOnHomeDrive, Date now);
// Bytes of the waiting items whose Trash copy lies on the same volume as `url`.
int64_t bytesOnDrive(const std::filesystem::path& url, const std::vector<WaitingItem>& waiting);

}  // namespace TrashReminder

namespace LowSpaceAlert {
inline constexpr int64_t minimumGap = 604'800;
std::optional<TessetNotification> due(const ReminderSettings& settings, const ReminderState& state,
                                      std::optional<int64_t> freeBytes, Date now);
}  // namespace LowSpaceAlert

// The agent's two reminder steps of a tick.
struct TrashReminderRunner {
    using FreeBytes = std::function<std::optional<int64_t>()>;

    ReminderStore store;
    ActionLog log;
    std::filesystem::path home;
    std::shared_ptr<Notifying> notifier;
    FreeBytes freeBytes;
    std::optional<HoldingArea> holding;  // items in its folder are not waiting in the Trash

    // The reminder that was posted, or absent. Both steps throw tesset::Error when the reminder
    // state couldn't be read now: nothing is posted or saved then.
    std::optional<TrashReminder::Reminder> tick(const ReminderSettings& settings, Date now) const;
    // The alert that was posted, or absent.
    std::optional<TessetNotification> tickLowSpace(const ReminderSettings& settings, Date now) const;

private:
    // The stored state, its dates ahead of `now` brought back to it (and saved so).
    ReminderState loadAsOf(Date now) const;
    // Saves `sent`, then posts; false (and `before` saved back when the post failed) unless both worked.
    bool postOnceSaved(const ReminderState& sent, const ReminderState& before,
                       const TessetNotification& notification) const;
};

}  // namespace tesset
