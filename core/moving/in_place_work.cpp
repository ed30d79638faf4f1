/*
 * Carries out the file side of replacing an item in place while its former data stays findable. A
 * work folder is made first and the replacement is built in it; Exchange then swaps the two,
 * checks what came out and can swap back. Journal notes each intended exchange or Trash move
 * before it happens, then the outcome, and finally stores the receipt. Exchange deletes its work
 * folder when destroyed, so former data worth keeping must have left it by then.
 */
#include "core/moving/in_place_work.h"

#include "core/foundation/error.h"
#include "core/foundation/iso_date.h"
#include "core/foundation/uuid.h"
#include "platform/file_operations.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

namespace tesset::InPlaceWork {

namespace fs = std::filesystem;

namespace {

// Makes the missing folders of `folder` with mode 0700, as far as it can.
void makeFolders(const fs::path& folder) {
    // Grows the path one part at a time, so a parent exists before its child. mkdir on a folder
    // already there just fails, and that result is ignored.
    fs::path at;
    for (const auto& part : folder) {
        at /= part;
        if (part == "/" || part.empty()) continue;
        ::mkdir(at.c_str(), 0700);
    }
}

// Each item index takes two steps of the journal: the exchange, then the move to the Trash.
std::size_t exchangeStep(std::size_t index) { return index * 2; }
// Item 0 uses steps 0 and 1, item 1 uses steps 2 and 3, so no two items share a step.
std::size_t trashStep(std::size_t index) { return index * 2 + 1; }

// Handed to the Trash back-end for one move. The destination isn't known until willMove is called
// with it, so the planned outcome gets its trashedPath there, just before it is journaled.
class Notes : public MoveNotes {
public:
    Notes(ProvisionalReceipt* journal, std::size_t step, MoveOutcome planned,
          std::optional<platform::ItemIdentity> identity)
        : journal_(journal), step_(step), planned_(std::move(planned)), identity_(std::move(identity)) {}

