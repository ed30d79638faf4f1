#pragma once
#include "core/records/log_entry.h"
#include "core/records/run_receipt.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tesset {

// The run records in one support directory: `receipts/<id>.json` (one receipt each, written
// atomically) and `actions.jsonl` (one log line per entry, only ever appended). Every call reads
// or writes the files anew; nothing is cached or locked. JSON is written by JsonIO::encode.
struct ActionLog {
    std::filesystem::path directory;

    explicit ActionLog(std::filesystem::path directory) : directory(std::move(directory)) {}

    // ~/Library/Application Support/Tesset of the current user.
    static std::filesystem::path defaultDirectory();

    // Writes receipts/<id>.json atomically (a receipt saved again replaces the earlier file) and
    // returns its path. Throws tesset::Error when the id can't be a file name (empty, ".", "..",
    // holding "/" or NUL), or when the folder or file can't be written.
    std::filesystem::path save(const RunReceipt& receipt) const;
    // The same without waiting for the disk (JsonIO::writeAtomically's unsynced form): readers see
    // the whole receipt or none, also after a kill; the caller makes it durable (JsonIO::syncToDisk).
    std::filesystem::path save(const RunReceipt& receipt, bool syncToDisk) const;

    // Adds the entries to actions.jsonl in order, one compact object and a line feed each, with a
    // single O_APPEND write, so concurrent writers never overwrite each other's lines. An empty list
    // makes no folder and no file. Throws tesset::Error when the folder or the log can't be written.
    void append(const std::vector<LogEntry>& entries) const;
    // The same, on disk before it returns when `syncToDisk` (a line whose record is cleared next).
    void append(const std::vector<LogEntry>& entries, bool syncToDisk) const;
    // The same for `count` entries given one at a time by `entryAt(index)`, which may hand back one
    // entry it fills anew each call: a run's lines are written without a list of copies.
    void append(std::size_t count, const std::function<const LogEntry&(std::size_t)>& entryAt, bool syncToDisk) const;

    // Every receipt that reads and decodes, newest startedAt first (equal ones in file-name order).
    // Never fails: a missing folder gives an empty list, bad files are passed over.
    std::vector<RunReceipt> receipts() const;
    // The same, with `problem` the reason when some of them couldn't be read now ("\"<file>\":
    // <reason>"): the folder couldn't be listed or a receipt's read failed. Absent when all were read.
    std::vector<RunReceipt> receipts(std::optional<std::string>& problem) const;
    // Receipts dated after `now` (saved while the clock ran ahead) are saved again as started and
    // finished at `now` at the latest, so that the runs made after them count as later. Never fails.
    void settleRunsAfter(Date now) const;

    // Every log line that decodes, in file order, the log read as a stream however large it has
    // grown. Never fails: blank, broken, unknown or overlong lines (JsonIO::maximumLineBytes) are
    // passed over, a missing log gives an empty list.
    std::vector<LogEntry> entries() const;
    // The same, counting the non-blank lines passed over.
    std::vector<LogEntry> entries(std::size_t& passedOver) const;

    bool operator==(const ActionLog&) const = default;
};

}  // namespace tesset
