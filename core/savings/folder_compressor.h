#pragma once
#include "core/foundation/error.h"
#include "core/foundation/no_network.h"
#include "core/foundation/protection_policy.h"
#include "core/git/git_client.h"
#include "core/records/action_log.h"
#include "core/records/run_naming.h"
#include "core/records/run_receipt.h"
#include "core/trash/trashing.h"
#include "platform/opened_item.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tesset {

namespace InPlaceWork {
class Journal;
}

// Wins space back by rewriting a folder with the file system's compression, in place: the compressed
// copy is made in a hidden work folder on the same volume, proved identical entry by entry, exchanged
// with the folder in one step, and the uncompressed original goes to the Trash, from where
// `uncompress` swaps it back. The estimate compresses the start of a few files with zlib, at a level
// comparable to the LZFSE of the Mac's file-system compression, which Debian does not ship; only its
// ratio is used. A plain value; keeps nothing between calls and takes no lock.
struct FolderCompressor {
    static constexpr std::string_view rulePrefix = RunNaming::compressPrefix;
    // Lower-case file-name extensions whose contents are already compressed.
    static const std::set<std::string>& incompressible();

    struct Estimate {
        int64_t bytes = 0;   // logical size of the folder's regular files
        int64_t saving = 0;  // what compressing is expected to win back
        bool operator==(const Estimate&) const = default;
    };

    class CompressError : public Error {
    public:
        enum class Kind { notAllowed, notEnoughSpace, copyFailed, different, repositoryChanged, system };
        static CompressError notAllowed(std::string sentence);
        static CompressError notEnoughSpace(int64_t bytes);
        static CompressError copyFailed(std::string what);
        static CompressError different(std::string relativePath);
        static CompressError repositoryChanged(std::string difference);
        static CompressError system(std::string step, int32_t code);
        Kind kind() const { return kind_; }
        const std::string& text() const { return text_; }  // the payload text (the step for `system`)
        int64_t number() const { return number_; }        // bytes needed, or the errno
        bool operator==(const CompressError& other) const {
            return kind_ == other.kind_ && text_ == other.text_ && number_ == other.number_;
        }

    private:
        CompressError(Kind kind, std::string text, int64_t number, const std::string& sentence)
            : Error(sentence), kind_(kind), text_(std::move(text)), number_(number) {}
        Kind kind_;
        std::string text_;
        int64_t number_ = 0;
    };

    class UncompressError : public Error {
    public:
        enum class Kind { folderGone, folderChanged };
        explicit UncompressError(Kind kind);
        Kind kind() const { return kind_; }
        bool operator==(const UncompressError& other) const { return kind_ == other.kind_; }

    private:
        Kind kind_;
    };

    // What one compression did.
    struct Compressed {
        std::filesystem::path original;  // where the uncompressed original went
        int64_t saved = 0;               // allocated bytes, never below 0
        std::string signature;           // of the compressed copy
        std::string originalDigest;      // the original's content digest (platform::contentDigest)
        std::vector<RepoCheck> repoChecks;
    };

    ProtectionPolicy policy;
    std::optional<ActionLog> log;  // absent: nothing is written
    std::shared_ptr<Trashing> trash;
    std::optional<GitClient> git;  // absent: no repository checks
    std::filesystem::path workFolder;
    std::filesystem::path ditto;  // the compressing copier: "--hfsCompression", folder, copy
    // The no-network wrapper the copier runs in, unless the process is locked down already.
    std::filesystem::path noNetwork = NoNetwork::sandboxExec();

    FolderCompressor(ProtectionPolicy policy, std::optional<ActionLog> log, std::shared_ptr<Trashing> trash,
                     std::optional<GitClient> git, std::filesystem::path workFolder, std::filesystem::path ditto);

    // The expected compressed size of the file as a fraction of its size, in (0, 1]; 1: nothing to win.
    static double ratio(const std::filesystem::path& file);
    // Measured on about `samples` files; absent when the folder can't be listed.
    static std::optional<Estimate> estimate(const std::filesystem::path& folder, int samples);
    // Why this folder must not be compressed, or absent.
    std::optional<std::string> problem(const std::filesystem::path& folder) const;

    // Compresses the folder; never fails: the receipt's one outcome tells what happened. Saves the
    // receipt and appends one log line when there is a log.
    RunReceipt compress(const std::filesystem::path& folder) const;
    // Throws CompressError, BaselineError or the back-end's error; the folder is then as it was.
    Compressed compressOne(const std::filesystem::path& folder) const;
    // Swaps the original back; returns the folder's path. Throws MoveError or UncompressError (or a
    // CompressError for a failed exchange) and then changes nothing. Both are reached from the root
    // without following a link.
    static std::filesystem::path uncompress(const MoveOutcome& outcome);
    // The same for the original opened where it lies (checked to be what was recorded there), the
    // compressed folder reached through `folderParent`, its parent folder held open.
    static std::filesystem::path uncompress(const MoveOutcome& outcome, platform::OpenedItem& original,
                                            int folderParent);

    // Every item below `root` (not the root): relative path -> type, permissions, modification
    // seconds, size, and with `contents` the SHA-256 of each file (or "unreadable"), every entry's
    // owner and extended attributes; a link's target. Throws FileOperationError when attributes can't be read.
    // An entry (a folder, or "." for the root) that couldn't be read has the line `unreadableEntry`,
    // which differs from every line, its own too.
    static std::map<std::string, std::string> entries(const std::filesystem::path& root, bool contents);
    static constexpr const char* unreadableEntry = "couldn't be read";
    static bool sameEntry(const std::string& a, const std::string& b) { return a == b && a != unreadableEntry; }
    // The first relative path, in byte order, whose entry differs between the trees ("." for the
    // folders' own owner, permissions or attributes), or absent.
    static std::optional<std::string> firstDifference(const std::filesystem::path& a, const std::filesystem::path& b);
    // The SHA-256 of the entries without contents: names, types, permissions, seconds, sizes, targets.
    static std::string signature(const std::filesystem::path& folder);
    // The repositories a change of the folder could touch: the nearest one around it and every one inside.
    static std::vector<std::filesystem::path> repositories(const std::filesystem::path& touching);

private:
    Compressed compressOne(const std::filesystem::path& folder, InPlaceWork::Journal* journal,
                           const MoveOutcome& planned) const;
};

}  // namespace tesset
