#pragma once
#include "core/foundation/error.h"
#include "core/moving/action_log.h"
#include "core/moving/provisional_receipt.h"
#include "core/moving/run_receipt.h"
#include "core/moving/trashing.h"
#include "platform/file_descriptor.h"
#include "platform/item_identity.h"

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

// Makes a new hidden folder `prefix` + 8 lower-case hexadecimal characters, mode 0700, inside
// `preferred` when that is a folder on the item's volume (it is made when missing), else beside the
// item; with a journal, recorded as item `index`'s work folder before it is made and once made.
// Throws platform::FileOperationError when it can't be made.
std::filesystem::path makeFolder(const std::filesystem::path& item, const std::filesystem::path& preferred,
                                 std::string_view prefix, Journal* journal = nullptr, std::size_t index = 0);
// Removes the work folder with everything in it; a failure is ignored.
void removeFolder(const std::filesystem::path& folder) noexcept;

// One item's exchange with its replacement, made at `aside` in a work folder. The work folder goes
// when this ends, unless a failed exchange back left the item's only copy of its former data in it.
class Exchange {
public:
    Exchange(std::filesystem::path workFolder, std::filesystem::path item, std::filesystem::path aside);
    ~Exchange();
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    const std::filesystem::path& aside() const { return aside_; }
    // The item reached through its folder as opened when the exchange was set up.
    const std::filesystem::path& reached() const { return itemThrough_; }
    // Records the exchange in the journal (when given), then exchanges the item and its replacement in
    // one step: the former data is at `aside` afterwards. Throws platform::FileOperationError.
    void swapIn(Journal* journal, std::size_t index, MoveOutcome planned,
                const std::optional<platform::ItemIdentity>& former);
    // Whether the object now aside is `former`, the one that was checked before the exchange.
    bool wentAside(const std::optional<platform::ItemIdentity>& former) const;
    // Exchanges back after `error`. When that fails too, the work folder stays and the error thrown
    // is `error`'s sentence followed by where the former data is kept.
    void swapBack(const std::exception& error);

private:
    std::filesystem::path folder_, item_, aside_;
    // The item's folder, opened once: both exchanges act through it, so a link planted on the item's
    // path in between can't lead either elsewhere.
    platform::FileDescriptor itemFolder_;
    std::filesystem::path itemThrough_;
    bool keep_ = false;
};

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
    // Moves the former data to the Trash, recording the place the back-end chose before it moves.
    std::filesystem::path moveToTrash(Trashing& trash, std::size_t index, const MoveOutcome& planned,
                                      const std::filesystem::path& former,
                                      const std::optional<platform::ItemIdentity>& identity);
    // Records item `index`'s work folder (see ProvisionalReceipt::workFolder).
    void workFolder(std::size_t index, const std::filesystem::path& folder,
                    const std::optional<platform::ItemIdentity>& identity);
    // How the item ended.
    void record(std::size_t index, const MoveOutcome& outcome);
    // Saves the receipt (also without a journal) and removes the journal; never throws.
    void finish(const RunReceipt& receipt);
    // For a run of one item: records how it ended, adds it to the receipt, dates the end and finishes.
    void finishOne(RunReceipt& receipt, const MoveOutcome& outcome);

private:
    std::optional<ProvisionalReceipt> journal_;
    std::optional<ActionLog> log_;
};

}  // namespace tesset::InPlaceWork
