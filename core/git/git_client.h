#pragma once
#include "core/foundation/command_running.h"
#include "core/foundation/iso_date.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tesset {

// One entry of git's worktree list.
struct Worktree {
    std::filesystem::path path;
    std::optional<std::string> head;
    std::optional<std::string> branch;  // without "refs/heads/"
    bool isDetached = false;
    bool isBare = false;
    bool isPrunable = false;

    bool operator==(const Worktree&) const = default;
};

// One commit as the log line gives it.
struct CommitSummary {
    std::string sha;
    std::string date;  // YYYY-MM-DD, committer date
    std::string refs;  // possibly empty
    std::string subject;

    bool operator==(const CommitSummary&) const = default;
};

// A local branch's commits that are on no remote-tracking branch.
struct BranchCommits {
    std::string branch;
    int total = 0;
    std::vector<CommitSummary> commits;  // newest first

    const std::string& id() const { return branch; }
    bool operator==(const BranchCommits&) const = default;
};

// What git says about a path below a repository.
struct IgnoreStatus {
    enum class Kind { containsTrackedFiles, failed, ignored, notIgnored };
    Kind kind = Kind::notIgnored;
    int trackedCount = 0;  // containsTrackedFiles only
    std::string sentence;  // failed only

    static IgnoreStatus containsTrackedFiles(int count) { return {Kind::containsTrackedFiles, count, {}}; }
    static IgnoreStatus failed(std::string sentence) { return {Kind::failed, 0, std::move(sentence)}; }
    static IgnoreStatus ignored() { return {Kind::ignored, 0, {}}; }
    static IgnoreStatus notIgnored() { return {Kind::notIgnored, 0, {}}; }

    bool operator==(const IgnoreStatus&) const = default;
};

void to_json(nlohmann::json& j, const Worktree& w);
void from_json(const nlohmann::json& j, Worktree& w);
void to_json(nlohmann::json& j, const CommitSummary& c);
void from_json(const nlohmann::json& j, CommitSummary& c);
void to_json(nlohmann::json& j, const BranchCommits& b);
void from_json(const nlohmann::json& j, BranchCommits& b);

// Pure readers of git's machine-readable output; they never throw.
namespace GitOutput {
// Splits at 0 bytes, dropping empty pieces.
std::vector<std::string> nulSeparated(std::string_view bytes);
// Splits at line feeds, dropping empty lines.
std::vector<std::string> lines(std::string_view text);
// "worktree list --porcelain", its fields ending in `separator` ('\0' with -z, where a path may hold a line feed).
std::vector<Worktree> worktrees(std::string_view porcelain, char separator = '\n');
std::vector<CommitSummary> commits(std::string_view text);
// A trimmed decimal integer with an optional sign; absent for anything else.
std::optional<int> count(std::string_view text);
// Paths of a "status --porcelain -z" output, a rename or copy counted once.
int statusEntryCount(std::string_view bytes);
// Seconds since 1970 as %ct prints them.
std::optional<Date> commitTime(std::string_view text);
// The "-c" options that switch off every filter driver and allow no transport that the output of
// "config --list --show-origin -z" names; absent when a name can't be passed as an option.
std::optional<std::vector<std::string>> neutralisingOptions(std::string_view configList);
// The remotes "remote" lists: each name that a "remote.<name>.<key>" of the output of
// "config --list --show-origin -z" has, once, sorted as git sorts them.
std::vector<std::string> remoteNames(std::string_view configList);
// The values `key` (in git's lower-case form, such as "core.bare") has in such a listing, in order;
// none for a key written without a value.
std::vector<std::optional<std::string>> settingValues(std::string_view configList, std::string_view key);
// The last of those values read as git reads a boolean, `unset` when there is none; absent for a value
// that is no boolean.
std::optional<bool> settingBoolean(std::string_view configList, std::string_view key, bool unset);
// Larger total first, equal totals by branch name.
void sortByTotal(std::vector<BranchCommits>& branches);
}  // namespace GitOutput

