#pragma once
#include "core/foundation/error.h"
#include "core/git/git_client.h"

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace tesset {

struct WorktreeSnapshot {
    std::string path;
    std::string head;                          // commit hash, or "none" before the first commit
    std::vector<std::string> status;           // status entries, sorted
    std::map<std::string, std::string> files;  // relative path -> digest text

    bool operator==(const WorktreeSnapshot&) const = default;
};

// A repository's state: refs, worktree list, and for each live worktree its HEAD, status and
// the digest of every tracked or untracked, not ignored, file.
struct RepoSnapshot {
    std::string repo;
    std::vector<std::string> refs;          // "<object> <ref>" lines, sorted
    std::vector<std::string> worktreeList;  // worktree list lines, in git's order
    std::vector<WorktreeSnapshot> worktrees;

    // Called on the later snapshot: sentences saying what changed since `before`. File messages
    // stop once the list holds `limit` messages.
    std::vector<std::string> differences(const RepoSnapshot& before, int limit) const;
    int fileCount() const;

    bool operator==(const RepoSnapshot&) const = default;
};

void to_json(nlohmann::json& j, const WorktreeSnapshot& w);
void from_json(const nlohmann::json& j, WorktreeSnapshot& w);
void to_json(nlohmann::json& j, const RepoSnapshot& s);
void from_json(const nlohmann::json& j, RepoSnapshot& s);

// A repository's state could not be recorded because git gave no usable answer.
class BaselineError : public Error {
public:
    enum class Kind { gitFailed };
    static BaselineError gitFailed(std::string sentence) { return BaselineError(std::move(sentence)); }

    Kind kind() const { return Kind::gitFailed; }
    // The git failure sentence alone.
    const std::string& gitSentence() const { return sentence_; }
    const char* errorDescription() const { return what(); }
    bool operator==(const BaselineError& other) const { return sentence_ == other.sentence_; }

private:
    explicit BaselineError(std::string sentence)
        : Error("Couldn't record the repository's state: " + sentence), sentence_(std::move(sentence)) {}
    std::string sentence_;
};

namespace RepoBaseline {
// Records a snapshot; throws BaselineError when a git run it depends on fails.
RepoSnapshot capture(const std::filesystem::path& repo, const GitClient& git);
// "missing", "link:<target>", "directory", "special", "meta:<size>:<sec>.<nsec>" for credential
// names (never opened), "unreadable", or the file's SHA-256 in lower-case hex.
std::string digest(const std::filesystem::path& url);
// The SHA-256 of what is at `url` now, read whole, or "unreadable": refuses links and anything
// that is not a regular file once opened, so a swapped-in pipe never blocks.
std::string contentDigest(const std::filesystem::path& url);
}  // namespace RepoBaseline

}  // namespace tesset
