/*
 * Carries out one command word of the scheduled cleanup agent and turns the result into an exit
 * status. `run` first refuses an unusable environment or surplus words, then fills a `Program` in
 * dependency order: folders, Trash and holding area, runner, notifier, reminders. The chosen
 * method works on those shared collaborators and reads settings and records from the support
 * folder. With no word it does a tick, a fixed sequence that settles what an earlier run left
 * before anything new moves, with later notices built from what earlier stages returned. Stages
 * wrapped in `step` fail on their own, so the next one still runs.
 */
#include "agent/agent_program.h"

#include "core/foundation/app_identity.h"
#include "core/foundation/byte_format.h"
#include "core/foundation/calendar.h"
#include "core/foundation/display_texts.h"
#include "core/foundation/error.h"
#include "core/foundation/former_identity.h"
#include "core/foundation/no_network.h"
#include "core/foundation/notifications.h"
#include "core/foundation/process_runner.h"
#include "core/foundation/program_failure.h"
#include "core/foundation/saturating.h"
#include "core/foundation/settings_store.h"
#include "core/foundation/state_file.h"
#include "core/foundation/volume_space.h"
#include "core/emptying/holding.h"
#include "core/trash/holding_area.h"
#include "core/emptying/holding_runner.h"
#include "core/schedule/lazy_reinstall.h"
#include "core/savings/in_place_work.h"
#include "core/records/provisional_receipt.h"
#include "core/records/removal_journal.h"
#include "core/records/trash_inspector.h"
#include "core/trash/usual_trash.h"
#include "core/scan/backup_hint.h"
#include "core/scan/backup_status_reader.h"
#include "core/scan/process_list.h"
#include "core/schedule/launch_agent_definition.h"
#include "core/schedule/run_notifications.h"
#include "core/schedule/schedule_clock.h"
#include "core/schedule/schedule_gate.h"
#include "core/schedule/scheduled_runner.h"
#include "core/schedule/trash_reminder.h"
#include "core/space/growth_store.h"
#include "platform/main_bundle.h"
#include "platform/user_home.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <fstream>
#include <memory>
#include <sys/stat.h>

