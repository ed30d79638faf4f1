#pragma once
#include "core/foundation/error.h"
#include "core/records/action_log.h"
#include "core/records/provisional_receipt.h"
#include "core/records/run_receipt.h"
#include "core/trash/trashing.h"
#include "platform/file_descriptor.h"
#include "platform/item_identity.h"
#include "platform/opened_item.h"

#include <cstddef>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// What the savings made in place (merged clones, compressed folders) share: the hidden work folder on
// the item's own volume, and the record that keeps the former data findable while it travels.
namespace tesset::InPlaceWork {

class Journal;

// A new hidden work folder on the item's own volume, made and then held open: everything put into it
// or taken out of it goes through its descriptor, so a link planted in its place since can lead
// nothing elsewhere. It goes with everything in it when this ends, unless `keep` was called.
class WorkFolder {
public:
    // Makes `prefix` + 8 lower-case hexadecimal characters, mode 0700, inside `preferred` when that is a
    // folder on the item's volume (it is made when missing), else beside the item in its open folder;
    // with a journal, recorded as item `index`'s work folder before it is made and once made. Throws
    // platform::FileOperationError when it can't be made.
    static WorkFolder make(const platform::OpenedItem& item, const std::filesystem::path& preferred,
                           std::string_view prefix, Journal* journal = nullptr, std::size_t index = 0);
    WorkFolder(WorkFolder&&) noexcept = default;
    WorkFolder& operator=(WorkFolder&&) = delete;
    ~WorkFolder();

    int fd() const { return folder_.get(); }
    const std::filesystem::path& path() const { return path_; }
    // A path that reaches `name` in it for a tool this process starts.
    std::string reachedByChild(const std::string& name) const;
    // Leaves it in place: it holds the only copy of an item's former data.
    void keep() { keep_ = true; }
    // Whatever happens, it is not removed while it holds this object (the item itself).
    void guard(const platform::ItemIdentity& identity) { guarded_ = identity; }

private:
    WorkFolder(platform::FileDescriptor base, platform::FileDescriptor folder, std::string name,
               std::filesystem::path path, platform::ItemIdentity identity)
        : base_(std::move(base)), folder_(std::move(folder)), name_(std::move(name)), path_(std::move(path)),
          identity_(identity) {}
    platform::FileDescriptor base_, folder_;
    std::string name_;
    std::filesystem::path path_;
    platform::ItemIdentity identity_;
    std::optional<platform::ItemIdentity> guarded_;
    bool keep_ = false;
};

// The path that reaches an open folder itself, for a tool this process starts.
std::string folderReachedByChild(int folder);

// One item's exchange with its replacement, made under the item's name in the work folder. The item
// and the replacement are held open: the exchange acts only while each is the object judged, and
// afterwards `item()` names the former data in the work folder, `replacement()` the item's place.
class Exchange {
public:
    Exchange(WorkFolder& work, platform::OpenedItem& item) : work_(work), item_(item) { work_.guard(item_.identity()); }
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    // Opens the replacement once it is made; throws platform::FileOperationError when it isn't there.
    platform::OpenedItem& replacementMade();
    platform::OpenedItem& replacement() { return *replacement_; }
    platform::OpenedItem& item() { return item_; }
    // The place the former data takes in the work folder.
    std::filesystem::path aside() const { return work_.path() / item_.name(); }
    // Records the exchange in the journal (when given), then exchanges the item and its replacement in
    // one step. Throws platform::FileOperationError.
    void swapIn(Journal* journal, std::size_t index, MoveOutcome planned);
    // Exchanges back after `error`. When that fails too, the work folder stays and the error thrown
    // is `error`'s sentence followed by where the former data is kept.
    void swapBack(const std::exception& error);

private:
    // After an exchange that failed: when the item itself was left in the work folder, the folder
    // stays, and the sentence says where the item is.
    void keepIfAside(const std::exception& error);

    WorkFolder& work_;
    platform::OpenedItem& item_;
    std::optional<platform::OpenedItem> replacement_;
};

// After a saving was stopped between its exchange and the move of the former data to the Trash: the
// former data (`former`, recorded in `planned.trashedPath` inside the recorded work folder) goes on
// to the Trash as a run of its own, recorded like the saving, when it holds what the item held (by
// content); when it doesn't and the item's place still holds what the saving put there, the two are
// exchanged back. False when neither could be done: it then stays where it is recorded.
bool finishInterrupted(const ActionLog& log, Trashing& trash, const MoveOutcome& planned,
                       const platform::ItemIdentity& former, const std::filesystem::path& workFolder,
                       const platform::ItemIdentity& workFolderMade, const std::optional<std::string>& note) noexcept;

// finishInterrupted with `trash`, for ProvisionalReceipt::recoverEnded; nothing without a Trash.
ProvisionalReceipt::InPlaceFinish finishing(Trashing* trash);

// The log line of a saving's outcome, made now: `movedMessage` and the bytes for a moved outcome,
// the reason otherwise.
LogEntry logLine(const MoveOutcome& outcome, const std::string& movedMessage);

// The run's journal (when there is a log): before an item's exchange, the place its former data
// takes in the work folder is recorded as a move; before the former data goes on to the Trash, its
// place there. Whatever moment the process dies at, the journal's reader finds the former data at
// one of the two, by its identity, and the saving can be undone. Best effort, like every journal.
class Journal {
public:
    Journal(const std::optional<ActionLog>& log, const RunReceipt& header);

    // Right before the exchange of item `index`: `planned` names the item (originalPath) and, as its
    // trashedPath, the former data's place in the work folder; `former` is the identity of the data.
    void beforeExchange(std::size_t index, MoveOutcome planned, const std::optional<platform::ItemIdentity>& former);
    // Moves the former data, held open, to the Trash, recording the place the back-end chose before it moves.
    std::filesystem::path moveToTrash(Trashing& trash, std::size_t index, const MoveOutcome& planned,
                                      platform::OpenedItem& former);
    // Records item `index`'s work folder (see ProvisionalReceipt::workFolder).
    void workFolder(std::size_t index, const std::filesystem::path& folder,
                    const std::optional<platform::ItemIdentity>& identity);
    // How the item ended.
    void record(std::size_t index, const MoveOutcome& outcome);
    // Saves the receipt (also without a journal) and removes the journal; never throws.
    void finish(const RunReceipt& receipt);
    // For a run of one item: records how it ended, adds it to the receipt, dates the end and finishes.
    void finishOne(RunReceipt& receipt, const MoveOutcome& outcome);
    // A run that moved nothing after all: its journal goes, and no receipt is saved.
    void abandon();

private:
    std::optional<ProvisionalReceipt> journal_;
    std::optional<ActionLog> log_;
};

}  // namespace tesset::InPlaceWork
