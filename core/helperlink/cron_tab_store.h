#pragma once
#include "core/foundation/error.h"
#include "core/helperlink/cron_removal.h"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <sys/stat.h>

namespace tesset {

// Reads and edits the per-user crontabs as root. A line turned off is kept as a small JSON file in
// the holding folder until it is put back. Edits work on the crontab's bytes: only the line's own
// bytes are cut or added, whatever encoding the rest is in. A crontab is never written in place: a new file in its
// folder takes its owner, group and mode and replaces it by one rename. Turn-off and put-back of one
// crontab never run at the same time.
struct CronTabStore {
    std::string folder;         // the crontab folder
    std::string holdingFolder;  // where turned-off lines are kept

    // The most of a crontab that is ever read.
    static constexpr size_t readLimit = 262144;
    // The most of a held-line file that is ever read: room for the record of any line of a crontab
    // `readLimit` long (the line, its bytes and the line before it, each byte escaped in JSON).
    static constexpr size_t heldReadLimit = 16 * readLimit;

    struct Plain {
        std::string bytes;                   // at most the limit read; a longer file is cut
        std::optional<std::string> failure;  // the system's message when the read failed (bytes empty)
        bool cut = false;                    // the file is longer than `bytes`
        bool operator==(const Plain&) const = default;
    };
    // A plain file's first bytes, read without following a final link and without blocking; absent
    // when the path can't be opened or is no plain file.
    static std::optional<Plain> readPlain(const std::string& path, size_t limit = readLimit);
    // A held-line file's bytes, read whole; absent when it can't be (not there, no plain file, a
    // failed read, or longer than `heldReadLimit`).
    static std::optional<std::string> readHeld(const std::string& path);

    // A turned-off line.
    struct Held {
        std::string user;
        std::string line;  // trimmed of blanks
        // Where it stood ("place": the line before it, or null when it was the first; "placeBefore":
        // how many lines reading the same stood before that one; "unterminated": it was the last
        // line and had no line feed); a record without a place puts the line back at the end.
        CronRemoval::Place place;
        // What the line was ("bytes": its own bytes when they aren't `line`, "ending", "count": how
        // many lines of the table read as it, when more than one); a record without them ends the
        // line like the one before it and holds one.
        CronRemoval::Kept kept{line, std::nullopt, 1};
        bool operator==(const Held&) const = default;
    };

    class Problem : public Error {
    public:
        enum class Kind { failed, notAUser, notALine, noCrontab, gone, notHeld };
        static Problem failed(const std::string& text) { return Problem(Kind::failed, text); }
        static Problem of(Kind kind);
        Kind kind() const { return kind_; }
        bool operator==(const Problem& other) const {
            return kind_ == other.kind_ && std::string(what()) == other.what();
        }

    private:
        Problem(Kind kind, const std::string& sentence) : Error(sentence), kind_(kind) {}
        Kind kind_;
    };

    static constexpr const char* notText =
        "That line holds characters Mivane can't write back exactly; change it with crontab -e.";
    static constexpr const char* tooBig = "That crontab is too big to change safely; change it with crontab -e.";
    static constexpr const char* keptUnread =
        "Mivane couldn't read the kept line back whole, so it left the crontab as it is.";
    static constexpr const char* heldUnread =
        "Mivane couldn't read back every line it keeps from that crontab, so it left the crontab as it is.";

    // Moves the line out of the user's crontab into a new held-line file; its path. Throws Problem.
    std::string turnOff(const std::string& user, const std::string& line) const;
    // Adds the held line back to its crontab as it was (unless the crontab holds as many lines reading
    // as it as it did), after the line it followed when that still stands, and removes the held file.
    // Throws Problem.
    Held putBack(const std::string& held) const;
    // Replaces the crontab at `path` with `text`, keeping the mode, owner and group of `info`.
    // Throws Problem.
    void replace(const std::string& path, const std::string& text, const struct stat& info) const;
};

void to_json(nlohmann::json& json, const CronTabStore::Held& held);
void from_json(const nlohmann::json& json, CronTabStore::Held& held);

}  // namespace tesset
