/*
 * Turns a notification into either a post to the notification centre or one JSON line in a file,
 * with makeNotifier choosing between the two. A notification's kind decides its thread, category,
 * buttons and loudness, and content and categories both derive the category identifier from it, so
 * the two sides match. The centre answers through callbacks, so each UserNotifier request shares
 * an Answer with its callback: the callback stores the value, then signals, and the caller waits
 * for the signal before it reads. The file side writes through toJson and reads back through
 * notificationFromJson, which must agree on keys and raw kind texts.
 */
#include "core/foundation/notifications.h"

#include "core/foundation/display_texts.h"
#include "core/foundation/error.h"
#include "core/foundation/json_io.h"
#include "core/foundation/locked_box.h"
#include "core/foundation/enum_table.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <semaphore>
#include <unistd.h>

namespace tesset {

using Kind = TessetNotification::Kind;

std::map<std::string, std::string> TessetNotification::userInfo() const {
    std::map<std::string, std::string> info;
    if (kind) info["kind"] = toString(*kind);
    if (runID) info["runID"] = *runID;
    return info;
}

namespace {
// These raw texts are stored in the JSON lines, put into userInfo and built into the category
// identifiers. Changing one makes lines already written with the old text fail to decode.
constexpr auto kinds = enumTable<Kind>({{Kind::runMoved, "runMoved"},
                                        {Kind::runReview, "runReview"},
                                        {Kind::trashReminder, "trashReminder"},
                                        {Kind::reinstall, "reinstall"},
                                        {Kind::holding, "holding"},
                                        {Kind::cooledOff, "cooledOff"}});
}  // namespace

std::string toString(Kind kind) { return kinds.raw(kind); }
std::optional<Kind> parseNotificationKind(std::string_view raw) { return kinds.parse(raw); }

std::string category(Kind kind) { return "tesset." + toString(kind); }

std::string thread(Kind kind) {
    switch (kind) {
        case Kind::runMoved:
        case Kind::runReview: return "tesset.runs";
        case Kind::reinstall: return "tesset.projects";
        case Kind::trashReminder:
        case Kind::holding:
        case Kind::cooledOff: return "tesset.trash";
    }
    // Reached only by a value outside the enum; a new kind needs its own case above or it lands
    // among the runs.
    return "tesset.runs";
}

// The order here is the order in which categories() lists the buttons. An empty list still gives
// the kind a category, just one without buttons.
std::vector<NotificationAction> actions(Kind kind) {
    switch (kind) {
        case Kind::runMoved: return {NotificationAction::review, NotificationAction::putBack};
        case Kind::runReview: return {NotificationAction::review};
        case Kind::trashReminder: return {NotificationAction::review, NotificationAction::later};
        case Kind::reinstall:
        case Kind::holding: return {};
        case Kind::cooledOff: return {NotificationAction::review};
    }
    return {};
}

bool isQuiet(Kind kind) { return kind == Kind::runMoved; }

nlohmann::json toJson(const TessetNotification& n) {
    nlohmann::json json = nlohmann::json::object();
    json["id"] = n.id;
    json["title"] = n.title;
    if (n.subtitle) json["subtitle"] = *n.subtitle;
    json["body"] = n.body;
    if (n.kind) json["kind"] = toString(*n.kind);
    if (n.runID) json["runID"] = *n.runID;
    return json;
}

namespace {

// On failure `out` keeps what it had; a missing key, null and a non-text value all count as
// failure.
bool readText(const nlohmann::json& json, const char* key, std::string& out) {
    auto it = json.find(key);
    if (it == json.end() || !it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

// Absent or null leaves `out` empty; any other non-text fails.
bool readOptionalText(const nlohmann::json& json, const char* key, std::optional<std::string>& out) {
    auto it = json.find(key);
    if (it == json.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

}  // namespace

std::optional<TessetNotification> notificationFromJson(const nlohmann::json& json) {
    if (!json.is_object()) return std::nullopt;
    TessetNotification n;
    std::optional<std::string> kind;
    if (!readText(json, "id", n.id) || !readText(json, "title", n.title) || !readText(json, "body", n.body) ||
        !readOptionalText(json, "subtitle", n.subtitle) || !readOptionalText(json, "runID", n.runID) ||
        !readOptionalText(json, "kind", kind)) {
        return std::nullopt;
    }
    // An unknown kind rejects the whole notification instead of dropping the field: "kind":
    // "other" gives nothing, while "kind": null gives a notification without a kind.
    if (kind) {
        n.kind = parseNotificationKind(*kind);
        if (!n.kind) return std::nullopt;
    }
    return n;
}

// MARK: UserNotifier

namespace {

// Bounds one wait, not one callback: in post the permission answer and the delivery share the same
// 10 seconds.
constexpr auto answerWait = std::chrono::seconds(10);

// Shared with the centre's callbacks, which may arrive after the caller stopped waiting.
template <typename Value>
struct Answer {
    explicit Answer(Value initial) : value(std::move(initial)) {}
    LockedBox<Value> value;
    // Starts at 0, so wait blocks until the callback releases it; a release that comes before the
    // wait is kept and lets it pass at once. A binary semaphore holds at most 1, so each path
    // through a callback must release exactly once.
    std::binary_semaphore signal{0};
    bool wait() { return signal.try_acquire_for(answerWait); }
};

}  // namespace

UserNotifier::UserNotifier() : center_(platform::currentNotificationCenter()) {}

UserNotifier::UserNotifier(std::shared_ptr<platform::NotificationCenter> center) : center_(std::move(center)) {}

std::vector<platform::NotificationCategory> UserNotifier::categories() {
    std::vector<platform::NotificationCategory> all;
    for (Kind kind : TessetNotification::allKinds) {
        platform::NotificationCategory c;
        c.identifier = category(kind);
        for (NotificationAction action : actions(kind)) {
            c.actions.push_back({toString(action), title(action), opensTesset(action)});
        }
        all.push_back(std::move(c));
    }
    return all;
}

void UserNotifier::registerCategories() const {
    if (center_) center_->setCategories(categories());
}

// Without a kind the content is returned early, and thread, category, level, relevance and silence
// keep their defaults. A quiet kind such as runMoved gets passive, 0.3 and silent; the others get
// active, 0.8 and sound.
platform::NotificationContent UserNotifier::content(const TessetNotification& n) {
    platform::NotificationContent c;
    // Titles and bodies carry names from disk: shown through the display filter.
    c.title = DisplayTexts::shown(n.title);
    if (n.subtitle) c.subtitle = DisplayTexts::shown(*n.subtitle);
    c.body = DisplayTexts::shown(n.body);
    c.userInfo = n.userInfo();
    if (!n.kind) return c;
    const Kind kind = *n.kind;
    c.threadIdentifier = thread(kind);
    c.categoryIdentifier = category(kind);
    c.interruptionLevel = isQuiet(kind) ? platform::InterruptionLevel::passive : platform::InterruptionLevel::active;
    c.relevanceScore = isQuiet(kind) ? 0.3 : 0.8;
    c.silent = isQuiet(kind);
    return c;
}

// Chains two callbacks, permission and then delivery, behind a single wait. The answer starts as
// false, so a refusal or a time-out reads as not posted; after a time-out the centre may still
// deliver the notification.
bool UserNotifier::post(const TessetNotification& n) {
    if (!center_) return false;
    auto answer = std::make_shared<Answer<bool>>(false);
    // The callback holds its own references to the centre and the answer and a copy of the
    // notification, never `this`, so it can run after post has returned and the notifier is gone.
    auto center = center_;
    center_->authorization([answer, center, n](platform::NotificationAuthorization status) {
        if (status != platform::NotificationAuthorization::authorized &&
            status != platform::NotificationAuthorization::provisional) {
            // Signals without setting a value, so post returns false right away instead of sitting
            // out the 10 seconds.
            answer->signal.release();
            return;
        }
        // Categories go to the centre before the notification whose categoryIdentifier names one
        // of them.
        center->setCategories(categories());
        center->add(n.id, content(n), [answer](bool ok) {
            // The value is set before the signal; the other way round the caller could wake and
            // read the old false.
            answer->value.set(ok);
            answer->signal.release();
        });
    });
    // The result can be ignored because the value read next is still false if no callback has set
    // it.
    answer->wait();
    return answer->value.get();
}

std::string UserNotifier::permissionDescription() const {
    if (!center_) return "not available outside Mivane.app";
    auto answer = std::make_shared<Answer<std::optional<platform::NotificationAuthorization>>>(std::nullopt);
    center_->authorization([answer](platform::NotificationAuthorization status) {
        answer->value.set(status);
        answer->signal.release();
    });
    if (!answer->wait()) return "unknown";
    // The fallback `ephemeral` has no case of its own, so an empty answer would come out as
    // "unknown" through the default.
    switch (answer->value.get().value_or(platform::NotificationAuthorization::ephemeral)) {
        case platform::NotificationAuthorization::notDetermined: return "not asked yet";
        case platform::NotificationAuthorization::denied: return "turned off in System Settings";
        case platform::NotificationAuthorization::authorized: return "allowed";
        case platform::NotificationAuthorization::provisional: return "allowed quietly";
        default: return "unknown";
    }
}

std::optional<int> UserNotifier::deliveredCount() const {
    if (!center_) return std::nullopt;
    auto answer = std::make_shared<Answer<std::optional<int>>>(std::nullopt);
    center_->deliveredCount([answer](int count) {
        answer->value.set(count);
        answer->signal.release();
    });
    // A time-out gives no count, which keeps it apart from a real count of 0.
    if (!answer->wait()) return std::nullopt;
    return answer->value.get();
}

std::optional<platform::NotificationAuthorization> UserNotifier::authorizationStatus() const {
    if (!center_) return std::nullopt;
    auto answer = std::make_shared<Answer<std::optional<platform::NotificationAuthorization>>>(std::nullopt);
    center_->authorization([answer](platform::NotificationAuthorization status) {
        answer->value.set(status);
        answer->signal.release();
    });
    // Blocks until the callback has run, so a centre that never answers holds the calling thread
    // for good. Once past it, the value is set.
    answer->signal.acquire();
    return answer->value.get();
}

bool UserNotifier::requestAuthorization() const {
    if (!center_) return false;
    // Both parts of the reply travel as one value, so the caller can't read a grant without the
    // error that came with it.
    struct Outcome {
        bool granted = false;
        std::optional<std::string> error;
    };
    auto answer = std::make_shared<Answer<Outcome>>(Outcome{});
    center_->requestAuthorization([answer](bool granted, std::optional<std::string> error) {
        answer->value.set(Outcome{granted, std::move(error)});
        answer->signal.release();
    });
    answer->signal.acquire();
    Outcome outcome = answer->value.get();
    // An error takes precedence over `granted`; a plain refusal without an error returns false.
    if (outcome.error) throw Error(*outcome.error);
    return outcome.granted;
}

// MARK: FileNotifier

bool FileNotifier::post(const TessetNotification& n) {
    // The compact encoding escapes line feeds inside texts, so a body of two lines still takes one
    // line of the file and the line feed added below is the only real one.
    std::string line = JsonIO::encode(toJson(n));
    line.push_back('\n');
    try {
        JsonIO::appendToFile(file, line);
        return true;
    } catch (const std::exception&) {
        // A failed append, such as one into a missing folder, becomes false, as the callers of
        // post expect.
        return false;
    }
}

std::vector<TessetNotification> FileNotifier::posted() const {
    std::vector<TessetNotification> all;
    // Lines are filtered twice: readJsonLines drops those that aren't JSON, and
    // notificationFromJson drops valid JSON that isn't a notification, such as `{}`, which lacks
    // an id.
    for (const auto& json : JsonIO::readJsonLines(file))
        if (auto n = notificationFromJson(json)) all.push_back(std::move(*n));
    return all;
}

std::unique_ptr<Notifying> makeNotifier(const Environment& environment) {
    auto it = environment.find("TESSET_TEST_NOTIFICATIONS");
    // The empty check comes first because front() on an empty string is undefined. "/tmp/n.jsonl"
    // selects the file, while "n.jsonl" or an empty value falls through to the notification
    // centre.
    if (it != environment.end() && !it->second.empty() && it->second.front() == '/') {
        return std::make_unique<FileNotifier>(it->second);
    }
    return std::make_unique<UserNotifier>();
}

}  // namespace tesset
