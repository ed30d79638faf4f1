/*
 * Turns the outcome of a scheduled run into a notification and turns the user's response to one
 * into a NotificationAnswer. The notification function checks the outcome, picks the wording by
 * its kind and, for a run that moved things, builds the text with names and movedBody. The samples
 * pass invented receipts through that same function, so they show the real wording. Answers go the
 * other way: the action and the user info's kind and run ID decide between opening a screen,
 * putting a run back, reminding later and doing nothing.
 */
#include "core/schedule/run_notifications.h"

#include "core/foundation/byte_format.h"
#include "core/foundation/saturating.h"
#include "core/foundation/settings.h"
#include "core/schedule/trash_reminder.h"
#include "core/foundation/enum_table.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>

namespace tesset {

namespace RunNotifications {

namespace {

// Only exactly one is singular, so zero reads "0 items".
std::string count(size_t n) { return std::to_string(n) + " item" + (n == 1 ? "" : "s"); }

// Joins up to three parts in a fixed order: repository checks, a failed move, then the closing
// advice, which is always there. Each optional part ends in a space because the next is appended
// directly.
std::string movedBody(const RunReceipt& receipt) {
    std::string body;
    if (!receipt.repoChecks.empty()) {
        // One changed repository replaces the reassuring sentence for all of them. With no change,
        // one check gives "Your repository was checked before and after" and two give "All 2
        // repositories were checked before and after".
        if (!receipt.allReposIdentical())
            body += "A repository changed during the run; its receipt in Mivane says how. ";
        else
            body += (receipt.repoChecks.size() == 1 ? std::string("Your repository was")
                                                    : "All " + std::to_string(receipt.repoChecks.size()) +
                                                          " repositories were") +
                    " checked before and after: unchanged. ";
    }
    if (std::any_of(receipt.outcomes.begin(), receipt.outcomes.end(),
                    [](const MoveOutcome& o) { return o.status == MoveOutcome::Status::failed; }))
        body += "A move failed, so the run stopped there. ";
    return body + "The space comes back when you empty the Trash. Put Back returns everything.";
}

}  // namespace

// Groups by the shortened title before ranking, so several small items of one name can outrank a
// larger single one. In the samples, node_modules totals 840,000,000 + 610,000,000 = 1,450,000,000
// and comes second after DerivedData with 3,100,000,000.
std::string names(const std::vector<MoveOutcome>& outcomes) {
    std::map<std::string, int64_t> totals;
    for (const auto& outcome : outcomes) {
        // The spaces around the dot are part of the separator, so "node_modules · web" becomes
        // "node_modules". A title without it is used whole.
        const auto cut = outcome.title.find(" \u00b7 ");
        // A name seen for the first time starts at zero, because the map value-initializes the new
        // entry.
        int64_t& total = totals[cut == std::string::npos ? outcome.title : outcome.title.substr(0, cut)];
        total = Saturating::add(total, outcome.bytes);
    }
    std::vector<std::pair<std::string, int64_t>> ordered(totals.begin(), totals.end());
    // The map hands over names in ascending order and the stable sort keeps that order for equal
    // totals, so the text doesn't depend on the order of the outcomes.
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    switch (ordered.size()) {
    case 0: return "";
    case 1: return ordered[0].first;
    case 2: return ordered[0].first + " and " + ordered[1].first;
    case 3: return ordered[0].first + ", " + ordered[1].first + " and " + ordered[2].first;
    // Starts at four names, which read "A, B and 2 more". Three are spelled out above, so "1 more"
    // never appears.
    default:
        return ordered[0].first + ", " + ordered[1].first + " and " + std::to_string(ordered.size() - 2) + " more";
    }
}

std::optional<TessetNotification> notification(const ScheduledRunner::Outcome& outcome,
                                               std::optional<int64_t> limitBytes) {
    using K = ScheduledRunner::Outcome::Kind;
    // The receipt has to be checked before it is dereferenced below. Letting only three kinds
    // through also means the switch's default can stand for a moved run.
    if (!outcome.receipt || (outcome.kind != K::dryRun && outcome.kind != K::heldAboveLimit && outcome.kind != K::moved))
        return std::nullopt;
    const RunReceipt& receipt = *outcome.receipt;
    TessetNotification n;
    // The ID depends on the receipt alone, not on the kind, so two notices about the same receipt
    // carry the same ID.
    n.id = "run-" + receipt.id;
    n.runID = receipt.id;
    switch (outcome.kind) {
    case K::dryRun:
        n.title = "Your scheduled cleanup is ready to review";
        n.subtitle = "It would move " + count(receipt.planned().size()) + ", " + ByteFormat::string(receipt.plannedBytes());
        n.body = "Nothing has moved. Look over the list once, then allow automatic moves.";
        n.kind = TessetNotification::Kind::runReview;
        break;
    case K::heldAboveLimit:
        n.title = "Scheduled cleanup is waiting for you";
        // Nothing here compares sizes: the outcome's kind already says the run was held. The limit
        // only fills in the wording, and without it the subtitle says "above your limit".
        n.subtitle = "It would move " + ByteFormat::string(receipt.plannedBytes()) + ", " +
                     (limitBytes ? "above your " + ByteFormat::string(*limitBytes) + " limit" : "above your limit");
        n.body = "Nothing has moved. Review the list in Mivane to let this run go ahead.";
        n.kind = TessetNotification::Kind::runReview;
        break;
    // Reached only for K::moved. A further kind let through by the check above needs its own case,
    // or it would be announced as a finished move.
    default: {
        // The count and the names share this one list, while movedBody gets the whole receipt
        // because it also looks for failed outcomes.
        const auto moved = receipt.moved();
        n.title = "Scheduled cleanup moved " + ByteFormat::string(receipt.movedBytes()) + " to the Trash";
        n.subtitle = count(moved.size()) + ": " + names(moved);
        n.body = movedBody(receipt);
        n.kind = TessetNotification::Kind::runMoved;
    }
    }
    return n;
}

}  // namespace RunNotifications

namespace NotificationSamples {

std::vector<TessetNotification> all(Date now) {
    using K = ScheduledRunner::Outcome::Kind;
    const std::pair<const char*, int64_t> items[] = {
        {"DerivedData", 3'100'000'000}, {"node_modules \u00b7 web", 840'000'000},
        {"node_modules \u00b7 api", 610'000'000}, {"Caches", 220'000'000}};
    // Builds a receipt whose four items share one status and add up to 4,770,000,000 bytes. Two of
    // them differ only after the dot, which exercises the grouping in names.
    auto receipt = [&](MoveOutcome::Status status, RunKind kind) {
        RunReceipt r;
        r.id = "sample";
        r.startedAt = r.finishedAt = now;
        r.kind = kind;
        for (const auto& [title, bytes] : items) {
            MoveOutcome o;
            o.runID = "sample";
            o.itemID = o.title = title;
            o.originalPath = "/";
            o.bytes = bytes;
            o.status = status;
            r.outcomes.push_back(o);
        }
        return r;
    };
    RunReceipt moved = receipt(MoveOutcome::Status::moved, RunKind::scheduled);
    moved.repoChecks = {RepoCheck{"/", 1, true, {}}, RepoCheck{"/", 1, true, {}}};
    const RunReceipt planned = receipt(MoveOutcome::Status::planned, RunKind::dryRun);

    std::vector<std::optional<TessetNotification>> made;
    made.push_back(RunNotifications::notification(ScheduledRunner::Outcome::with(K::moved, moved), std::nullopt));
    made.push_back(RunNotifications::notification(ScheduledRunner::Outcome::with(K::dryRun, planned), std::nullopt));
    // The quoted limit is below the 4,770,000,000 bytes of the receipt, so the sample text makes
    // sense.
    made.push_back(
        RunNotifications::notification(ScheduledRunner::Outcome::with(K::heldAboveLimit, planned), 2'000'000'000));

    std::vector<WaitingItem> waiting;
    // 777,600 seconds are 9 × 86,400, nine days.
    const Date nineDaysAgo = now - std::chrono::seconds(777'600);
    // Three items of 1,400,000,000 bytes make the 4,200,000,000 passed to the reminder below;
    // change the two together.
    for (int i = 0; i < 3; ++i) {
        WaitingItem w;
        w.outcome.runID = "sample";
        w.outcome.itemID = w.outcome.title = "Item " + std::to_string(i);
        w.outcome.originalPath = "/";
        w.outcome.bytes = 1'400'000'000;
        w.outcome.status = MoveOutcome::Status::moved;
        w.state = TrashedItemState::waiting;
        w.runStartedAt = w.movedAt = nineDaysAgo;
        waiting.push_back(w);
    }
    // Tries the reminder with two amounts of free space. Either call may give no reminder, and
    // then it adds nothing.
    for (int64_t free : {int64_t{90'000'000'000}, int64_t{8'400'000'000}})
        if (auto reminder = TrashReminder::current(ReminderSettings(), ReminderState(), waiting, free, 4'200'000'000, now))
            made.push_back(reminder->notification());

    std::vector<TessetNotification> out;
    for (auto& n : made) {
        if (!n) continue;
        // The run notices above all start as "run-sample", so the position keeps them apart:
        // "sample-0-run-sample", "sample-1-run-sample" and so on. Counting from `out` leaves no
        // gap for a skipped entry.
        n->id = "sample-" + std::to_string(out.size()) + "-" + n->id;
        out.push_back(*n);
    }
    return out;
}

}  // namespace NotificationSamples

namespace {
using Screen = NotificationAnswer::Screen;
// One table serves both directions, so writing and parsing a screen can't disagree.
constexpr auto screens = enumTable<Screen>(
    {{Screen::overview, "overview"}, {Screen::schedule, "schedule"}, {Screen::trash, "trash"}, {Screen::history, "history"}});
}  // namespace

std::string toString(NotificationAnswer::Screen screen) { return screens.raw(screen); }
std::optional<NotificationAnswer::Screen> parseNotificationScreen(std::string_view raw) { return screens.parse(raw); }

std::optional<NotificationAnswer> NotificationAnswer::from(std::string_view action, const nlohmann::json& userInfo) {
    using NK = TessetNotification::Kind;
    std::optional<NK> kind;
    std::optional<std::string> runID;
    // Missing or mistyped fields leave the optionals empty instead of throwing. The string checks
    // come first because get_ref and get throw on another type.
    if (userInfo.is_object()) {
        if (auto it = userInfo.find("kind"); it != userInfo.end() && it->is_string())
            kind = parseNotificationKind(it->get_ref<const std::string&>());
        if (auto it = userInfo.find("runID"); it != userInfo.end() && it->is_string()) runID = it->get<std::string>();
    }
    // An absent or unknown kind leads to the overview, so a tap still opens something.
    auto screen = [&] {
        if (!kind) return Screen::overview;
        switch (*kind) {
        case NK::runMoved:
        case NK::runReview: return Screen::schedule;
        case NK::trashReminder:
        case NK::holding:
        case NK::cooledOff: return Screen::trash;
        case NK::reinstall: return Screen::overview;
        }
        return Screen::overview;
    };
    if (action == "review") return open(screen());
    if (action == "putBack") {
        // Needs both the right kind and a run ID, since the answer has to name the run to put
        // back. An empty optional never equals a kind, so a missing kind also ends in no answer.
        if (kind == NK::runMoved && runID) return putBack(*runID);
        return std::nullopt;
    }
    if (action == "later") {
        if (kind == NK::trashReminder) return remindLater();
        return std::nullopt;
    }
    // Has to come before the final return, which would otherwise open a screen when the user
    // dismisses the notification.
    if (action == dismissAction) return std::nullopt;
    // Any other action, including one not known here, opens the screen for the kind.
    return open(screen());
}

}  // namespace tesset
