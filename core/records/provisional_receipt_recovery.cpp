// Reading journals back: the receipts of runs that never finished, and settling what ended writers left.
#include "core/foundation/file_system.h"
#include "core/foundation/json_io.h"
#include "core/foundation/paths.h"
#include "core/records/identity_record.h"
#include "core/records/provisional_receipt.h"
#include "core/records/receipt_journal_name.h"
#include "platform/look.h"
#include "platform/opened_item.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <new>

namespace tesset {

namespace fs = std::filesystem;
namespace ops = platform::FileOperations;
using nlohmann::json;

namespace {

using Look = platform::PlaceLook;
using platform::folderGoneFrom;
using platform::lookInFolder;

// The folder of a recorded path, opened once: what is looked at in it and what is done there are
// the same folder's, whatever its path leads to meanwhile.
platform::FileDescriptor folderOf(const fs::path& path) {
    const std::string parent = Paths::parent(path.native());
    return platform::FileDescriptor(platform::openRetrying(AT_FDCWD, parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// What lies in `folder` under the name `path` ends with, and its identity when something does. A
// folder that didn't open leaves it unknown, unless it is known gone from `device`.
Look lookIn(const platform::FileDescriptor& folder, const fs::path& path,
            std::optional<platform::ItemIdentity>* found = nullptr, std::optional<uint64_t> device = std::nullopt) {
    if (folder.get() < 0 && device) return folderGoneFrom(Paths::parent(path.native()), *device);
    return lookInFolder(folder.get(), Paths::lastComponent(path.native()), found);
}

// Whether the recorded object lies there. One never recorded never went there: a step records a
// copy's identity before the copy takes its name.
Look lookFor(const platform::FileDescriptor& folder, const fs::path& path,
             const std::optional<platform::ItemIdentity>& recorded) {
    if (!recorded) return Look::absent;
    std::optional<platform::ItemIdentity> now;
    const Look look = lookIn(folder, path, &now, recorded->device);
    return look == Look::there && !now->isSameObject(*recorded) ? Look::absent : look;
}

Look lookAs(const fs::path& path, const std::optional<platform::ItemIdentity>& recorded) {
    return lookFor(folderOf(path), path, recorded);
}

// The entry of `folder` named as `path` ends; with `judged`, only while it is that object.
std::optional<platform::OpenedItem> entryIn(const platform::FileDescriptor& folder, const fs::path& path,
                                            const std::optional<platform::ItemIdentity>& judged = std::nullopt) {
    if (folder.get() < 0) return std::nullopt;
    try {
        return platform::OpenedItem::at(folder.get(), Paths::lastComponent(path.native()), path, judged);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Only a recorded object: a step whose record lacks it leaves the place alone.
std::optional<platform::OpenedItem> recordedIn(const platform::FileDescriptor& folder, const fs::path& path,
                                               const std::optional<platform::ItemIdentity>& recorded) {
    return recorded ? entryIn(folder, path, recorded) : std::nullopt;
}

void removeQuietly(std::optional<platform::OpenedItem> item) noexcept {
    try {
        if (item) item->removeTree(item->name());
    } catch (...) {
        // Best effort: a remnant left behind takes room but loses nothing of the user's.
    }
}

// Removes what lies under the name of `path` in `folder` (the recorded object only, with
// `recorded`); true once the look afterwards finds it gone.
bool removedFrom(const platform::FileDescriptor& folder, const fs::path& path,
                 const std::optional<platform::ItemIdentity>& recorded, std::optional<uint64_t> device = std::nullopt) {
    removeQuietly(recorded ? recordedIn(folder, path, recorded) : entryIn(folder, path));
    return (recorded ? lookFor(folder, path, recorded) : lookIn(folder, path, nullptr, device)) == Look::absent;
}

// Back under its own name in the same folder, never over anything there.
void renameQuietly(platform::OpenedItem& item, const platform::FileDescriptor& folder, const fs::path& to) noexcept {
    try {
        item.rename(folder.get(), Paths::lastComponent(to.native()), to);
    } catch (...) {
        // The item stays whole under the name it has now; nothing is lost.
    }
}

// What is left of an item removed part-way (`remnant`, beside `place`) goes back under its name
// only when the complete copy is known not to be anywhere (`copy` absent) and the name is free;
// true once nothing is left to decide.
bool returnRemnant(const platform::FileDescriptor& folder, const fs::path& remnant, const fs::path& place, Look copy,
                   std::optional<uint64_t> device) {
    const Look left = lookIn(folder, remnant, nullptr, device);
    if (left != Look::there) return left == Look::absent;
    if (copy != Look::absent) return false;
    // A name taken again (or one that couldn't be looked at) leaves the remnant where it is, and
    // its journal, the only record of it, stays.
    if (lookIn(folder, place) != Look::absent) return false;
    if (auto item = entryIn(folder, remnant)) renameQuietly(*item, folder, place);
    return lookIn(folder, remnant) == Look::absent;
}

// One move of a journal, as far as it was written.
struct Step {
    std::optional<MoveOutcome> planned;  // from the intent
    std::string token;
    std::optional<platform::ItemIdentity> identity;
    std::optional<platform::ItemIdentity> landed;
    std::optional<MoveOutcome> outcome;
};

struct Journal {
    bool putBack = false;
    RunReceipt header;
    std::map<std::size_t, Step> steps;
    std::map<std::string, std::optional<platform::ItemIdentity>> workFolders;  // path -> identity once made
};

// Reads a journal's lines; a line cut short by a kill, or one this build doesn't know, is passed over.
// Running out of memory throws std::bad_alloc: a line passed over for it would settle the journal on
// half of what it records.
std::optional<Journal> parse(const std::string& text) {
    Journal journal;
    bool headed = false;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) break;  // the last line was never finished
        auto parsed = JsonIO::decodeState(std::string_view(text).substr(start, end - start));
        start = end + 1;
        if (!parsed || !parsed->is_object()) continue;
        try {
            const json& j = *parsed;
            if (!headed) {
                if (j.contains("run")) {
                    journal.header = j.at("run").get<RunReceipt>();
                    journal.header.finishedAt = journal.header.startedAt;
                } else if (j.contains("putBack")) {
                    journal.putBack = true;
                    journal.header.id = j.at("putBack").get<std::string>();
                } else {
                    return std::nullopt;
                }
                headed = true;
                continue;
            }
            const std::size_t index = j.at("n").get<std::size_t>();
            if (auto at = IsoDate::parse(j.at("at").get<std::string>()))
                journal.header.finishedAt = std::max(journal.header.finishedAt, *at);
            if (j.contains("work")) {
                const json& work = j.at("work");
                auto& identity = journal.workFolders[work.at("path").get<std::string>()];
                if (work.contains("identity")) identity = IdentityRecord::fromJson(work.at("identity"));
                continue;
            }
            Step& step = journal.steps[index];
            if (j.contains("intent")) {
                const json& intent = j.at("intent");
                step.planned = intent.at("outcome").get<MoveOutcome>();
                step.token = intent.at("token").get<std::string>();
                step.identity = intent.contains("identity") ? IdentityRecord::fromJson(intent.at("identity")) : std::nullopt;
                step.landed.reset();
                step.outcome.reset();
            } else if (j.contains("landing")) {
                step.landed = IdentityRecord::fromJson(j.at("landing"));
            } else if (j.contains("outcome")) {
                step.outcome = j.at("outcome").get<MoveOutcome>();
            }
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const std::exception&) {
            // A line this build can't read says nothing.
        }
    }
    if (!headed) return std::nullopt;
    return journal;
}

// The device of a step's destination: its landed copy's, or, when nothing landed, the item's own
// (a move within one device is a rename, and a copy that never landed is only a temporary).
std::optional<uint64_t> itemDevice(const Step& step) {
    return step.identity ? std::optional(step.identity->device) : std::nullopt;
}

std::optional<uint64_t> deviceOf(const Step& step) { return step.landed ? step.landed->device : itemDevice(step); }

// Where a run's item went when its move was never recorded as ended: there with the outcome to
// record, absent when it is still at its original place or at neither place, unknown while a place
// that decides it couldn't be looked at.
Look decided(const Step& step, std::optional<MoveOutcome>& outcome) {
    if (!step.planned || !step.planned->trashedPath) return Look::absent;
    const fs::path original = step.planned->originalPath, destination = *step.planned->trashedPath;
    const Look home = lookFor(folderOf(original), original, step.identity);
    if (home == Look::there) return Look::absent;
    std::optional<platform::ItemIdentity> there;
    const Look look = lookIn(folderOf(destination), destination, &there, deviceOf(step));
    if (look == Look::unknown) return look;
    const bool renamed = there && step.identity && there->isSameObject(*step.identity);
    const bool landed = there && step.landed && there->isSameObject(*step.landed);
    // A copy that landed is the item only once the original is known to have left its place.
    if (!renamed && (!landed || home == Look::unknown)) return home;
    outcome = *step.planned;
    outcome->status = MoveOutcome::Status::moved;
    outcome->reason.reset();
    outcome->trashedDevice = static_cast<int32_t>(there->device);
    outcome->trashedInode = there->inode;
    return Look::there;
}

// The receipt a journal gives; `whole` turns false while a step's place couldn't be looked at.
RunReceipt receiptOf(const Journal& journal, bool* whole = nullptr) {
    RunReceipt receipt = journal.header;
    receipt.outcomes.clear();
    receipt.repoChecks.clear();
    for (const auto& [index, step] : journal.steps) {
        std::optional<MoveOutcome> outcome = step.outcome;
        if (!outcome && decided(step, outcome) == Look::unknown && whole) *whole = false;
        if (outcome) receipt.outcomes.push_back(std::move(*outcome));
    }
    return receipt;
}

// After a run's writer ended: the temporaries of a move go; a complete copy whose original stayed
// whole (the move unrecorded or failed) goes; the removing temporary goes once the complete copy is
// known to be at the destination. False while something couldn't be removed or a place couldn't be
// looked at: the journal stays, so it isn't forgotten.
bool settleRunStep(const Step& step) {
    if (!step.planned || !step.planned->trashedPath) return true;
    const fs::path original = step.planned->originalPath, destination = *step.planned->trashedPath;
    const auto temps = ops::temporaries(original, destination, step.token);
    // The copy temporary lies beside the destination, the removing one beside the original.
    const auto there = folderOf(destination), here = folderOf(original);
    bool settled = removedFrom(there, temps.copy, std::nullopt, deviceOf(step));
    const Look copy = lookFor(there, destination, step.landed);
    const bool ended = step.outcome && step.outcome->status == MoveOutcome::Status::moved;
    if (!ended && copy == Look::there && lookFor(here, original, step.identity) == Look::there)
        return removedFrom(there, destination, step.landed) && settled;
    const auto device = itemDevice(step);
    if (copy == Look::there) return removedFrom(here, temps.removing, std::nullopt, device) && settled;
    // The copy is gone: what is left of the original goes back where its owner looks for it.
    return returnRemnant(here, temps.removing, original, copy, device) && settled;
}

// After a run's writer ended, its work folder goes, unless an item's former data lies in it: the
// receipt then names it there, and putting the item back takes it out. It goes through its parent
// folder, links not followed, and only while it is the folder that was made; one recorded only by
// its path (the run ended before it was made, or right after) was never filled, so only an empty
// folder is removed.
// Returns false when it couldn't be removed: the journal then stays for the next recovery.
bool settleWorkFolder(const Journal& journal, const fs::path& folder,
                      const std::optional<platform::ItemIdentity>& made) {
    // Only a folder named as ours, at a plain absolute path, is ever a candidate.
    if (!folder.is_absolute() || Paths::hasDotComponent(folder.native()) ||
        !folder.filename().string().starts_with(".tesset-"))
        return true;
    for (const auto& [index, step] : journal.steps)
        if (step.planned && step.planned->trashedPath && fs::path(*step.planned->trashedPath).parent_path() == folder) {
            const Look former = lookAs(*step.planned->trashedPath, step.identity);
            if (former != Look::absent) return former == Look::there;
        }
    const int parent = ::open(folder.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0) return made && folderGoneFrom(folder, made->device) == Look::absent;
    const std::string name = folder.filename().string();
    const auto there = platform::itemIdentityAt(parent, name);
    bool removed = true;
    try {
        if (!made) {
            ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
        } else if (there && there->isSameObject(*made)) {
            ops::removeTreeIn(parent, name, folder);
        }
    } catch (const std::exception&) {
        removed = false;
    }
    ::close(parent);
    return removed;
}

// After a run's writer ended between a saving's exchange and the move of the former data to the
// Trash: the former data, still in the work folder the run recorded, goes on to the Trash (or back,
// see InPlaceWork::finishInterrupted). False when some of it couldn't, or there is no Trash to take
// it: the journal then stays, and with it the record of the work folder.
bool finishInPlace(const Journal& journal, const ActionLog& log, const ProvisionalReceipt::InPlaceFinish& finish) {
    bool finished = true;
    for (const auto& [index, step] : journal.steps) {
        if (step.outcome || !step.planned || !step.planned->trashedPath || !step.identity) continue;
        const fs::path aside = *step.planned->trashedPath;
        const auto work = journal.workFolders.find(aside.parent_path().string());
        if (work == journal.workFolders.end() || !work->second) continue;
        const Look former = lookAs(aside, step.identity);
        if (former == Look::unknown) finished = false;
        if (former != Look::there) continue;
        finished = finish && finish(log, *step.planned, *step.identity, work->first, *work->second, journal.header.note) &&
                   finished;
    }
    return finished;
}

// After a put-back's writer ended: a copy that landed at the original place is the item (it may be
// in use again already), so the put-back is finished; otherwise the item stays in the Trash. A
// put-back that failed with its item still whole in the Trash leaves no copy at the original place.
// False while something couldn't be removed or a place couldn't be looked at.
bool settlePutBackStep(const Step& step, const ActionLog& log) {
    if (!step.planned || !step.planned->trashedPath) return true;
    const bool failed = step.outcome && step.outcome->status != MoveOutcome::Status::moved;
    if (step.outcome && !failed) return true;
    const fs::path trashed = *step.planned->trashedPath, original = step.planned->originalPath;
    const auto temps = ops::temporaries(trashed, original, step.token);
    // The copy temporary lies beside the original place, the removing one beside the Trash item.
    const auto back = folderOf(original), trash = folderOf(trashed);
    const bool copyGone = removedFrom(back, temps.copy, std::nullopt, deviceOf(step));
    const Look landed = lookFor(back, original, step.landed);
    if (landed == Look::unknown) return false;
    if (failed && landed == Look::there) {
        const Look source = lookFor(trash, trashed, step.identity);
        if (source == Look::unknown) return false;
        if (source == Look::there) return removedFrom(back, original, step.landed) && copyGone;
    }
    if (landed == Look::there) {
        removeQuietly(entryIn(trash, temps.removing));
        removeQuietly(recordedIn(trash, trashed, step.identity));
    } else if (!returnRemnant(trash, temps.removing, trashed, landed, itemDevice(step))) {
        return false;
    }
    const Look renamed = landed == Look::there || failed ? landed : lookFor(back, original, step.identity);
    if (renamed != Look::there) return renamed == Look::absent && copyGone;
    try {
        LogEntry entry;
        entry.date = IsoDate::now();
        entry.runID = step.planned->runID;
        entry.kind = LogEntry::Kind::restored;
        entry.title = step.planned->title;
        entry.originalPath = step.planned->originalPath;
        entry.trashedPath = step.planned->trashedPath;
        entry.bytes = step.planned->bytes;
        log.append({entry});
    } catch (...) {
        // The item is back; a log line not written only leaves the history shorter.
    }
    return copyGone;
}

bool isJournalName(const std::string& name) {
    return name.size() > journalExtension.size() && name.front() != '.' && name.ends_with(journalExtension);
}

std::optional<std::string> readAll(int fd) {
    std::string out;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) return out;
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

// Whether run `id`'s receipt lies at `file` as it was saved: not missing, and not cut short or
// emptied, as a power cut can leave a receipt that wasn't flushed yet. One that can't be read here
// at all is taken as saved.
bool savedWhole(const fs::path& file, const std::string& id) {
    if (platform::lookAt(file).absent()) return false;
    auto text = JsonIO::readFile(file);
    if (!text) return true;
    auto parsed = JsonIO::decode(*text);
    if (!parsed || !parsed->is_object() || !parsed->contains("id")) return false;
    try {
        return parsed->at("id").get<std::string>() == id;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

std::vector<RunReceipt> ProvisionalReceipt::unfinished(const fs::path& receiptsFolder,
                                                       const std::set<std::string>& finished) {
    std::vector<RunReceipt> out;
    for (const auto& name : FileSystem::childNames(receiptsFolder)) {
        if (!isJournalName(name)) continue;
        auto text = JsonIO::readFile(receiptsFolder / name);
        if (!text) continue;
        std::optional<Journal> journal;
        try {
            journal = parse(*text);
        } catch (const std::bad_alloc&) {
            continue;  // read again the next time; the journal stays
        }
        if (!journal || journal->putBack || finished.contains(journal->header.id)) continue;
        out.push_back(receiptOf(*journal));
    }
    return out;
}

bool ProvisionalReceipt::recordsWorkFolder(const ActionLog& log, const std::string& runID, const fs::path& folder) {
    const auto text = JsonIO::readFile(log.directory / "receipts" / (runID + std::string(journalExtension)));
    std::optional<Journal> journal;
    try {
        if (text) journal = parse(*text);
    } catch (const std::bad_alloc&) {
        return false;  // not known: nothing is put back from it now
    }
    if (!journal || journal->putBack || journal->header.id != runID) return false;
    const auto made = journal->workFolders.find(folder.string());
    return made != journal->workFolders.end() && lookAs(folder, made->second) == Look::there;
}

void ProvisionalReceipt::recoverEnded(const ActionLog& log, const InPlaceFinish& finishInPlace) {
    const fs::path folder = log.directory / "receipts";
    for (const auto& name : FileSystem::childNames(folder)) {
        if (!isJournalName(name)) continue;
        const fs::path file = folder / name;
        int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) continue;
        struct stat st {};
        // A writer that still holds its lock is still at work.
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            continue;
        }
        auto text = readAll(fd);
        std::optional<Journal> journal;
        try {
            if (text) journal = parse(*text);
        } catch (const std::bad_alloc&) {
            ::close(fd);
            continue;  // the journal stays for the next recovery
        }
        bool settled = journal.has_value();
        try {
            if (journal && journal->putBack) {
                for (const auto& [index, step] : journal->steps) settled = settlePutBackStep(step, log) && settled;
            } else if (journal) {
                for (const auto& [index, step] : journal->steps) settled = settleRunStep(step) && settled;
                settled = ::tesset::finishInPlace(*journal, log, finishInPlace) && settled;
                for (const auto& [work, made] : journal->workFolders)
                    settled = settleWorkFolder(*journal, work, made) && settled;
                // A receipt saved whole may not be on disk yet: its writer ended before flushing it.
                const fs::path receipt = folder / (journal->header.id + ".json");
                bool whole = true;
                if (savedWhole(receipt, journal->header.id)) {
                    settled = JsonIO::syncToDisk(receipt) && settled;
                } else if (auto made = receiptOf(*journal, &whole); whole) {
                    log.save(made);
                } else {
                    // A place that decides a step couldn't be looked at: the journal stays the
                    // run's record, read as it is, and the next recovery decides it.
                    settled = false;
                }
            }
        } catch (const std::exception&) {
            settled = false;  // the receipt couldn't be saved: the journal stays the run's record
        }
        if (settled || (text && text->empty())) ::unlink(file.c_str());
        ::close(fd);
    }
}

}  // namespace tesset
