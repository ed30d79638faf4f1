#pragma once
#include "core/foundation/error.h"
#include "core/foundation/file_facts.h"
#include "core/records/action_log.h"
#include "core/records/run_naming.h"
#include "core/records/run_receipt.h"
#include "core/trash/trashing.h"
#include "platform/opened_item.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tesset {

namespace InPlaceWork {
class Journal;
}

// Wins back the space of duplicate files without taking a file away: the copy of each pair is
// replaced in place by a clone of the keeper that carries the copy's own name and details, and the
// copy's former data goes to the Trash, from where `unmerge` swaps it back. Every merge is a run with
// a receipt and log lines. The keeper is only ever read. A plain value; takes no lock.
struct CloneMerger {
    // A file's content hash (lower-case hexadecimal SHA-256), or absent when it can't be read.
    using Hasher = std::function<std::optional<std::string>(const std::filesystem::path&)>;
    // Makes a new file at `to` sharing the data of `from`: 0, or the errno it failed with.
    using Cloner = std::function<int(const std::filesystem::path& from, const std::filesystem::path& to)>;

    static constexpr std::string_view rulePrefix = RunNaming::clonePrefix;

    struct Pair {
        FileFacts copy;  // as found: url, size, inode and modified are compared
        std::filesystem::path keeper;
        std::string contentHash;
        bool operator==(const Pair&) const = default;
    };

    class MergeError : public Error {
    public:
        enum class Kind { system, contentsDiffer, changedDuringMerge };
        static MergeError system(std::string step, int32_t code);
        static MergeError contentsDiffer();
        static MergeError changedDuringMerge();
        Kind kind() const { return kind_; }
        const std::string& step() const { return step_; }
        int32_t code() const { return code_; }
        bool operator==(const MergeError& other) const {
            return kind_ == other.kind_ && step_ == other.step_ && code_ == other.code_;
        }

    private:
        MergeError(Kind kind, std::string step, int32_t code, const std::string& sentence)
            : Error(sentence), kind_(kind), step_(std::move(step)), code_(code) {}
        Kind kind_;
        std::string step_;
        int32_t code_ = 0;
    };

    class UnmergeError : public Error {
    public:
        enum class Kind { mergedCopyGone, mergedCopyChanged };
        explicit UnmergeError(Kind kind);
        Kind kind() const { return kind_; }
        bool operator==(const UnmergeError& other) const { return kind_ == other.kind_; }

    private:
        Kind kind_;
    };

    std::optional<ActionLog> log;  // absent: nothing is written
    std::shared_ptr<Trashing> trash;
    std::filesystem::path workFolder;
    Hasher hasher;
    Cloner cloner;  // the file system's clone; tests give one that copies

    CloneMerger(std::optional<ActionLog> log, std::shared_ptr<Trashing> trash, std::filesystem::path workFolder,
                Hasher hasher, Cloner cloner = defaultCloner());

    static Cloner defaultCloner();
    // SHA-256 of the file's contents.
    static Hasher defaultHasher();

    // Why the pair can't be merged now, or absent. Changes nothing.
    std::optional<std::string> problem(const Pair& pair) const;
    // Merges the pairs in order; never fails: each pair's trouble becomes its outcome. Saves the
    // receipt and appends one log line per pair when there is a log.
    RunReceipt merge(const std::vector<Pair>& pairs, const std::optional<std::string>& note) const;
    // Merges one pair; returns where the copy's former data went. Throws MergeError, or the file
    // system's or the back-end's error, after which both files are as they were.
    std::filesystem::path mergeOne(const Pair& pair) const;
    // Carries the copy's details (permissions, owner where allowed, dates, extended attributes,
    // flags) onto the clone, whose own attributes go first. Throws MergeError.
    static void copyDetails(const std::filesystem::path& copy, const std::filesystem::path& clone);
    // Swaps a merge's former data back into place; returns the copy's path. Throws MoveError,
    // UnmergeError or MergeError, and then changes nothing. Both are reached from the root without
    // following a link.
    static std::filesystem::path unmerge(const MoveOutcome& outcome, const Hasher& hasher = defaultHasher());
    // The same for the former data opened where it lies (checked to be what was recorded there), the
    // merged file reached through `copyParent`, its folder held open.
    static std::filesystem::path unmerge(const MoveOutcome& outcome, platform::OpenedItem& former, int copyParent,
                                         const Hasher& hasher = defaultHasher());

private:
    std::filesystem::path mergeOne(const Pair& pair, InPlaceWork::Journal* journal, std::size_t index,
                                   const MoveOutcome& planned) const;
    static MoveOutcome outcomeFor(const Pair& pair, const std::string& runID);
};

}  // namespace tesset