namespace tesset::agent {

namespace fs = std::filesystem;

namespace {

// The command words also stand in the table in `refusal` and in the chain at the end of `run`, so
// a new word has to go into each. `former-launch-agent-plists` is accepted there without being
// listed here.
const char* const kUsage =
    "tesset-agent \u2014 Mivane's scheduled cleanup agent.\n"
    "\n"
    "  (no arguments) | tick   One scheduled check and Trash reminder check, as launchd runs it\n"
    "  status                  Schedule, conditions right now, and whether a run would wait\n"
    "  preview                 What a scheduled run would move now (moves nothing)\n"
    "  undo-last-run           Put back what the most recent scheduled run moved\n"
    "  sample-notifications    One of each of Mivane's notifications, with made-up numbers\n"
    "  launch-agent-plist      The LaunchAgent definition the app bundle carries\n"
    "  launch-agent-plist-name Its file name in Contents/Library/LaunchAgents\n";

// Printed only when there were notices to send; a failed save with nothing to post stays silent.
const char* const kUnsavedNotices =
    "Notifications not sent: Mivane couldn't save that it sent them, so they would come again on every check.";

// One printed line through the display filter: a line feed inside it, which only outside text can
// bring, is escaped with the rest, so no name can start a line of its own.
std::string shownLine(std::string_view text) { return DisplayTexts::shown(text); }

// A test hook's path counts only when absolute: an empty or relative value would put state, the
// holding area or the scanned home into the working folder ("/" under launchd).
std::optional<fs::path> absoluteHook(const Environment& environment, const char* name) {
    auto it = environment.find(name);
    if (it == environment.end() || it->second.empty() || it->second.front() != '/') return std::nullopt;
    return fs::path(it->second);
}

// Why the agent won't start at all, said on the error output: a folder variable set to anything
// but an absolute path (the real home or support folder would be used instead, or the working
// folder), or words after a command word that doesn't take them ("tick --dry-run" would move for
// real). The exit status then is 2.
std::optional<std::string> refusal(const std::vector<std::string>& arguments, const Environment& environment) {
    // A variable that is set but empty is refused too, because `absoluteHook` rejects it while the
    // name is still found. `TESSET_TEST_NOTIFICATIONS` isn't in this list: an unusable value there
    // just leaves the system notifier in place.
    for (const char* name : {"TESSET_HOME", "TESSET_SUPPORT_DIR", "TESSET_TEST_TRASH_FOLDER"}) {
        auto it = environment.find(name);
        if (it != environment.end() && !absoluteHook(environment, name))
            return std::string(name) + " must name a folder by its full path, starting with \"/\"; nothing was done.\n";
    }
    // How many further words each command word takes. A word that isn't in the table passes this
    // check, and `run` answers it with the usage text.
    static const std::map<std::string, size_t> takes{
        {"tick", 0},           {"status", 0},           {"preview", 0}, {"undo-last-run", 0}, {"sample-notifications", 0},
        {"launch-agent-plist", 0}, {"launch-agent-plist-name", 0}, {"former-launch-agent-plists", 1}};
    if (arguments.empty()) return std::nullopt;
    auto word = takes.find(arguments.front());
    // For "tick --dry-run" there are 2 words, so 1 follows the command, more than the 0 allowed,
    // and arguments[1], "--dry-run", is named. With two folders after
    // `former-launch-agent-plists`, 2 is more than 1 and arguments[2] is named: in both cases the
    // first word too many.
    if (word != takes.end() && arguments.size() - 1 > word->second)
        return shownLine(arguments.front() + " doesn't take " + arguments[word->second + 1] + "; nothing was done.") +
               "\n\n" + kUsage;
    return std::nullopt;
}

// The notifications file of the test hook, never written through a link planted in its place.
class HookFileNotifier : public Notifying {
public:
    explicit HookFileNotifier(fs::path file) : inner_(std::move(file)) {}
    bool post(const TessetNotification& notification) override {
        // `lstat` describes a link itself, where `stat` would describe its target, so a link, a
        // folder or a pipe gives false here. If nothing exists at the path yet, `lstat` fails and
        // the notification goes on to `inner_`.
        struct stat st {};
        if (::lstat(inner_.file.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return false;
        return inner_.post(notification);
    }

private:
    FileNotifier inner_;
};

// Everything a command needs, filled in by `run` before a method is called. Until then `runner`,
// `notifier`, `reminders`, `out` and `err` are null, and the methods use them without checking.
struct Program {
    // Why the network lock couldn't be entered. Only `status` shows it, and only when macOS isn't
    // refusing connections.
    std::optional<std::string> lockFailure;
    std::vector<std::string> arguments;
    Environment environment;
    fs::path support;
    fs::path home;
    // The Trash itself, while `trash` below is what the holding area makes of it under the current
    // settings. The runner moves through `trash`; finishing interrupted work in `tick` uses this
    // one.
    std::shared_ptr<Trashing> systemTrash;
    HoldingArea holding;
    std::shared_ptr<Trashing> trash;
    std::unique_ptr<ScheduledRunner> runner;
    std::shared_ptr<Notifying> notifier;
    std::unique_ptr<TrashReminderRunner> reminders;
    // UTC only until `run` copies the runner's calendar, so that printed times and the schedule go
    // by the same zone.
    Calendar calendar = Calendar::utc();
    // Borrowed from the caller of `run`, which keeps both streams alive for the whole call.
    std::ostream* out = nullptr;
    std::ostream* err = nullptr;

    // Loads anew at each call and keeps nothing. A caller that needs several values to agree holds
    // on to one result, as `tick` does with `noticeSettings`.
    TessetSettings settings() const { return SettingsStore{support}.load(); }
    // Every line passes the display filter: names and tool output could retitle or recolour a terminal.
    void line(const std::string& text) const { *out << shownLine(text) << "\n"; }
    void stamped(const std::string& text) const { line(IsoDate::format(IsoDate::now()) + " " + text); }
    // `refused` is the caller's wording for a notification that didn't go out, since the steps
    // explain it differently.
    void notificationLine(const TessetNotification& n, bool sent, const char* refused) const {
        stamped("Notification " + std::string(sent ? "sent" : refused) + ": " + n.title);
    }

    // Mutable because `tick` and `step` are const. `run` reads it at the end and turns it into
    // exit status 1.
    mutable bool stepFailed = false;  // a step ended by something it couldn't handle: the exit says so

    void tick() const;
    // Runs one step of the tick; a step that fails (a store that can't be read, memory running out)
    // is stamped as skipped and the later steps still run.
    void step(const char* name, const std::function<void()>& body) const {
        // An `Error` is only stamped and leaves the exit status alone; any other standard
        // exception also sets `stepFailed`. The body writes to the caller's variables by
        // reference, so whatever it assigned before failing stays assigned.
        try {
            body();
        } catch (const Error& error) {
            stamped(std::string(name) + " was skipped this time: " + error.what());
        } catch (const std::exception& error) {
            stepFailed = true;
            stamped(std::string(name) + " was skipped this time. " + failureSentence(error));
        }
    }
    void status() const;
    void preview() const;
    void undoLastRun() const;
    void sampleNotifications() const;
    int launchAgentPlist() const;
    int formerLaunchAgentPlists() const;
};

// An unreadable volume gives no value rather than 0, which would read as a full disk.
std::optional<int64_t> freeBytesOf(const fs::path& home) {
    if (auto space = VolumeSpace::quick(home)) return space->availableBytes;
    return std::nullopt;
}

// Settings are loaded at several points on the way, so a change saved during a long scheduled
// check already counts for the notices after it. `outcome` carries the check's result to the
// after-run notice, and `events` carries the holding area's to the holding notices.
void Program::tick() const {
    // 0. What a killed run, put-back or emptying left behind is settled first, whatever else this tick does.
    step("Settling what an earlier run left", [&] {
        ProvisionalReceipt::recoverEnded(runner->log, InPlaceWork::finishing(systemTrash.get()));
        RemovalJournal::inSupportDirectory(runner->log.directory).finishEnded();
    });
    // A write killed between its temporary and the rename leaves `.<name>.tmp-XXXXXX`; an hour on, no
    // writer is still at it.
    for (const auto& folder : {support, support / "receipts"}) StateFile::removeStaleTemporaries(folder, 3600);

    // 1. The former product's agents, only when running as the application's own bundle.
    if (auto identifier = platform::mainBundleIdentifier(); identifier && *identifier == AppIdentity::bundleIdentifier) {
        // An executable running outside that bundle doesn't get here, so it leaves the user's
        // launchd jobs alone.
        for (const auto& label : FormerIdentity::stopFormerAgents(ProcessRunner()))
            stamped("Stopped the former agent " + label);
    }

    // 2. The scheduled check.
    std::optional<ScheduledRunner::Outcome> outcome;
    // If the check itself throws, `outcome` stays empty and the after-run notice below has nothing
    // to report. If only the message fails, `outcome` is already set and the notice can still go
    // out.
    step("The scheduled check", [&] {
        outcome = runner->tick(IsoDate::now());
        stamped(outcome->message(calendar));
    });

    // 3. Offers to reinstall what moved out of projects now in use again.
    step("Offering to reinstall project dependencies", [&] {
        // Leaves before the store is opened, so with notifications off the saved state stays as it
        // was and no offer is marked as made.
        if (!settings().reminders.notifications) return;
        ReinstallStore store(support);
        ReinstallState state = store.loadChecked();
        // The receipts narrow in stages: first to removals still pending, then to those whose
        // projects are in use again, judged with git and the working folders of running processes,
        // and last to the notices for them.
        const auto pending = LazyReinstall::pending(runner->log.receipts(), IsoDate::now(), 180);
        const auto git = GitClient::find(std::make_shared<ProcessRunner>(), 30);
        const auto back = LazyReinstall::back(pending, state, git, ProcessList::workingDirectories(), calendar);
        const auto notes = LazyReinstall::notifications(back, state, IsoDate::now(), calendar);
        // Saved before anything is posted: an offer whose state can't be kept would come again on every tick.
        if (!store.save(state)) {
            if (!notes.empty()) stamped(kUnsavedNotices);
            return;
        }
        // The state is already saved, so a notice that fails to post is printed as not sent and
        // not queued again here: an offer may be lost, but it doesn't repeat on every tick.
        for (const auto& note : notes) notificationLine(note, notifier->post(note), "not sent");
    });

    // 4. Today's look at free space for the growth forecast; both figures absent when the volume can't be read.
    step("Today's look at free space", [&] {
        // One reading supplies both figures, so they belong to the same moment and are either both
        // present or both absent.
        const auto volume = VolumeSpace::quick(home);
        if (GrowthStore{support}.recordDaily(home, volume ? std::optional(volume->availableBytes) : std::nullopt,
                                             volume ? std::optional(volume->totalBytes) : std::nullopt, IsoDate::now(),
                                             calendar))
            stamped("Recorded today's look at free space for the growth forecast.");
    });

    // 5. After-run notice.
    const TessetSettings noticeSettings = settings();
    // Refers into `noticeSettings`, which lives to the end of `tick`. The after-run notice, both
    // reminders and the holding notices go by this one reading, so a change saved midway can't
    // split them.
    const auto& reminderSettings = noticeSettings.reminders;
    step("The after-run notice", [&] {
        // Notifications as a whole and the after-run notice each have a switch, and both must be
        // on.
        if (!outcome || !reminderSettings.notifications || !reminderSettings.notifyAfterScheduledRuns) return;
        const auto limit = runner->store.loadSettings().sizeLimitBytes;
        if (auto note = RunNotifications::notification(*outcome, limit))
            notificationLine(*note, notifier->post(*note), "not sent (notifications aren't allowed for Mivane)");
    });

    // 6, 7. Trash reminder and low-space alert.
    step("The Trash reminder", [&] {
        // `run` gave the reminder runner the notifier when building it, so nothing is posted here;
        // a returned reminder is only printed.
        if (auto reminder = reminders->tick(reminderSettings, IsoDate::now()))
            stamped("Trash reminder sent: " + reminder->title());
    });
    step("The low space alert", [&] {
        if (auto alert = reminders->tickLowSpace(reminderSettings, IsoDate::now()))
            stamped("Low space alert sent: " + alert->title);
    });

    // 8. The holding area: put back what is wanted again.
    const HoldingSettings holdingSettings = settings().holding;
    // Stands outside the notification switch: items are put back even when the user wants no
    // notices. The switch is tested only after the events have been printed.
    HoldingRunner watcher{holding, runner->log, home, nullptr, nullptr};
    const auto events = watcher.check(holdingSettings, IsoDate::now());
    for (const auto& event : events) {
        const std::string& title = event.item.item.outcome.title;
        // There is no default case, so compilers that check enum switches can point here when a
        // new kind is added.
        switch (event.kind) {
        case HoldingEvent::Kind::putBack: stamped("Put back from the holding area: " + title + ". " + event.text); break;
        // The item stays in the holding area. `trip` is optional, so the line ends after the title
        // when there is no reason to show.
        case HoldingEvent::Kind::wanted:
            stamped("May be needed (still held): " + title + ". " + (event.trip ? event.trip->message() : std::string()));
            break;
        case HoldingEvent::Kind::failed: stamped("Couldn't put back " + title + ": " + event.text); break;
        }
    }

    // 9. Holding notices, only when notifications are on (the backup status is then not even read).
    if (!reminderSettings.notifications) return;
    step("The holding notices", [&] {
        HoldingStore holdingStore(support);
        HoldingState holdingState = holdingStore.loadChecked();
        // The receipts are read here, after the check above, and not before it, so the list can
        // reflect what was just put back.
        const auto held =
            Holding::heldFrom(TrashInspector::waitingItems(runner->log.receipts()), holding, holdingSettings.days);
        std::optional<BackupStatus> backup;
        // Read at most once in a tick, and only when the user waits for backups and something is
        // held. Otherwise `backup` stays empty and is passed on that way.
        if (holdingSettings.waitForBackup && !held.empty()) backup = BackupStatusReader::forThisRun(home).read();
        // Gives the reason an item still waits for a backup, or nothing. An item without a path in
        // the Trash has no last change to look up, so that date stays empty. `backup` is captured
        // by reference, which holds because the function is used only within this step.
        auto backupWait = [&backup](const HeldItem& item) -> std::optional<std::string> {
            std::optional<Date> lastChange;
            if (item.item.outcome.trashedPath) lastChange = BackupHint::lastContentChange(*item.item.outcome.trashedPath);
            return HeldItem::backupWait(backup, lastChange);
        };
        const auto notes = Holding::notifications(events, held, holdingState, IsoDate::now(), calendar, backupWait);
        // This store reports a failed save by throwing, where the reinstall store returns false.
        // Catching it here gives the specific message and leaves before posting; left to `step`,
        // it would become a general skipped line.
        try {
            holdingStore.save(holdingState);
        } catch (const std::exception&) {
            if (!notes.empty()) stamped(kUnsavedNotices);
            return;
        }
        for (const auto& note : notes) notificationLine(note, notifier->post(note), "not sent");
    });
}

// "a" and "b" with ", " give "a, b", and an empty list gives an empty string. The separator
// depends on the text so far, not on the position, so empty parts at the front add none.
std::string joined(const std::vector<std::string>& parts, const std::string& separator) {
    std::string out;
    for (const auto& part : parts) out += (out.empty() ? "" : separator) + part;
    return out;
}

// Conditions, time and free space are each read once and reused, so the due, waiting and reminder
// lines describe the same moment. Nothing is moved or posted here.
void Program::status() const {
    const auto schedule = runner->store.loadSettings();
    const auto state = runner->store.loadState();
    const auto readings = runner->conditions ? runner->conditions->read() : ConditionReadings{};
    const Date now = IsoDate::now();

    // Hour 7 and minute 5 give "07:05", six bytes with the terminator. `snprintf` cuts off
    // anything longer than the buffer.
    char hhmm[16];
    std::snprintf(hhmm, sizeof hhmm, "%02d:%02d", static_cast<int>(schedule.hour), static_cast<int>(schedule.minute));
    // Off wins over paused: a schedule that is both shows as "off".
    line("Schedule: " + std::string(!schedule.enabled ? "off" : schedule.paused ? "paused" : "on") + ", " +
         toString(schedule.frequency) + " at " + hhmm);
    if (auto next = ScheduleClock::nextSlot(now, schedule, calendar))
        line("Next scheduled time: " + calendar.abbreviatedDateTime(*next));
    const auto free = runner->freeBytes ? runner->freeBytes() : std::nullopt;
    const auto trigger = ScheduleClock::dueTrigger(schedule, state, now, free, calendar);
    line("Due now: " + (trigger ? trigger->description(calendar) : std::string("no")));
    line(std::string("Automatic moves allowed: ") + (state.automaticMovesApproved ? "yes" : "no (first run is a dry run)"));
    line("Size limit: " + ByteFormat::string(schedule.sizeLimitBytes));
    line("Last check: " + (state.lastCheckAt ? calendar.numericDateTime(*state.lastCheckAt) : std::string("never")) +
         " \u2014 " + state.lastMessage.value_or(""));
    if (state.foldersNotAllowedAt)
        line("Project folders the last run didn't look in, as macOS hasn't let Mivane in (" +
             calendar.numericDateTime(*state.foldersNotAllowedAt) + "): " +
             (state.foldersNotAllowed.empty() ? std::string("none") : joined(state.foldersNotAllowed, ", ")));
    if (NoNetwork::isRefusedByMacOS())
        line("Network: off, macOS refuses the agent any connection");
    else
        line("Network: NOT blocked: macOS didn't apply Mivane's no-network rule (" +
             lockFailure.value_or("no reason given") + ")");
    // Three answers: a reading that couldn't be had is "unknown", not "no".
    line("Plugged in: " + (readings.onACPower ? std::string(*readings.onACPower ? "yes" : "no") : "unknown"));
    char idle[64] = "unknown";
    // Rounded to whole seconds, so 90.4 shows as "90 s"; without a reading the preset "unknown"
    // stays.
    if (readings.idleSeconds) std::snprintf(idle, sizeof idle, "%.0f s", *readings.idleSeconds);
    line(std::string("Idle: ") + idle);
    const std::vector<std::string> busy(readings.busyTools.begin(), readings.busyTools.end());
    line("Busy tools: " + (busy.empty() ? std::string("none") : joined(busy, ", ")));
    const auto blockers = ScheduleGate::blockers(schedule, readings);
    line("Would wait for: " + (blockers.empty() ? std::string("nothing") : joined(blockers, " ")));

    const auto settingsNow = settings();
    std::optional<std::string> recordsProblem;
    const auto waiting = TrashInspector::waitingItems(runner->log.receipts(recordsProblem));
    const auto reminderState = reminders->store.load();
    // A system notifier of its own instead of `notifier`, which may be the test hook's file and
    // knows nothing of macOS permission.
    UserNotifier system;
    std::string permission = system.permissionDescription();
    if (auto delivered = system.deliveredCount())
        permission += " \u00b7 " + std::to_string(*delivered) + " in Notification Center";
    line(std::string("Notifications: ") + (settingsNow.reminders.notifications ? "on" : "off") +
         " \u00b7 macOS permission for Mivane: " + permission);
    int64_t bytes = 0;
    std::size_t unseen = 0;
    int unseenError = 0;
    for (const auto& item : waiting) {
        // Saturating, because a plain signed sum that overflowed would be undefined behaviour.
        bytes = Saturating::add(bytes, item.outcome.bytes);
        // The comma keeps both updates under the one condition. With several unseen items the last
        // one's error is shown, and each still counts in the total and the bytes.
        if (item.state == TrashedItemState::unseen) ++unseen, unseenError = item.lookError;
    }
    std::string inTrash = "In the Trash from Mivane: " + std::to_string(waiting.size()) + " item(s), " + ByteFormat::string(bytes);
    // An item without a recorded error is described as an input/output error, since `strerror(0)`
    // would not describe a failure.
    if (unseen > 0)
        inTrash += " (" + std::to_string(unseen) + " of them where Mivane couldn't look (" +
                   std::strerror(unseenError ? unseenError : EIO) + "), so counted as still there)";
    line(inTrash);
    // Records that couldn't be read are no empty Trash.
    if (recordsProblem) line("Mivane couldn't read its records (" + *recordsProblem + "), so this count may be short.");
    std::string reminder = "off";
    if (settingsNow.reminders.trashReminder) {
        // Works out what would be due now without sending it, from the same `free` and `now` as
        // the lines above.
        auto current = TrashReminder::current(settingsNow.reminders, reminderState, waiting, free,
                                              TrashReminder::bytesOnDrive(home, waiting), now);
        reminder = current ? current->title() : "nothing to remind about";
    }
    // Added whatever the setting is, so a reminder that is now off still shows when it was last
    // sent.
    if (reminderState.lastRemindedAt)
        reminder += " \u00b7 last sent " + calendar.numericDateTime(*reminderState.lastRemindedAt);
    line("Trash reminder: " + reminder);
}

void Program::preview() const {
    std::vector<std::string> unreadable;
    const auto receipt = runner->previewNow(IsoDate::now(), &unreadable);
    // Counts planned items only, while the list below also names the skipped ones, so it can be
    // longer than this number.
    line("Preview (nothing moved): " + std::to_string(receipt.planned().size()) + " item(s), " +
         ByteFormat::string(receipt.plannedBytes()));
    for (const auto& sentence : unreadable) line(sentence);
    // A reason takes the place of the size: an item without one shows its bytes, whether it would
    // move or be skipped.
    for (const auto& o : receipt.outcomes)
        line(std::string(o.status == MoveOutcome::Status::planned ? "  would move: " : "  would skip: ") + o.title +
             " \u2014 " + o.reason.value_or(ByteFormat::string(o.bytes)));
}

void Program::undoLastRun() const {
    std::optional<std::string> problem;
    const auto receipts = runner->log.receipts(problem);
    // The last run may be the one that couldn't be read: nothing older is taken for it.
    if (problem) {
        line("Mivane couldn't read its records (" + *problem + ").");
        return;
    }
    // Takes the first scheduled receipt as the most recent run, so it relies on the log listing
    // newest first. Runs of other kinds are passed over, and the return below keeps older
    // scheduled runs untouched even if nothing could be put back.
    for (const auto& receipt : receipts) {
        if (receipt.kind != RunKind::scheduled) continue;
        const auto results = runner->undo(receipt, std::nullopt);
        size_t back = 0;
        // A result without an error was put back: 5 results with 2 errors print "3 of 5".
        for (const auto& r : results) back += r.error ? 0 : 1;
        line("Undo of run " + receipt.id + ": " + std::to_string(back) + " of " + std::to_string(results.size()) +
             " item(s) put back.");
        for (const auto& r : results)
            if (r.error) line("  not put back: " + r.outcome.title + " \u2014 " + *r.error);
        // The run may still be under way, with nothing of it moved yet.
        if (results.empty())
            if (auto blocked = runner->undoBlocked()) line("  " + *blocked);
        return;
    }
    line("No scheduled run to undo.");
}

void Program::sampleNotifications() const {
    // Posts through the shared notifier, so under the test hook the samples land in its file. A
    // refused sample is only printed and doesn't change the exit status.
    for (const auto& sample : NotificationSamples::all(IsoDate::now())) {
        const bool sent = notifier->post(sample);
        line(std::string(sent ? "sent" : "not sent (notifications aren't allowed for Mivane)") + ": " + sample.title +
             " \u2014 " + sample.subtitle.value_or(""));
    }
}

int Program::launchAgentPlist() const {
    // Written straight to `out` and not through `line`, whose filter would escape the line feeds
    // inside the property list.
    try {
        *out << LaunchAgentDefinition::plistData(std::string(AppIdentity::bundleIdentifier), LaunchAgentDefinition::label());
        return 0;
    } catch (const std::exception& error) {
        *err << error.what() << "\n";
        return 1;
    }
}

int Program::formerLaunchAgentPlists() const {
    // The one command that takes a further word. Without it the files go into the working folder,
    // and a relative path is accepted here.
    const fs::path folder = arguments.size() > 1 ? fs::path(arguments[1]) : fs::path(".");
    for (const auto& name : LaunchAgentDefinition::formerPlistNames()) {
        try {
            // The label comes from the former file name, while the bundle identifier is the
            // present one.
            const auto data = LaunchAgentDefinition::plistData(std::string(AppIdentity::bundleIdentifier),
                                                               LaunchAgentDefinition::labelOfPlist(name));
            std::ofstream file(folder / name, std::ios::binary | std::ios::trunc);
            file << data;
            // One test covers opening, writing and flushing: a failed open or write leaves the
            // stream in a failed state, which `flush` returns. The first failure ends the command,
            // and files written before it stay.
            if (!file.flush()) throw std::runtime_error("The property list " + (folder / name).string() + " couldn't be written.");
        } catch (const std::exception& error) {
            *err << error.what() << "\n";
            return 1;
        }
    }
    return 0;
}

}  // namespace

int run(std::optional<std::string> lockFailure, const std::vector<std::string>& arguments, std::ostream& out,
        std::ostream& err) {
    Program p;
    p.environment = processEnvironment();
    // Comes before any store is opened or folder worked out, so exit status 2 means nothing was
    // touched.
    if (auto refused = refusal(arguments, p.environment)) {
        err << *refused;
        return 2;
    }
    p.out = &out;
    p.err = &err;
    p.lockFailure = std::move(lockFailure);
    p.arguments = arguments;
    // `value_or` evaluates its argument even when the hook is set, so the default folder, and the
    // real home on the next line, are worked out either way.
    p.support = absoluteHook(p.environment, "TESSET_SUPPORT_DIR").value_or(ActionLog::defaultDirectory());
    p.home = absoluteHook(p.environment, "TESSET_HOME").value_or(platform::userHome());
    Environment trashEnvironment = p.environment;
    if (!absoluteHook(p.environment, "TESSET_TEST_TRASH_FOLDER")) trashEnvironment.erase("TESSET_TEST_TRASH_FOLDER");
    p.systemTrash = usualTrash(trashEnvironment);
    p.holding = HoldingArea::inSupportDirectory(p.support);
    // `settings()` reads from `support`, so this has to follow the folder being set, as well as
    // `holding` and `systemTrash`. The runner below is then built on the result.
    p.trash = p.holding.trashing(p.settings().holding, p.systemTrash);
    p.runner = std::make_unique<ScheduledRunner>(ScheduledRunner::standard(p.support, p.home, p.trash));
    p.calendar = p.runner->calendar;
    if (auto file = absoluteHook(p.environment, "TESSET_TEST_NOTIFICATIONS"))
        p.notifier = std::make_shared<HookFileNotifier>(*file);
    else
        p.notifier = std::make_shared<UserNotifier>();
    // A copy for the callback to capture by value, so that it doesn't depend on `p`. The callback
    // reads free space anew each time it is called.
    const fs::path home = p.home;
    p.reminders = std::make_unique<TrashReminderRunner>(TrashReminderRunner{
        ReminderStore(p.support), ActionLog(p.support), p.home, p.notifier, [home] { return freeBytesOf(home); },
        p.holding});

    const std::string word = arguments.empty() ? "tick" : arguments.front();
    int status = 0;
    // A damaged zone file is said once, before the lines whose times are in UTC because of it: asking
    // the zone's name looks it up. A preview shows no local time and never looks it up.
    if (word == "tick" || word == "status" || word == "undo-last-run") {
        (void)p.calendar.zoneName();
        if (const auto zone = Calendar::zoneProblem()) p.stamped(*zone);
    }
    // `tick` reports trouble through `stepFailed`, the property list commands through their return
    // value; the other words leave `status` at 0.
    if (word == "tick") p.tick();
    else if (word == "status") p.status();
    else if (word == "preview") p.preview();
    else if (word == "undo-last-run") p.undoLastRun();
    else if (word == "sample-notifications") p.sampleNotifications();
    else if (word == "launch-agent-plist") status = p.launchAgentPlist();
    else if (word == "launch-agent-plist-name") p.line(LaunchAgentDefinition::plistName());
    else if (word == "former-launch-agent-plists") status = p.formerLaunchAgentPlists();
    else out << kUsage;
    // Only `tick` runs steps, so this concerns that word alone.
    if (p.stepFailed && status == 0) status = 1;
    // Output lost to a full disk or a closed reader is a failure, not a quiet success.
    if (!out.flush()) {
        // Said on `err`, as `out` is the stream that just failed.
        err << "The output couldn't be written.\n";
        return status != 0 ? status : 1;
    }
    return status;
}

}  // namespace tesset::agent
