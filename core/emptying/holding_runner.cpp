/*
 * Decides whether held items are wanted again, puts them back or reports them, and words the
 * notifications about it. HoldingRunner::check reads the receipts and the running programs, asks
 * Holding::trip about each held item, and returns events. Holding::notifications turns those
 * events and the held list into messages, using HoldingState to avoid repeating itself. That state
 * is changed in memory only, so it has to be loaded through HoldingStore before and saved after,
 * or the same messages come again.
 */
#include "core/emptying/holding_runner.h"

#include "core/foundation/byte_format.h"
#include "core/foundation/display_texts.h"
#include "core/foundation/error.h"
#include "core/foundation/json_io.h"
#include "core/foundation/state_file.h"
#include "core/foundation/paths.h"
#include "core/foundation/run_lock.h"
#include "core/foundation/saturating.h"
#include "core/foundation/size_cache.h"
#include "core/emptying/holding.h"
#include "core/moving/move_engine.h"
#include "core/trash/system_trash.h"
#include "core/records/trash_inspector.h"
#include "core/scan/in_use_check.h"
#include "core/scan/process_list.h"
#include "core/scan/busy_items.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <sys/stat.h>

namespace tesset {

std::string HoldingTrip::message() const {
    return kind == Kind::wanted ? sentence : "Something made it again at its old place.";
}

namespace {

const char* const kLockedElsewhere = "Mivane is moving or removing other items right now, so it wasn't put back yet.";

bool within(const std::string& directory, const std::string& base) {
    // The slash test keeps a sibling out: "/code/app2" begins with "/code/app" but doesn't lie
    // within it. An empty base matches nothing.
    return !base.empty() && (directory == base || (directory.size() > base.size() &&
                                                   directory.compare(0, base.size(), base) == 0 &&
                                                   directory[base.size()] == '/'));
}

// The item's kind: its rule's, else the one the receipt recorded (project build output carries a
// rule id that names no kind).
std::optional<Ecosystem> ecosystemOf(const MoveOutcome& outcome) {
    // Without a colon, find returns npos and the whole id is taken as the rule id.
    const std::string ruleID = outcome.itemID.substr(0, outcome.itemID.find(':'));
    if (auto e = ecosystemOfRule(ruleID)) return e;
    if (outcome.ecosystem) return parseEcosystem(*outcome.ecosystem);
    return std::nullopt;
}

}  // namespace

namespace Holding {

// A recorded reinstall names the project directly, with its repository preferred over its folder.
// Otherwise the project is taken to be the parent of the item's original path, but only for the
// families listed here.
std::optional<std::string> projectFolder(const MoveOutcome& outcome) {
    if (outcome.reinstall) return outcome.reinstall->repository ? *outcome.reinstall->repository : outcome.reinstall->folder;
    static const std::set<std::string> families{"node", "projects", "python", "cocoapods", "rust",
                                                "go",   "java",     "flutter", "unity"};
    const std::string family = outcome.itemID.substr(0, outcome.itemID.find('.'));
    if (!families.count(family)) return std::nullopt;
    const auto parent = std::filesystem::path(Paths::plainPath(outcome.originalPath)).parent_path();
    const auto components = std::distance(parent.begin(), parent.end());
    // The root counts as a component: "/Users/me/code/app" has 5 and passes, "/Users/me/code" has
    // 4 and is refused. Without this floor, a program working anywhere below a broad folder would
    // make the item look wanted.
    if (components < 5) return std::nullopt;
    return parent.string();
}

// The signs are tried in a fixed order and the first one found wins. Recreation comes first
// because an occupied old place rules out a put-back, whatever is running.
std::optional<HoldingTrip> trip(const HeldItem& held, const ConditionReadings& readings,
                                const std::vector<std::string>& workingDirectories) {
    const MoveOutcome& outcome = held.item.outcome;
    if (held.item.state == TrashedItemState::rebuilt) return HoldingTrip::recreated();
    struct stat st {};
    // lstat doesn't follow links, so a link at the old place counts as something there even when
    // its target is gone.
    if (::lstat(outcome.originalPath.c_str(), &st) == 0) return HoldingTrip::recreated();

    if (auto ecosystem = ecosystemOf(outcome)) {
        const auto& table = BusyItems::toolsByEcosystem();
        if (auto row = table.find(toString(*ecosystem)); row != table.end()) {
            // A set of display names, so tools shown under the same name are listed once, and the
            // sentence has the same order each time.
            std::set<std::string> shown;
            for (const auto& name : row->second)
                if (readings.busyTools.count(name) || readings.processNames.count(name))
                    shown.insert(BusyItems::displayName(name));
            if (!shown.empty()) {
                std::string sentence;
                for (const auto& name : shown) sentence += (sentence.empty() ? "" : ", ") + name;
                return HoldingTrip::wanted(sentence + " is running.");
            }
        }
    }

    const auto folder = projectFolder(outcome);
    if (!folder) return std::nullopt;
    // The folder is compared in its canonical form and as recorded, so a working directory spelled
    // either way matches.
    const std::string canonical = SizeCache::canonicalPath(*folder);
    for (const auto& directory : workingDirectories)
        if (within(directory, canonical) || within(directory, *folder))
            return HoldingTrip::wanted("A program is working in " +
                                       DisplayTexts::shown(std::filesystem::path(*folder).filename().string()) + ".");
    return std::nullopt;
}

// First words one message per event, then a single summary for all newly cooled-off items, and
// last prunes the state. held must be the full list of held items, because ids missing from it are
// forgotten.
std::vector<TessetNotification> notifications(const std::vector<HoldingEvent>& events,
                                              const std::vector<HeldItem>& held, HoldingState& state, Date now,
                                              const Calendar& calendar, const BackupWait& backupWait) {
    std::vector<TessetNotification> out;
    std::set<std::string> wantedIDs;
    for (const auto& event : events) {
        const std::string id = event.item.id();
        const std::string& title = event.item.item.outcome.title;
        TessetNotification n;
        n.id = "held-" + id;
        n.kind = TessetNotification::Kind::holding;
        switch (event.kind) {
        case HoldingEvent::Kind::putBack:
            n.title = "Put back " + title;
            n.subtitle = "It was cooling off in the holding area";
            n.body = event.text + " So Mivane put it back where it was, as it was.";
            break;
        case HoldingEvent::Kind::wanted: {
            // Recorded before the once-a-day test, so an item whose message is skipped today still
            // stays out of the cooled-off summary.
            wantedIDs.insert(id);
            auto told = state.wantedNotified.find(id);
            // Compares calendar days, not elapsed time: told at 23:50, the user may be told again
            // at 00:10. The continue goes on to the next event, so nothing is pushed and the time
            // of the earlier message stays.
            if (told != state.wantedNotified.end() && calendar.startOfDay(told->second) == calendar.startOfDay(now))
                continue;
            state.wantedNotified[id] = now;
            n.title = title + " may be needed";
            n.subtitle = "It's in the holding area until " + calendar.abbreviatedDate(event.item.until);
            n.body = event.trip && event.trip->kind == HoldingTrip::Kind::wanted
                         ? event.trip->sentence + " Put it back from Mivane's Trash screen."
                         : "Something made it again at its old place, so the held copy can't go back there. Remove it "
                           "for good from Mivane's Trash screen when you're sure.";
            break;
        }
        case HoldingEvent::Kind::failed:
            n.title = "Couldn't put back " + title;
            n.body = event.text + " It stays in the holding area; put it back from Mivane's Trash screen.";
            break;
        }
        out.push_back(std::move(n));
    }

    std::vector<const HeldItem*> cooled;
    for (const auto& item : held) {
        const auto id = item.id();
        // An item passed over because it is wanted, or because of the backup below, isn't marked
        // as announced, so a later call can still include it.
        if (item.until > now || state.cooledOffNotified.count(id) || wantedIDs.count(id)) continue;
        // An empty function means that no item waits for a backup. Only the presence of a sentence
        // matters here; its text isn't used.
        if (backupWait && backupWait(item)) continue;
        cooled.push_back(&item);
    }
    if (!cooled.empty()) {
        const size_t n = cooled.size();
        int64_t bytes = 0;
        for (const auto* item : cooled) bytes = Saturating::add(bytes, item->item.outcome.bytes);
        const std::string it = n == 1 ? "it" : "them";
        TessetNotification summary;
        summary.id = "cooled-off";
        summary.kind = TessetNotification::Kind::cooledOff;
        summary.title = std::to_string(n) + " item" + (n == 1 ? "" : "s") + " cooled off";
        summary.subtitle = ByteFormat::string(bytes) + ": nothing needed " + it + " while " + (n == 1 ? "it" : "they") + " waited";
        summary.body = "Remove " + it + " for good from Mivane's Trash screen to get the space back, or put " + it + " back.";
        out.push_back(std::move(summary));
        // Each item is marked, though they share one summary, so the next summary counts only
        // items that cooled off since.
        for (const auto* item : cooled) state.cooledOffNotified.insert(item->id());
    }

    std::set<std::string> heldIDs;
    for (const auto& item : held) heldIDs.insert(item.id());
    // Forgetting ids that are no longer held keeps the state from growing without end, and lets an
    // item that is held again under the same id be announced anew.
    std::erase_if(state.cooledOffNotified, [&](const std::string& id) { return !heldIDs.count(id); });
    std::erase_if(state.wantedNotified, [&](const auto& entry) { return !heldIDs.count(entry.first); });
    return out;
}

}  // namespace Holding

std::filesystem::path HoldingRunner::lockFile() const { return log.directory / "run.lock"; }

std::vector<HoldingEvent> HoldingRunner::check(const HoldingSettings& settings, Date) const {
    std::vector<HoldingEvent> events;
    const auto held = Holding::heldIn(log.receipts(), area, settings.days);
    if (held.empty()) return events;
    // Conditions and working directories are read once and shared, so all items of this check are
    // judged by the same snapshot.
    const ConditionReadings now = readings ? readings() : InUseCheck::runningNow();
    const std::vector<std::string> directories = workingDirectories ? workingDirectories() : ProcessList::workingDirectories();

    const MoveEngine engine(ProtectionPolicy(home, {}, {}, {}, ProtectionPolicy::defaultSystemPrefixes()),
                            std::make_shared<SystemTrash>(home), std::nullopt, log, nullptr, false);
    // Put-backs take the run lock, so that no run or emptying of the Trash works on the same items.
    std::unique_ptr<RunLock> lock;
    std::optional<std::string> noLock;  // why there is none, once tried
    for (const auto& item : held) {
        auto found = Holding::trip(item, now, directories);
        if (!found) continue;
        // A recreated item is only reported, even with automatic put-back on, since its old place
        // is taken. With the setting off, the other wanted items are only reported too.
        if (found->kind == HoldingTrip::Kind::recreated || !settings.autoPutBack) {
            events.push_back(HoldingEvent::wanted(item, *found));
            continue;
        }
        // The lock is tried at the first put-back, so a check that only reports never takes it. It
        // is then kept until check returns. A failed try is remembered in noLock, so it isn't
        // repeated and the later put-backs fail with the same sentence.
        if (!lock && !noLock) {
            auto taken = RunLock::attempt(lockFile());
            lock = std::move(taken.lock);
            // A problem means that the lock couldn't be tried properly; without one, the lock is
            // simply in other hands. Either way noLock is set whenever lock is null, which the
            // dereference below relies on.
            if (!lock) noLock = taken.problem ? *taken.problem + ", so it wasn't put back." : kLockedElsewhere;
        }
        if (!lock) {
            events.push_back(HoldingEvent::failed(item, *noLock));
            continue;
        }
        try {
            engine.restore(item.item.outcome);
            events.push_back(HoldingEvent::putBack(item, found->sentence));
        } catch (const std::exception& error) {
            // Caught for each item, so one failed put-back becomes an event and the remaining
            // items still get their turn.
            events.push_back(HoldingEvent::failed(item, error.what()));
        }
    }
    return events;
}

// Dates are written as ISO text through IsoDate, and holdingStateFromJson reads them back with the
// same helper. The two functions must change together.
nlohmann::json toJson(const HoldingState& state) {
    nlohmann::json wanted = nlohmann::json::object();
    for (const auto& [id, when] : state.wantedNotified) wanted[id] = IsoDate::format(when);
    return nlohmann::json{{"cooledOffNotified", state.cooledOffNotified}, {"wantedNotified", wanted}};
}

// One bad entry refuses the whole state; no partly read state is returned.
HoldingState holdingStateFromJson(const nlohmann::json& j) {
    if (!j.is_object() || !j.contains("cooledOffNotified") || !j.contains("wantedNotified"))
        throw Error("The holding state is incomplete.");
    HoldingState state;
    const auto& cooled = j.at("cooledOffNotified");
    const auto& wanted = j.at("wantedNotified");
    if (!cooled.is_array() || !wanted.is_object()) throw Error("The holding state has the wrong form.");
    for (const auto& id : cooled) {
        if (!id.is_string()) throw Error("The holding state has the wrong form.");
        state.cooledOffNotified.insert(id.get<std::string>());
    }
    for (auto it = wanted.begin(); it != wanted.end(); ++it) {
        std::optional<Date> when;
        if (it->is_string()) when = IsoDate::parse(it->get_ref<const std::string&>());
        // Covers both an entry that isn't a string and a string that is no date, since when stays
        // absent in either case.
        if (!when) throw Error("The holding state has the wrong form.");
        state.wantedNotified[it.key()] = *when;
    }
    return state;
}

// Falls back to the empty state when either step yields nothing. Exceptions from them pass through
// to the caller.
HoldingState HoldingStore::loadChecked() const {
    const auto j = StateFile::readJson(file(), JsonIO::smallFileLimit);
    if (j)
        if (auto state = StateFile::decoded(file(), [&] { return std::optional(holdingStateFromJson(*j)); })) return std::move(*state);
    return HoldingState();
}

// Suits callers that only read. Before a save, loadChecked is the one to use.
HoldingState HoldingStore::load() const {
    try {
        return loadChecked();
    } catch (const std::exception&) {
        return HoldingState();
    }
}

void HoldingStore::save(const HoldingState& state) const {
    // The folder comes first, so that the very first save has a place to write to.
    JsonIO::createFolder(directory);
    JsonIO::writeAtomically(file(), JsonIO::encode(toJson(state)));
}

}  // namespace tesset
