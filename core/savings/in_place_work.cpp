#include "core/savings/in_place_work.h"

#include "core/foundation/error.h"
#include "core/foundation/iso_date.h"
#include "core/foundation/uuid.h"
#include "platform/file_descriptor.h"
#include "platform/file_operations.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

namespace tesset::InPlaceWork {

namespace fs = std::filesystem;

namespace {

// Makes the missing folders of `folder` with mode 0700, as far as it can.
void makeFolders(const fs::path& folder) {
    fs::path at;
    for (const auto& part : folder) {
        at /= part;
        if (part == "/" || part.empty()) continue;
        ::mkdir(at.c_str(), 0700);
    }
}

// Each item index takes two steps of the journal: the exchange, then the move to the Trash.
std::size_t exchangeStep(std::size_t index) { return index * 2; }
std::size_t trashStep(std::size_t index) { return index * 2 + 1; }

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
    ProvisionalReceipt* journal_;
    std::size_t step_;
    MoveOutcome planned_;
    std::optional<platform::ItemIdentity> identity_;
};

}  // namespace

WorkFolder WorkFolder::make(const platform::OpenedItem& item, const fs::path& preferred, std::string_view prefix,
                            Journal* journal, std::size_t index) {
    makeFolders(preferred);
    // The preferred folder is the program's own; a link in its place is not followed: the work goes
    // beside the item then, in its open folder.
    platform::FileDescriptor base(
        platform::openRetrying(AT_FDCWD, preferred.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
    struct stat parentStatus {}, baseStatus {};
    fs::path basePath = preferred;
    if (!base.ok() || ::fstat(item.folder(), &parentStatus) != 0 || ::fstat(base.get(), &baseStatus) != 0 ||
        parentStatus.st_dev != baseStatus.st_dev) {
        base = platform::FileDescriptor(::fcntl(item.folder(), F_DUPFD_CLOEXEC, 0));
        basePath = item.shownAs().parent_path();
    }
    std::string name(prefix);
    for (char c : Uuid::random().substr(0, 8)) name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const fs::path path = basePath / name;
    auto fail = [&](int code) {
        throw platform::FileOperationError(
            "Couldn't make the work folder " + path.string() + ": " + std::strerror(code) + ".", code);
    };
    if (!base.ok()) fail(errno);
    // Recorded before it exists and again before anything goes into it, so that a process killed
    // at any moment leaves nothing that recovery can't find.
    if (journal) journal->workFolder(index, path, std::nullopt);
    if (::mkdirat(base.get(), name.c_str(), 0700) != 0) fail(errno);
    platform::FileDescriptor folder(
        platform::openRetrying(base.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
    if (!folder.ok() || ::fchmod(folder.get(), 0700) != 0) fail(errno);
    struct stat st {};
    ::fstat(folder.get(), &st);
    const auto identity = platform::itemIdentityAt(base.get(), name);
    if (!identity || identity->inode != st.st_ino || identity->device != static_cast<uint64_t>(st.st_dev)) fail(ESTALE);
    if (journal) journal->workFolder(index, path, identity);
    return WorkFolder(std::move(base), std::move(folder), std::move(name), path, *identity);
}

WorkFolder::~WorkFolder() {
    if (keep_ || !base_.ok()) return;
    if (guarded_) {
        // The guarded item, or a folder whose entries couldn't all be seen, stays where the run's
        // journal has it.
        std::vector<std::string> names;
        if (!platform::entryNames(fd(), names)) return;
        for (const auto& name : names) {
            std::optional<platform::ItemIdentity> there;
            const platform::PlaceLook look = platform::lookInFolder(fd(), name, &there);
            if (look == platform::PlaceLook::unknown || (there && there->isSameObject(*guarded_))) return;
        }
    }
    // Only the folder made here, with everything in it, removed under its own recorded name: a process
    // killed part-way leaves it where the run's journal has it, and the next recovery finishes it.
    // A failure is ignored.
    try {
        platform::OpenedItem::at(base_.get(), name_, path_, identity_).removeTree(name_);
    } catch (...) {
        // It stays recorded in the run's journal; the next recovery removes it.
    }
}

std::string WorkFolder::reachedByChild(const std::string& name) const { return folderReachedByChild(fd()) + "/" + name; }

std::string folderReachedByChild(int folder) {
    return "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(folder);
}

platform::OpenedItem& Exchange::replacementMade() {
    replacement_.emplace(platform::OpenedItem::at(work_.fd(), item_.name(), aside()));
    return *replacement_;
}

void Exchange::swapIn(Journal* journal, std::size_t index, MoveOutcome planned) {
    planned.trashedPath = aside().string();
    if (journal) journal->beforeExchange(index, std::move(planned), item_.identity());
    try {
        item_.exchange(*replacement_);
    } catch (const std::exception& error) {
        keepIfAside(error);
        throw;
    }
}

void Exchange::keepIfAside(const std::exception& error) {
    const platform::PlaceLook atItsPlace = item_.still();
    if (atItsPlace == platform::PlaceLook::there) return;
    std::optional<platform::ItemIdentity> there;
    const platform::PlaceLook inWork = platform::lookInFolder(work_.fd(), item_.name(), &there);
    if (inWork == platform::PlaceLook::there && there->isSameObject(item_.identity())) {
        work_.keep();
        throw Error(std::string(error.what()) + " The item itself is kept at " + aside().string() + ".");
    }
    // Where a look failed the item may be either place: both stay as they are.
    if (atItsPlace == platform::PlaceLook::unknown || inWork == platform::PlaceLook::unknown) {
        work_.keep();
        throw Error(std::string(error.what()) + " Mivane couldn't look where the item is now, so " +
                    aside().parent_path().string() + " is kept as it is.");
    }
}

void Exchange::swapBack(const std::exception& error) {
    try {
        item_.exchange(*replacement_);
    } catch (const std::exception&) {
        keepIfAside(error);
        work_.keep();
        throw Error(std::string(error.what()) + " Putting it back failed too, so its former data is kept at " +
                    aside().string() + ".");
    }
}

LogEntry logLine(const MoveOutcome& outcome, const std::string& movedMessage) {
    LogEntry line;
    line.date = IsoDate::now();
    line.runID = outcome.runID;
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

Journal::Journal(const std::optional<ActionLog>& log, const RunReceipt& header) : log_(log) {
    if (log) journal_.emplace(*log, header);
}

void Journal::beforeExchange(std::size_t index, MoveOutcome planned,
                             const std::optional<platform::ItemIdentity>& former) {
    if (!journal_) return;
    journal_->intend(exchangeStep(index), planned, former, IsoDate::now());
}

fs::path Journal::moveToTrash(Trashing& trash, std::size_t index, const MoveOutcome& planned,
                              platform::OpenedItem& former) {
    Notes notes(journal_ ? &*journal_ : nullptr, trashStep(index), planned, former.identity());
    return trash.moveToTrashFrom(former, notes);
}

void Journal::workFolder(std::size_t index, const fs::path& folder,
                         const std::optional<platform::ItemIdentity>& identity) {
    if (journal_) journal_->workFolder(exchangeStep(index), folder, identity, IsoDate::now());
}

void Journal::record(std::size_t index, const MoveOutcome& outcome) {
    if (journal_) journal_->record(trashStep(index), outcome, IsoDate::now());
}

void Journal::finishOne(RunReceipt& receipt, const MoveOutcome& outcome) {
    record(0, outcome);
    receipt.outcomes.push_back(outcome);
    receipt.finishedAt = IsoDate::now();
    finish(receipt);
}

void Journal::abandon() {
    if (journal_) journal_->close();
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
        // No journal and no caller to tell: the former data lies in the Trash all the same.
    }
}

}  // namespace tesset::InPlaceWork
