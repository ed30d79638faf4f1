// Reading journals back: the receipts of runs that never finished, and settling what ended writers left.
#include "core/foundation/file_system.h"
#include "core/foundation/json_io.h"
#include "core/foundation/paths.h"
#include "core/records/identity_record.h"
#include "core/moving/in_place_work.h"
#include "core/moving/provisional_receipt.h"
#include "core/records/receipt_journal_name.h"
#include "platform/opened_item.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>

namespace tesset {

namespace fs = std::filesystem;
namespace ops = platform::FileOperations;
using nlohmann::json;

namespace {

bool liesAs(const fs::path& path, const std::optional<platform::ItemIdentity>& identity) {
    if (!identity) return false;
    const auto now = platform::itemIdentity(path);
    return now && now->isSameObject(*identity);
}

// The folder of a recorded path, opened once: what is looked at in it and what is done there are
// the same folder's, whatever its path leads to meanwhile.
platform::FileDescriptor folderOf(const fs::path& path) {
    const std::string parent = Paths::parent(path.native());
    return platform::FileDescriptor(platform::openRetrying(AT_FDCWD, parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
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
    }
}

// Back under its own name in the same folder, never over anything there.
void renameQuietly(platform::OpenedItem& item, const platform::FileDescriptor& folder, const fs::path& to) noexcept {
    try {
        item.rename(folder.get(), Paths::lastComponent(to.native()), to);
    } catch (...) {
    }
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
std::optional<Journal> parse(const std::string& text) {
    Journal journal;
    bool headed = false;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) break;  // the last line was never finished
        auto parsed = JsonIO::decode(std::string_view(text).substr(start, end - start));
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
        } catch (const std::exception&) {
            // A line this build can't read says nothing.
        }
    }
    if (!headed) return std::nullopt;
    return journal;
}

// Where a run's item went when its move was never recorded as ended: absent when it is still at
// its original place, or at neither place.
std::optional<MoveOutcome> decided(const Step& step) {
    if (!step.planned || !step.planned->trashedPath) return std::nullopt;
    if (liesAs(step.planned->originalPath, step.identity)) return std::nullopt;
    const fs::path destination = *step.planned->trashedPath;
    const auto there = platform::itemIdentity(destination);
    if (!there) return std::nullopt;
    const bool ours = (step.identity && there->isSameObject(*step.identity)) ||
                      (step.landed && there->isSameObject(*step.landed));
    if (!ours) return std::nullopt;
    MoveOutcome outcome = *step.planned;
    outcome.status = MoveOutcome::Status::moved;
    outcome.reason.reset();
    outcome.trashedDevice = static_cast<int32_t>(there->device);
    outcome.trashedInode = there->inode;
    return outcome;
}

RunReceipt receiptOf(const Journal& journal) {
    RunReceipt receipt = journal.header;
    receipt.outcomes.clear();
    receipt.repoChecks.clear();
    for (const auto& [index, step] : journal.steps) {
        if (step.outcome) {
            receipt.outcomes.push_back(*step.outcome);
        } else if (auto outcome = decided(step)) {
            receipt.outcomes.push_back(std::move(*outcome));
        }
    }
    return receipt;
}

// After a run's writer ended: the temporaries of a move go; a complete copy whose original stayed
// whole goes; the removing temporary goes once the complete copy is known to be at the destination.
// False while a copy temporary couldn't be removed: the journal stays, so it isn't forgotten.
bool settleRunStep(const Step& step) {
    if (!step.planned || !step.planned->trashedPath) return true;
    const fs::path original = step.planned->originalPath, destination = *step.planned->trashedPath;
    const auto temps = ops::temporaries(original, destination, step.token);
    // The copy temporary lies beside the destination, the removing one beside the original.
    const auto there = folderOf(destination), here = folderOf(original);
    removeQuietly(entryIn(there, temps.copy));
    const bool copyGone = !entryIn(there, temps.copy);
    const bool copyThere = recordedIn(there, destination, step.landed).has_value();
    if (!step.outcome && copyThere && recordedIn(here, original, step.identity)) {
        removeQuietly(recordedIn(there, destination, step.landed));
        return copyGone;
    }
    auto remnant = entryIn(here, temps.removing);
    if (!remnant) return copyGone;
    if (copyThere) {
        removeQuietly(std::move(remnant));
    } else if (!entryIn(here, original)) {
        // The copy is gone: what is left of the original goes back where its owner looks for it.
        renameQuietly(*remnant, here, original);
    }
    return copyGone;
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
        if (step.planned && step.planned->trashedPath && fs::path(*step.planned->trashedPath).parent_path() == folder &&
            liesAs(*step.planned->trashedPath, step.identity))
            return true;
    const int parent = ::open(folder.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0) return true;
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
bool finishInPlace(const Journal& journal, const ActionLog& log, Trashing* trash) {
    bool finished = true;
    for (const auto& [index, step] : journal.steps) {
        if (step.outcome || !step.planned || !step.planned->trashedPath || !step.identity) continue;
        const fs::path aside = *step.planned->trashedPath;
        const auto work = journal.workFolders.find(aside.parent_path().string());
        if (work == journal.workFolders.end() || !work->second || !liesAs(aside, step.identity)) continue;
        finished = trash && InPlaceWork::finishInterrupted(log, *trash, *step.planned, *step.identity, work->first, *work->second,
                                                  journal.header.note) &&
                   finished;
    }
    return finished;
}

// After a put-back's writer ended: a copy that landed at the original place is the item (it may be
// in use again already), so the put-back is finished; otherwise the item stays in the Trash.
// False while its copy temporary couldn't be removed.
bool settlePutBackStep(const Step& step, const ActionLog& log) {
    if (!step.planned || !step.planned->trashedPath || step.outcome) return true;
    const fs::path trashed = *step.planned->trashedPath, original = step.planned->originalPath;
    const auto temps = ops::temporaries(trashed, original, step.token);
    // The copy temporary lies beside the original place, the removing one beside the Trash item.
    const auto back = folderOf(original), trash = folderOf(trashed);
    removeQuietly(entryIn(back, temps.copy));
    const bool copyGone = !entryIn(back, temps.copy);
    const bool landed = recordedIn(back, original, step.landed).has_value();
    if (landed) {
        removeQuietly(entryIn(trash, temps.removing));
        removeQuietly(recordedIn(trash, trashed, step.identity));
    } else if (auto remnant = entryIn(trash, temps.removing); remnant && !entryIn(trash, trashed)) {
        renameQuietly(*remnant, trash, trashed);
    }
    if (!landed && !recordedIn(back, original, step.identity)) return copyGone;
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
    if (!FileSystem::hasEntry(file)) return false;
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
        auto journal = parse(*text);
        if (!journal || journal->putBack || finished.contains(journal->header.id)) continue;
        out.push_back(receiptOf(*journal));
    }
    return out;
}

bool ProvisionalReceipt::recordsWorkFolder(const ActionLog& log, const std::string& runID, const fs::path& folder) {
    const auto text = JsonIO::readFile(log.directory / "receipts" / (runID + std::string(journalExtension)));
    const auto journal = text ? parse(*text) : std::nullopt;
    if (!journal || journal->putBack || journal->header.id != runID) return false;
    const auto made = journal->workFolders.find(folder.string());
    return made != journal->workFolders.end() && liesAs(folder, made->second);
}

void ProvisionalReceipt::recoverEnded(const ActionLog& log, Trashing* inPlaceTrash) {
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
        auto journal = text ? parse(*text) : std::nullopt;
        bool settled = journal.has_value();
        try {
            if (journal && journal->putBack) {
                for (const auto& [index, step] : journal->steps) settled = settlePutBackStep(step, log) && settled;
            } else if (journal) {
                for (const auto& [index, step] : journal->steps) settled = settleRunStep(step) && settled;
                settled = finishInPlace(*journal, log, inPlaceTrash) && settled;
                for (const auto& [work, made] : journal->workFolders)
                    settled = settleWorkFolder(*journal, work, made) && settled;
                // A receipt saved whole may not be on disk yet: its writer ended before flushing it.
                const fs::path receipt = folder / (journal->header.id + ".json");
                if (savedWhole(receipt, journal->header.id)) {
                    settled = JsonIO::syncToDisk(receipt) && settled;
                } else {
                    log.save(receiptOf(*journal));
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
