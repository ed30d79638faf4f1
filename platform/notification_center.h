#pragma once
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tesset::platform {

enum class NotificationAuthorization { notDetermined, denied, authorized, provisional, ephemeral };
enum class InterruptionLevel { passive, active };

struct NotificationButton {
    std::string identifier;
    std::string title;
    bool foreground = false;  // brings the application to the front when pressed
    bool operator==(const NotificationButton&) const = default;
};

struct NotificationCategory {
    std::string identifier;
    std::vector<NotificationButton> actions;
    std::vector<std::string> intentIdentifiers;
    bool operator==(const NotificationCategory&) const = default;
};

// What a posted notification shows and how it interrupts.
struct NotificationContent {
    std::string title;
    std::optional<std::string> subtitle;
    std::string body;
    std::map<std::string, std::string> userInfo;
    bool silent = false;  // false: the default sound
    std::optional<std::string> threadIdentifier;
    std::optional<std::string> categoryIdentifier;
    std::optional<InterruptionLevel> interruptionLevel;
    std::optional<double> relevanceScore;
    bool operator==(const NotificationContent&) const = default;
};

// The user-notification centre. Every answer arrives on the centre's own thread, possibly late
// or never; callers bound their waits.
class NotificationCenter {
public:
    virtual ~NotificationCenter() = default;
    virtual void authorization(std::function<void(NotificationAuthorization)> answer) = 0;
    virtual void setCategories(const std::vector<NotificationCategory>& categories) = 0;
    // `done` receives whether the centre reported no error.
    virtual void add(const std::string& identifier, const NotificationContent& content,
                     std::function<void(bool)> done) = 0;
    virtual void deliveredCount(std::function<void(int)> answer) = 0;
    // `done` receives whether permission was granted, or the centre's error sentence.
    virtual void requestAuthorization(std::function<void(bool granted, std::optional<std::string> error)> done) = 0;
};

// Stand-in: this process never runs as the application bundle here, so there is no centre (null).
std::shared_ptr<NotificationCenter> currentNotificationCenter();

}  // namespace tesset::platform
