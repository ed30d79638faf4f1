#pragma once
#include "core/foundation/command_running.h"
#include "core/foundation/notification_action.h"
#include "platform/notification_center.h"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tesset {

// One notification as every producer fills it in; stored as one JSON object, keys = field names.
struct TessetNotification {
    enum class Kind { runMoved, runReview, trashReminder, reinstall, holding, cooledOff };
    static constexpr std::array<Kind, 6> allKinds{Kind::runMoved,  Kind::runReview, Kind::trashReminder,
                                                  Kind::reinstall, Kind::holding,   Kind::cooledOff};

    std::string id;  // posting again with the same id replaces the shown one
    std::string title;
    std::optional<std::string> subtitle;
    std::string body;
    std::optional<Kind> kind;
    std::optional<std::string> runID;

    // "kind" and "runID" when present.
    std::map<std::string, std::string> userInfo() const;

    bool operator==(const TessetNotification&) const = default;
};

std::string toString(TessetNotification::Kind kind);
// Only the exact raw value.
std::optional<TessetNotification::Kind> parseNotificationKind(std::string_view raw);
std::string category(TessetNotification::Kind kind);  // "tesset." + raw value
std::string thread(TessetNotification::Kind kind);
std::vector<NotificationAction> actions(TessetNotification::Kind kind);
bool isQuiet(TessetNotification::Kind kind);

// Absent optional fields are left out.
nlohmann::json toJson(const TessetNotification& notification);
// Absent when a required field is missing or any field has the wrong type or an unknown kind.
std::optional<TessetNotification> notificationFromJson(const nlohmann::json& json);

class Notifying {
public:
    virtual ~Notifying() = default;
    // True when the notification was handed over. Never throws.
    virtual bool post(const TessetNotification& notification) = 0;
};

// Posts to the user-notification centre. Waits for the centre at most 10 seconds; never asks for
// permission while posting.
class UserNotifier : public Notifying {
public:
    UserNotifier();  // the process's own centre (none unless it runs as the application bundle)
    explicit UserNotifier(std::shared_ptr<platform::NotificationCenter> center);

    bool post(const TessetNotification& notification) override;

    bool isAvailable() const { return center_ != nullptr; }
    static std::vector<platform::NotificationCategory> categories();  // one per kind, in kind order
    void registerCategories() const;
    static platform::NotificationContent content(const TessetNotification& notification);
    std::string permissionDescription() const;
    std::optional<int> deliveredCount() const;
    // Absent when not available; waits for the answer without a time-out.
    std::optional<platform::NotificationAuthorization> authorizationStatus() const;
    // False when not available; throws tesset::Error with the centre's failure.
    bool requestAuthorization() const;

private:
    std::shared_ptr<platform::NotificationCenter> center_;
};

// Appends each notification as one JSON line to `file`.
class FileNotifier : public Notifying {
public:
    explicit FileNotifier(std::filesystem::path file) : file(std::move(file)) {}

    // One O_APPEND write per line, the file created when missing (its folder is not).
    bool post(const TessetNotification& notification) override;
    // Every notification in the file, in order; lines that do not decode are skipped.
    std::vector<TessetNotification> posted() const;

    std::filesystem::path file;
};

// The agent's poster: a FileNotifier when TESSET_TEST_NOTIFICATIONS holds an absolute path,
// the UserNotifier otherwise.
std::unique_ptr<Notifying> makeNotifier(const Environment& environment);

}  // namespace tesset