    platform::FileOperations::MoveSteps willMove(const fs::path&, const fs::path& destination) override {
        if (!journal_) return {};
        planned_.trashedPath = destination.string();
        return journal_->intend(step_, planned_, identity_, IsoDate::now());
    }

private:
    // Not owned; null when the run keeps no journal.
    ProvisionalReceipt* journal_;
    std::size_t step_;
    MoveOutcome planned_;
    std::optional<platform::ItemIdentity> identity_;
};

}  // namespace

fs::path makeFolder(const fs::path& item, const fs::path& preferred, std::string_view prefix, Journal* journal,
                    std::size_t index) {
    makeFolders(preferred);
    const fs::path parent = item.parent_path();
    // The later swap works only within one volume, so the preferred folder is used only if its
    // device number equals that of the item's folder. A failed lstat on either also puts the work
    // beside the item.
    struct stat parentStatus {}, preferredStatus {};
    // A link in the preferred folder's place is not followed: the work goes beside the item then.
    const bool usePreferred = ::lstat(parent.c_str(), &parentStatus) == 0 &&
                              ::lstat(preferred.c_str(), &preferredStatus) == 0 && S_ISDIR(preferredStatus.st_mode) &&
                              parentStatus.st_dev == preferredStatus.st_dev;
    const fs::path base = usePreferred ? preferred : parent;
    std::string name(prefix);
    // The cast matters because tolower is undefined for negative char values. A UUID starting
    // 3F2A91BC adds 3f2a91bc to the prefix.
    for (char c : Uuid::random().substr(0, 8)) name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const fs::path folder = base / name;
    // Recorded before it exists and again before anything goes into it, so that a process killed
    // at any moment leaves nothing that recovery can't find.
    if (journal) journal->workFolder(index, folder, std::nullopt);
    // The umask can narrow mkdir's mode, so chmod sets 0700 exactly. mkdir fails when the name is
    // already taken, so an existing folder is never reused.
    if (::mkdir(folder.c_str(), 0700) != 0 || ::chmod(folder.c_str(), 0700) != 0) {
        // Saved first, because building the message could change errno.
        const int code = errno;
        throw platform::FileOperationError(
            "Couldn't make the work folder " + folder.string() + ": " + std::strerror(code) + ".", code);
    }
    if (journal) journal->workFolder(index, folder, platform::itemIdentity(folder));
    return folder;
}

// Exchange's destructor calls this, and an error escaping from there would end the process, so
// errors stop here.
void removeFolder(const fs::path& folder) noexcept {
    try {
        platform::FileOperations::removeTree(folder);
    } catch (...) {
    }
}

Exchange::Exchange(fs::path workFolder, fs::path item, fs::path aside)
    : folder_(std::move(workFolder)), item_(std::move(item)), aside_(std::move(aside)) {
    // A bare file name has an empty parent path; its folder is then the current one.
    const fs::path parent = item_.parent_path().empty() ? fs::path(".") : item_.parent_path();
    itemFolder_ = platform::FileDescriptor(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // If the folder couldn't be opened, the item's path as given is used instead.
    itemThrough_ = itemFolder_.ok() ? fs::path(platform::pathInside(itemFolder_.get(), item_.filename())) : item_;
}

Exchange::~Exchange() {
    if (!keep_) removeFolder(folder_);
}

void Exchange::swapIn(Journal* journal, std::size_t index, MoveOutcome planned,
                      const std::optional<platform::ItemIdentity>& former) {
    planned.trashedPath = aside_.string();
    // The note goes first: a process killed before the swap leaves a note of a move that didn't
    // happen, which the former data's identity can reveal, instead of a swap nobody recorded.
    if (journal) journal->beforeExchange(index, std::move(planned), former);
    platform::FileOperations::swap(aside_, itemThrough_);
}

bool Exchange::wentAside(const std::optional<platform::ItemIdentity>& former) const {
    const auto now = platform::itemIdentity(aside_);
    // An identity missing on either side counts as no, so true means the match was really seen.
    return former && now && now->isSameObject(*former);
}

// Swapping the same two paths again undoes the exchange. On success this returns normally and
// doesn't throw the given error, so reporting that one is left to the caller.
void Exchange::swapBack(const std::exception& error) {
    try {
        platform::FileOperations::swap(aside_, itemThrough_);
    } catch (const std::exception&) {
        // Set before the throw, so the destructor leaves the folder that holds the former data.
        keep_ = true;
        throw Error(std::string(error.what()) + " Putting it back failed too, so its former data is kept at " +
                    aside_.string() + ".");
    }
}

LogEntry logLine(const MoveOutcome& outcome, const std::string& movedMessage) {
    LogEntry line;
    line.date = IsoDate::now();
    line.runID = outcome.runID;
    // A status other than moved or failed is logged as skipped.
    line.kind = outcome.status == MoveOutcome::Status::moved    ? LogEntry::Kind::moved
                : outcome.status == MoveOutcome::Status::failed ? LogEntry::Kind::failed
                                                                : LogEntry::Kind::skipped;
    line.title = outcome.title;
    line.originalPath = outcome.originalPath;
    line.trashedPath = outcome.trashedPath;
    if (outcome.status == MoveOutcome::Status::moved) {
        line.bytes = outcome.bytes;
        line.message = movedMessage;
    } else {
        line.message = outcome.reason;
    }
    return line;
}

// The provisional receipt exists only when there is a log. Without it the recording methods do
// nothing, while moveToTrash still moves the data.
Journal::Journal(const std::optional<ActionLog>& log, const RunReceipt& header) : log_(log) {
    if (log) journal_.emplace(*log, header);
}

void Journal::beforeExchange(std::size_t index, MoveOutcome planned,
                             const std::optional<platform::ItemIdentity>& former) {
    if (!journal_) return;
    journal_->intend(exchangeStep(index), planned, former, IsoDate::now());
}

fs::path Journal::moveToTrash(Trashing& trash, std::size_t index, const MoveOutcome& planned, const fs::path& former,
                              const std::optional<platform::ItemIdentity>& identity) {
    // Borrows a pointer into journal_, needed only for the duration of this call.
    Notes notes(journal_ ? &*journal_ : nullptr, trashStep(index), planned, identity);
    return trash.moveToTrashNoting(former, notes);
}

void Journal::workFolder(std::size_t index, const fs::path& folder,
                         const std::optional<platform::ItemIdentity>& identity) {
    // Filed under the same step as the exchange, while the outcome in record goes under the Trash
    // step: for item 1 these are 2 and 3.
    if (journal_) journal_->workFolder(exchangeStep(index), folder, identity, IsoDate::now());
}

void Journal::record(std::size_t index, const MoveOutcome& outcome) {
    if (journal_) journal_->record(trashStep(index), outcome, IsoDate::now());
}

void Journal::finishOne(RunReceipt& receipt, const MoveOutcome& outcome) {
    // The index is fixed at 0, so a run of several items has to call record and finish itself.
    record(0, outcome);
    receipt.outcomes.push_back(outcome);
    receipt.finishedAt = IsoDate::now();
    finish(receipt);
}

void Journal::finish(const RunReceipt& receipt) {
    if (journal_) {
        journal_->finish(receipt);
        return;
    }
    if (!log_) return;
    try {
        log_->save(receipt);
    } catch (...) {
    }
}

}  // namespace tesset::InPlaceWork
