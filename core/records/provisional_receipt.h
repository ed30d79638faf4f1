#pragma once
#include "core/records/action_log.h"
#include "core/records/run_receipt.h"
#include "platform/file_operations.h"
#include "platform/item_identity.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tesset {

// Keeps what a running move does findable, whatever moment the process dies at.
//
// A run writes receipts/<id>.journal, one JSON line per step, each added with a single write before
// the step can be seen on disk: the run's header; per item, before it moves, the intent (the outcome
// it would have, with the destination the back-end chose as trashedPath, the item's identity, and
// the token naming the move's temporaries); before a copy across file systems takes its name, the
// copy's identity; after the move, the outcome. A put-back writes the same kind of journal for the
// item it moves back. The writer holds a lock on its journal while it lives, so anyone can tell a
// journal whose writer has ended. The final receipt replaces the run's journal.
//
// Reading a run's journal that has no final receipt gives a receipt; an intent without an outcome
// is decided by looking at both places: the item still at its original place (same identity) did
// not move; the item, or its landed copy, at the destination did. Recovering an ended journal also
// removes the temporaries of its moves, the complete copy a move made before it was killed while
// the original stayed, and the run's work folders, and saves the receipt.
//
// Nothing moves before its record is whole: a journal line that can't be written whole (a full
// disk, a folder that can't be written) throws the sentence that keeps the item where it is. What
// a failed write cut short is taken off again, so it never runs into the next line.
//
// The final receipt is saved without waiting for the disk; flushing it and then removing the journal
// happen on a thread of their own, off the run's time. Until the receipt is on disk the journal stays
// (still locked), so a kill or power cut in between leaves the run recorded; readers take the receipt
// and pass over a journal beside it. The process waits for this work before it exits normally.
class ProvisionalReceipt {
public:
    // A run's journal. `header` gives id, startedAt, freeBefore, kind and note; its outcomes are ignored.
    ProvisionalReceipt(ActionLog log, RunReceipt header);
    // A put-back's journal for one outcome; nothing is written until `intend`.
    static ProvisionalReceipt putBack(ActionLog log);
    ~ProvisionalReceipt();
    ProvisionalReceipt(ProvisionalReceipt&&) noexcept;
    ProvisionalReceipt(const ProvisionalReceipt&) = delete;
    ProvisionalReceipt& operator=(const ProvisionalReceipt&) = delete;
    ProvisionalReceipt& operator=(ProvisionalReceipt&&) = delete;

    // Records that item `index` is about to move as `planned` says (its trashedPath the destination;
    // for a put-back, from trashedPath to originalPath) and returns the steps the move must take.
    // Throws tesset::Error when the journal's header or this line can't be written whole; the item
    // must then stay. The steps' beforeLanding throws the same way, which keeps the original.
    platform::FileOperations::MoveSteps intend(std::size_t index, const MoveOutcome& planned,
                                              const std::optional<platform::ItemIdentity>& identity, Date now);
    // Records how the item's move ended. Best effort: the intent already tells where the item is. A
    // move that didn't happen but left a temporary, or a landed copy, that couldn't be removed keeps
    // the journal after `finish` or `close`, so the next recovery removes it.
    void record(std::size_t index, const MoveOutcome& outcome, Date now);
    // Records the work folder of item `index` before anything is written into it: its path before it
    // is made, its identity once made. Recovering the ended journal removes it, unless the item's
    // former data lies in it. Throws tesset::Error as `intend` does: nothing may go into it then.
    void workFolder(std::size_t index, const std::filesystem::path& folder,
                    const std::optional<platform::ItemIdentity>& identity, Date now);

    // Saves the final receipt, then, once the receipt is on disk (see above), removes the journal.
    // When the receipt can't be saved or flushed the journal stays as the run's record. Never throws;
    // returns the sentence saying so when the receipt couldn't be saved.
    std::optional<std::string> finish(const RunReceipt& receipt);
    // Waits until every receipt this process finished is on disk and its journal handled.
    static void awaitDurable();
    // A put-back that ended (either way): removes its journal.
    void close();

    // The receipts of the runs whose journals lie in `receiptsFolder` and whose ids are not in
    // `finished` (those have their final receipt). Never fails; unreadable journals are passed over.
    static std::vector<RunReceipt> unfinished(const std::filesystem::path& receiptsFolder,
                                              const std::set<std::string>& finished);

    // Finishes a saving made in place that was stopped before its former data reached the Trash
    // (see InPlaceWork::finishInterrupted, which `InPlaceWork::finishing` hands in): true when done.
    using InPlaceFinish = std::function<bool(const ActionLog& log, const MoveOutcome& planned,
                                             const platform::ItemIdentity& former, const std::filesystem::path& workFolder,
                                             const platform::ItemIdentity& workFolderMade,
                                             const std::optional<std::string>& note)>;

    // Settles every journal of `log` whose writer has ended: temporaries and stray copies removed,
    // a killed put-back finished, the run's receipt saved (or, when it was saved whole, flushed to
    // disk), the journal removed. With `finishInPlace`, the former data of a saving made in place
    // that was stopped before it reached the Trash goes there; its journal stays while that can't
    // be done. Never throws.
    static void recoverEnded(const ActionLog& log, const InPlaceFinish& finishInPlace = {});
    // Whether run `runID`'s journal records `folder` as a work folder it made, and that folder is
    // still the one made: only then may a receipt point into it.
    static bool recordsWorkFolder(const ActionLog& log, const std::string& runID, const std::filesystem::path& folder);

private:
    ProvisionalReceipt() = default;
    bool open(const std::string& header, const std::string& name);
    bool write(const std::string& line);
    [[noreturn]] void failWriting() const;
    bool leftoverLies() const;
    template <typename AppendValue>
    bool writeLine(std::size_t index, Date now, std::string_view key, AppendValue appendValue);

    ActionLog log_{std::filesystem::path()};
    std::string id_;
    int fd_ = -1;
    std::size_t used_ = 0;  // bytes of the journal written, whole lines only
    bool putBack_ = false;
    bool cut_ = false;  // a failed write left part of a line after used_ that couldn't be taken off
    int error_ = 0;     // why the last line couldn't be written
    // The last move announced, and what failed moves left that couldn't be removed: a temporary,
    // or a copy that landed (by its identity).
    struct Intent {
        std::size_t index = 0;
        std::string from, to, token;
        std::optional<platform::ItemIdentity> landed;
    };
    struct Leftover {
        std::filesystem::path path;
        std::optional<platform::ItemIdentity> identity;
    };
    std::optional<Intent> lastIntent_;
    std::vector<Leftover> leftovers_;
    std::filesystem::path file_;
    std::string headerLine_;
    std::string name_;
    std::string line_;  // the line being written, kept for its capacity
    Date dated_{};
    std::string datedText_;
};

}  // namespace tesset