// Runs git for a repository: every run is "git -C <folder> ...", never through a shell, with no
// pager, no prompt, no optional locks and the C locale. A repository's own programs never run: no
// hooks, fsmonitor, filter drivers or signature checks, and no fetch of any kind; variables that
// would select another repository are not passed on. A run whose configuration can't be read first
// is not made (its result says why), so a status never reads "clean" unchecked. Queries never throw: an absent value means
// git gave no usable answer. Cheap to copy; usable from several threads at once.
//
// A client made by `forOneScan` (and its copies) remembers for the length of one scan (or one dry
// run, which only reads): each folder's configuration is read once and read again as soon as a file
// it came from (or one git would read next to it) changes, and the whole-repository answers behind
// `lastCommitDate`, `trackedChangeSince`, `trackedCount` and `ignoreStatus` are asked once per
// repository and shared by every caller; a repository of the plain layout answers those from its own
// files (`RepoOnDisk`) without starting git at all, unless a staged file could change the answer.
class GitClient {
public:
    GitClient(std::filesystem::path executable, std::shared_ptr<const CommandRunning> runner, double timeout);
    // A client with git found by tool lookup; absent when there is no git.
    static std::optional<GitClient> find(std::shared_ptr<const CommandRunning> runner, double timeout);

    std::filesystem::path executable;
    std::shared_ptr<const CommandRunning> runner;
    double timeout = 30;

    // The variables every git run gets on top of the inherited environment (some removed).
    static const Environment& environment();
    // The options every git run starts with, after "-C <folder>".
    static const std::vector<std::string>& commonOptions();

    ProcessResult run(const std::filesystem::path& directory, const std::vector<std::string>& arguments) const;
    // The sentence for a run that gave no usable answer.
    static std::string describe(const ProcessResult& result);
    // The path of `location` below `root` (links resolved), absent when not strictly inside.
    static std::optional<std::string> relativePath(const std::filesystem::path& location,
                                                   const std::filesystem::path& root);

    // A copy that remembers answers for one scan (see above); the original is unchanged.
    GitClient forOneScan() const;

    IgnoreStatus ignoreStatus(const std::filesystem::path& location, const std::filesystem::path& root) const;
    // How many index entries lie at or below `location` (as "ls-files" lists them); absent when git gave no answer.
    std::optional<int> trackedCount(const std::filesystem::path& location, const std::filesystem::path& root) const;
    std::optional<std::vector<Worktree>> worktrees(const std::filesystem::path& repo) const;
    std::optional<std::vector<std::string>> remotes(const std::filesystem::path& repo) const;
    std::optional<int> unpushedCommitCount(const std::filesystem::path& repo) const;
    std::optional<std::vector<CommitSummary>> unpushedCommits(const std::filesystem::path& repo, int limit) const;
    std::optional<std::vector<BranchCommits>> unpushedByBranch(const std::filesystem::path& repo, int limit) const;
    // Changed, staged, untracked or conflicted paths; `leaving`, a path from the top folder, is not counted.
    std::optional<int> uncommittedCount(const std::filesystem::path& folder, std::string_view leaving = {}) const;
    // Whether the local branches are a remote's: it is fetched as a mirror (a fetch that maps
    // "refs/heads/*" onto itself, as "clone --mirror" sets up), and it is a repository on this disk
    // that holds every branch's tip on its branches or tags. A remote that can only be reached
    // over a network can't tell: false.
    std::optional<bool> mirrorsRemote(const std::filesystem::path& repo) const;
    // The commits that local branches hold.
    std::optional<int> branchCommitCount(const std::filesystem::path& repo) const;
    // The commits of HEAD and the local branches that `revision` (hexadecimal) doesn't reach; absent
    // when it names no commit here.
    std::optional<int> commitsBeyond(const std::filesystem::path& repo, const std::string& revision) const;
    std::optional<int> stashCount(const std::filesystem::path& repo) const;
    // The newest commit that HEAD or a local branch names.
    std::optional<Date> lastCommitDate(const std::filesystem::path& repo) const;
    // For a repository's top folder: the newest modification time after `since` among tracked files
    // that hold work not yet committed (changed, staged or in conflict); an inner none when there
    // is no such file. Absent when that couldn't be told. From the files of a plain repository, a
    // file whose time or size differs from its index entry counts even when only touched.
    std::optional<std::optional<Date>> trackedChangeSince(const std::filesystem::path& repo, Date since) const;
    // For a repository's top folder: the newest time after `since` of work not yet committed anywhere
    // in it: a tracked file changed (see `trackedChangeSince`) in it or in one of its linked
    // worktrees, a new file git doesn't ignore (untracked), or a checked-out submodule's own work (its
    // newest commit, reflog entry or work of this kind). An inner none when there is none; absent when
    // that couldn't be told. Starts no status that looks into a submodule or an ignored folder.
    std::optional<std::optional<Date>> uncommittedWorkSince(const std::filesystem::path& repo, Date since) const;
    // The submodules recorded in a worktree's index (gitlinks), as paths relative to it, each once;
    // absent when git gave no answer. Paths that would lead out of the worktree are left out.
    std::optional<std::vector<std::string>> submodules(const std::filesystem::path& worktree) const;
    std::optional<int> localOnlyCommitCount(const std::string& ref, const std::filesystem::path& repo) const;

private:
    struct ScanMemory;
    std::shared_ptr<ScanMemory> memory_;  // absent: nothing is remembered

