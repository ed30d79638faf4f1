/*
 * Decides when to remind the user of items still in the Trash, or of a nearly full disk, and
 * records what was sent. TrashReminderRunner drives it: each step loads the state with its dates
 * checked against the clock, asks a `due` function for a decision, saves the new state and only
 * then posts. The `due` functions take the time, the settings and the free space as arguments and
 * touch no file. Both steps share one state file, so each copies the loaded state and changes just
 * its own date.
 */
#include "core/schedule/trash_reminder.h"

#include "core/foundation/byte_format.h"
#include "core/foundation/error.h"
#include "core/foundation/json_io.h"
#include "core/foundation/state_file.h"
#include "core/foundation/saturating.h"
#include "core/emptying/holding.h"
#include "core/records/trash_inspector.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <sys/stat.h>

namespace tesset {

namespace {

// Entry i here names the JSON key for entry i of kStateFields below. The loops in toJson and
// reminderStateFromJson run over both tables with a fixed bound of 3, so a new date needs a key, a
// field pointer and a higher bound in both loops.
const char* const kStateKeys[] = {"lastRemindedAt", "snoozedUntil", "lastLowSpaceAlertAt"};

std::optional<Date> ReminderState::*const kStateFields[] = {&ReminderState::lastRemindedAt, &ReminderState::snoozedUntil,
                                                          &ReminderState::lastLowSpaceAlertAt};

}  // namespace

nlohmann::json toJson(const ReminderState& state) {
    nlohmann::json j = nlohmann::json::object();
    // An absent date gets no key at all, which the reader takes back as absent, so a state with no
    // dates becomes an empty object.
    for (size_t i = 0; i < 3; ++i)
        if (const auto& when = state.*kStateFields[i]) j[kStateKeys[i]] = IsoDate::format(*when);
    return j;
}

ReminderState reminderStateFromJson(const nlohmann::json& j) {
    if (!j.is_object()) throw Error("The reminder state isn't an object.");
    ReminderState state;
    for (size_t i = 0; i < 3; ++i) {
        auto it = j.find(kStateKeys[i]);
        if (it == j.end() || it->is_null()) continue;
        std::optional<Date> when;
        // A value that isn't a string leaves `when` empty, so the number 5 and the text "soon" end
        // in the same error below instead of being dropped silently.
        if (it->is_string()) when = IsoDate::parse(it->get_ref<const std::string&>());
        if (!when) throw Error(std::string("The value of \"") + kStateKeys[i] + "\" isn't a date.");
        state.*kStateFields[i] = when;
    }
    return state;
}

// No JSON, or nothing decoded from it, gives the empty state. Exceptions are let through, because
// the runner must tell "nothing sent yet" from "can't tell what was sent".
ReminderState ReminderStore::loadChecked() const {
    const auto j = StateFile::readJson(file(), JsonIO::smallFileLimit);
    if (j)
        if (auto state = StateFile::decoded(file(), [&] { return std::optional(reminderStateFromJson(*j)); })) return std::move(*state);
    return ReminderState();
}

ReminderState ReminderStore::load() const {
    try {
        return loadChecked();
    } catch (const std::exception&) {
        return ReminderState();
    }
}

void ReminderStore::save(const ReminderState& state) const {
    // The folder comes first, so that a first save has somewhere to write.
    JsonIO::createFolder(directory);
    JsonIO::writeAtomically(file(), JsonIO::encode(toJson(state)));
}

namespace TrashReminder {

namespace {

struct Counted {
    std::string count, it, is, has;
};

// Picks the words that must agree with the number: 1 gives "1 item", "it", "is", "has", while 3
// gives "3 items", "them", "are", "have". Zero takes the plural too.
Counted counted(int64_t n) {
    const bool one = n == 1;
    return {std::to_string(n) + " item" + (one ? "" : "s"), one ? "it" : "them", one ? "is" : "are", one ? "has" : "have"};
}

struct Candidate {
    Reminder reminder;
    // The least number of days between two sendings of this reminder. `due` applies it and
    // `current` ignores it.
    int64_t gapDays;
};

std::optional<Candidate> candidate(const ReminderSettings& settings, const ReminderState& state,
                                   const std::vector<WaitingItem>& waiting, std::optional<int64_t> freeBytes,
                                   int64_t bytesOnHomeDrive, Date now) {
    // The empty check also guards the call to front() further down.
    if (!settings.trashReminder || waiting.empty()) return std::nullopt;
    if (state.snoozedUntil && *state.snoozedUntil > now) return std::nullopt;
    const auto count = static_cast<int64_t>(waiting.size());
    // Low space is tried first and wins over waiting time, but only when emptying would free at
    // least 100 MB on the home volume. With less than that there, or with the free space unknown,
    // the decision falls through to the age of the items. A low-space reminder may repeat after
    // one day, whatever trashReminderDays says.
    if (freeBytes && *freeBytes < settings.lowSpaceBytes && bytesOnHomeDrive >= lowSpaceMinimumBytes)
        return Candidate{{Reason::lowSpace(*freeBytes), count, bytesOnHomeDrive}, 1};
    Date earliest = waiting.front().movedAt;
    int64_t bytes = 0;
    for (const auto& item : waiting) {
        earliest = std::min(earliest, item.movedAt);
        bytes = Saturating::add(bytes, item.outcome.bytes);
    }
    // Whole days since the oldest item was moved, with the rest cut off: 20 days and 5 hours are
    // 1,746,000 seconds, which gives 20. One old item is enough to bring up the reminder for all
    // of them.
    const int64_t days = (now - earliest).count() / 86'400;
    if (days < settings.trashReminderDays) return std::nullopt;
    return Candidate{{Reason::waited(days), count, bytes}, settings.trashReminderDays};
}

}  // namespace

std::string Reminder::title() const {
    if (reason.kind == Reason::Kind::waited)
        return "Mivane's items have waited " + std::to_string(reason.value) + " days in the Trash";
    return "Free space is low: " + ByteFormat::string(reason.value) + " left";
}

std::string Reminder::body() const {
    const auto c = counted(itemCount);
    if (reason.kind == Reason::Kind::waited)
        return c.count + ", " + ByteFormat::string(bytes) + ". Empty them from Mivane's Trash screen when you're sure, or put them back.";
    return "Emptying the " + c.count + " Mivane moved to the Trash gives back about " + ByteFormat::string(bytes) +
           ". You can do it from Mivane's Trash screen.";
}

TessetNotification Reminder::notification() const {
    const auto c = counted(itemCount);
    TessetNotification n;
    n.id = "trash-reminder";
    n.kind = TessetNotification::Kind::trashReminder;
    if (reason.kind == Reason::Kind::waited) {
        n.title = c.count + " " + c.has + " waited " + std::to_string(reason.value) + " days in the Trash";
        n.subtitle = ByteFormat::string(bytes) + " comes back when you empty " + c.it;
        n.body = "Mivane moved " + c.it + " there. Empty " + c.it + " from Mivane when you're sure, or put " + c.it + " back.";
    } else {
        n.title = "Free space is low: " + ByteFormat::string(reason.value) + " left";
        n.subtitle = "Emptying what Mivane moved gives back about " + ByteFormat::string(bytes);
        n.body = c.count + " Mivane moved " + c.is + " still in the Trash. Review " + c.it + " in Mivane, then empty " +
                 c.it + " for good.";
    }
    return n;
}

std::optional<Reminder> due(const ReminderSettings& settings, const ReminderState& state,
                            const std::vector<WaitingItem>& waiting, std::optional<int64_t> freeBytes,
                            int64_t bytesOnHomeDrive, Date now) {
    auto c = candidate(settings, state, waiting, freeBytes, bytesOnHomeDrive, now);
    if (!c) return std::nullopt;
    // The gap depends on the reason found now, not on the one sent last. Two days after a waiting
    // reminder, a low-space one passes its gap of 1 day, while another waiting one with a setting
    // of 14 is held back.
    if (state.lastRemindedAt && (now - *state.lastRemindedAt).count() < c->gapDays * 86'400) return std::nullopt;
    return c->reminder;
}

std::optional<Reminder> current(const ReminderSettings& settings, const ReminderState& state,
                                const std::vector<WaitingItem>& waiting, std::optional<int64_t> freeBytes,
                                int64_t bytesOnHomeDrive, Date now) {
    // A snooze and a switched-off setting still suppress the result here, since candidate checks
    // both.
    auto c = candidate(settings, state, waiting, freeBytes, bytesOnHomeDrive, now);
    if (!c) return std::nullopt;
    return c->reminder;
}

int64_t bytesOnDrive(const std::filesystem::path& url, const std::vector<WaitingItem>& waiting) {
    struct stat home {};
    // If the home folder can't be examined the sum is 0, which is under the low-space minimum, so
    // candidate can't choose the low-space reason.
    if (::lstat(url.c_str(), &home) != 0) return 0;
    int64_t sum = 0;
    for (const auto& item : waiting) {
        if (!item.outcome.trashedPath) continue;
        struct stat st {};
        // lstat looks at the trashed item itself, so a link counts for the volume it lies on and
        // not for its target's. Items that are gone from their Trash path add nothing.
        if (::lstat(item.outcome.trashedPath->c_str(), &st) == 0 && st.st_dev == home.st_dev)
            sum = Saturating::add(sum, item.outcome.bytes);
    }
    return sum;
}

}  // namespace TrashReminder

namespace LowSpaceAlert {

std::optional<TessetNotification> due(const ReminderSettings& settings, const ReminderState& state,
                                      std::optional<int64_t> freeBytes, Date now) {
    if (!freeBytes || !settings.notifications || !settings.lowSpaceAlert || *freeBytes >= settings.lowSpaceBytes)
        return std::nullopt;
    // The gap is in seconds, 604,800 being 7 days. An alert sent 6 days ago (518,400) holds this
    // one back.
    if (state.lastLowSpaceAlertAt && (now - *state.lastLowSpaceAlertAt).count() < minimumGap) return std::nullopt;
    TessetNotification n;
    n.id = "low-space";
    n.title = "This Mac is nearly full";
    n.body = ByteFormat::string(*freeBytes) + " free. Open Mivane to see what you can get back.";
    return n;
}

}  // namespace LowSpaceAlert

ReminderState TrashReminderRunner::loadAsOf(Date now) const {
    // A state that couldn't be read now throws: an empty one would send the reminder again.
    ReminderState state = store.loadChecked();
    // A date stored ahead of the clock (one that was wrong once) counts as now, and is kept so, so
    // the gap runs from here rather than from that date.
    bool ahead = false;
    // snoozedUntil is left out because it is meant to lie ahead; pulling it back to now would end
    // every snooze at once.
    for (auto* when : {&state.lastRemindedAt, &state.lastLowSpaceAlertAt})
        if (*when && **when > now) {
            *when = now;
            ahead = true;
        }
    if (ahead) {
        // A failed save doesn't stop the tick: the corrected dates in memory still serve it, and
        // the next load corrects the file's dates again.
        try {
            store.save(state);
        } catch (const std::exception&) {
        }
    }
    return state;
}

std::optional<TrashReminder::Reminder> TrashReminderRunner::tick(const ReminderSettings& settings, Date now) const {
    // Checked before anything is read, so with notifications off this step leaves the state file
    // alone.
    if (!settings.notifications) return std::nullopt;
    ReminderState state = loadAsOf(now);
    auto waiting = TrashInspector::waitingItems(log.receipts());
    if (holding) waiting = Holding::inTrash(waiting, *holding);
    const std::optional<int64_t> free = freeBytes ? freeBytes() : std::nullopt;
    const int64_t onHome = TrashReminder::bytesOnDrive(home, waiting);
    auto reminder = TrashReminder::due(settings, state, waiting, free, onHome, now);
    // Without a notifier the state must not be marked as sent, or the gap would run for a reminder
    // that nobody saw.
    if (!reminder || !notifier) return std::nullopt;
    ReminderState sent = state;
    sent.lastRemindedAt = now;
    if (!postOnceSaved(sent, state, reminder->notification())) return std::nullopt;
    return reminder;
}

// The caller must have checked that notifier is set. `before` has to be the state that `sent` was
// copied from, since it is written back whole.
bool TrashReminderRunner::postOnceSaved(const ReminderState& sent, const ReminderState& before,
                                        const TessetNotification& notification) const {
    // Saved first: a state that can't be saved would let the notice come again on every tick.
    try {
        store.save(sent);
    } catch (const std::exception&) {
        return false;
    }
    if (notifier->post(notification)) return true;
    // Not shown: the next tick tries again.
    try {
        // If this save fails too, the file keeps the sent date and the next try waits out the full
        // gap.
        store.save(before);
    } catch (const std::exception&) {
    }
    return false;
}

std::optional<TessetNotification> TrashReminderRunner::tickLowSpace(const ReminderSettings& settings, Date now) const {
    // The notifications setting is checked later, inside LowSpaceAlert::due, so the state is
    // loaded, and its dates corrected, even when notifications are off.
    ReminderState state = loadAsOf(now);
    const std::optional<int64_t> free = freeBytes ? freeBytes() : std::nullopt;
    auto alert = LowSpaceAlert::due(settings, state, free, now);
    if (!alert || !notifier) return std::nullopt;
    ReminderState sent = state;
    sent.lastLowSpaceAlertAt = now;
    if (!postOnceSaved(sent, state, *alert)) return std::nullopt;
    return alert;
}

}  // namespace tesset