    static constexpr int maximumSubmoduleDepth = 8;
    std::optional<std::optional<Date>> workSince(const std::filesystem::path& top, Date since, int depth,
                                                 bool withWorktrees) const;
    // The newest modification time after `since` among a top folder's untracked files that git doesn't ignore.
    std::optional<std::optional<Date>> untrackedSince(const std::filesystem::path& top, Date since) const;
    // A top folder's status with every untracked file git doesn't ignore, submodules left out: the one
    // run that tells both its changed tracked files and its new ones, asked once per scan.
    ProcessResult fullStatus(const std::filesystem::path& top) const;
    ProcessResult invoke(const std::vector<std::string>& arguments) const;
    // The one worktree of a repository of ours that keeps no linked ones, read from its files as
    // "worktree list" shows it; absent when git is to be asked.
    std::optional<Worktree> soleWorktree(const std::filesystem::path& repo) const;
    // The git folder of `remote` of `repo` when its address is a folder on this disk.
    std::optional<std::filesystem::path> offlineRepository(const std::filesystem::path& repo,
                                                           const std::string& remote) const;
    // Whether the repository at `remote` holds each of `commits` on its branches or tags.
    bool holdsAll(const std::filesystem::path& remote, const std::vector<std::string>& commits) const;
    // `invoke`, asked once per scan for the same command line when the client remembers.
    ProcessResult invokeShared(const std::vector<std::string>& arguments) const;
    // The whole command line `run` would start, or the failed run that stops it.
    std::variant<ProcessResult, std::vector<std::string>> commandLine(const std::filesystem::path& directory,
                                                                      const std::vector<std::string>& arguments) const;
    // `run` through `invokeShared`.
    ProcessResult runShared(const std::filesystem::path& directory, const std::vector<std::string>& arguments) const;
    // The options that switch off what the configuration seen from `directory` names, or the failed run;
    // `listing`, when given, gets the configuration as "config --list --show-origin -z" wrote it.
    std::variant<ProcessResult, std::vector<std::string>> configurationOptions(const std::filesystem::path& directory,
                                                                               std::string* listing = nullptr) const;
    // The remembered whole-repository listing and status answers for one path, when they can be used.
    std::optional<int> sharedTrackedCount(const std::string& relative, const std::filesystem::path& root) const;
    std::optional<IgnoreStatus> sharedIgnoreStatus(const std::string& relative,
                                                   const std::filesystem::path& root) const;
    // Whether `root` is a repository's top folder, and `relativePath`, from where the scan found the
    // repository to lie when the client remembers.
    bool isTopFolder(const std::filesystem::path& root) const;
    std::optional<std::string> relativeInside(const std::filesystem::path& location,
                                              const std::filesystem::path& root) const;
    // Adds the options that switch off the programs named by the configuration seen from
    // `directory` (and, with `submodules`, by each checked-out submodule's); the failed run when a
    // configuration or listing can't be read.
    std::optional<ProcessResult> addNeutralising(const std::filesystem::path& directory, bool submodules, int depth,
                                                 std::vector<std::string>& options) const;
};

}  // namespace tesset
