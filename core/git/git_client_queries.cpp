// What the client asks git about a repository, answered from its files where a scan remembers them.
#include "core/git/git_client.h"

#include "core/foundation/file_system.h"
#include "core/foundation/parallel_work.h"
#include "core/foundation/paths.h"
#include "core/foundation/text.h"
#include "core/git/git_output_text.h"
#include "core/git/git_scan_memory.h"
#include "core/git/refs_on_disk.h"
#include "platform/look.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>

namespace tesset {

namespace {

using GitOutput::headsPrefix;
using GitOutput::withoutHeadsPrefix;

constexpr const char* commitFormat = "--format=%H%x1f%cs%x1f%D%x1f%s";

bool isAtOrBelow(std::string_view path, std::string_view relative) {
    return path.size() >= relative.size() && path.substr(0, relative.size()) == relative &&
           (path.size() == relative.size() || path[relative.size()] == '/');
}

}  // namespace

// A repository's top folder is where the whole-repository answers name their paths from.
bool GitClient::isTopFolder(const std::filesystem::path& root) const {
    return memory_ ? memory_->place(root).top : FileSystem::hasEntry(root / ".git");
}

std::optional<int> GitClient::sharedTrackedCount(const std::string& relative, const std::filesystem::path& root) const {
    if (!memory_ || !isTopFolder(root)) return std::nullopt;
    if (auto disk = memory_->onDisk(root))
        if (auto count = disk->trackedCount(relative)) return count;
    // The same listing the status's submodule check reads.
    ProcessResult listed = runShared(root, {"ls-files", "-z", "--stage", "--", ":(top)"});
    if (!listed.succeeded()) return std::nullopt;
    int count = 0;
    for (const std::string& entry : GitOutput::nulSeparated(listed.stdoutBytes)) {
        const size_t tab = entry.find('\t');
        if (tab == std::string::npos) continue;
        const std::string_view path = std::string_view(entry).substr(tab + 1);
        // A path inside a submodule gets git's own answer for it.
        if (Text::startsWith(entry, "160000 ") && path.size() < relative.size() && isAtOrBelow(relative, path))
            return std::nullopt;
        if (isAtOrBelow(path, relative)) ++count;
    }
    return count;
}

std::optional<IgnoreStatus> GitClient::sharedIgnoreStatus(const std::string& relative,
                                                          const std::filesystem::path& root) const {
    if (!memory_ || !isTopFolder(root)) return std::nullopt;
    if (auto disk = memory_->onDisk(root))
        if (auto status = disk->ignoreStatus(relative)) return status;
    // One status of the whole work tree answers for every path in it; submodules hold no answer.
    ProcessResult status = runShared(root, {"-c", "status.showUntrackedFiles=all", "status", "--porcelain", "-z",
                                            "--ignored=matching", "--ignore-submodules=all"});
    if (!status.succeeded()) return std::nullopt;
    const auto pieces = GitOutput::nulSeparated(status.stdoutBytes);
    for (size_t i = 0; i < pieces.size(); ++i) {
        std::string entry = Text::repairUTF8(pieces[i]);
        if (entry.size() > 1 && (entry[0] == 'R' || entry[0] == 'C' || entry[1] == 'R' || entry[1] == 'C')) {
            ++i;  // the next piece is the source path of this entry
            continue;
        }
        if (!Text::startsWith(entry, "!! ")) continue;
        std::string rest = entry.substr(3);
        if (Text::endsWith(rest, "/")) rest.pop_back();
        if (isAtOrBelow(relative, rest)) return IgnoreStatus::ignored();
    }
    return IgnoreStatus::notIgnored();
}

std::optional<int> GitClient::trackedCount(const std::filesystem::path& location,
                                           const std::filesystem::path& root) const {
    auto rel = relativeInside(location, root);
    if (!rel) return std::nullopt;
    if (auto shared = sharedTrackedCount(*rel, root)) return shared;
    ProcessResult tracked = run(root, {"ls-files", "-z", "--", ":(literal)" + *rel});
    if (!tracked.succeeded()) return std::nullopt;
    return static_cast<int>(GitOutput::nulSeparated(tracked.stdoutBytes).size());
}

IgnoreStatus GitClient::ignoreStatus(const std::filesystem::path& location, const std::filesystem::path& root) const {
    auto rel = relativeInside(location, root);
    if (!rel) return IgnoreStatus::failed("Not inside the repository.");
    // Literal pathspec: "*" or "?" in a name is a character, not a pattern.
    std::string pathspec = ":(literal)" + *rel;

    std::optional<int> tracked = sharedTrackedCount(*rel, root);
    if (!tracked) {
        ProcessResult listed = run(root, {"ls-files", "-z", "--", pathspec});
        if (!listed.succeeded()) return IgnoreStatus::failed(describe(listed));
        tracked = static_cast<int>(GitOutput::nulSeparated(listed.stdoutBytes).size());
    }
    if (*tracked > 0) return IgnoreStatus::containsTrackedFiles(*tracked);
    if (auto shared = sharedIgnoreStatus(*rel, root)) return *shared;

    // A repository may hide untracked (and with them ignored) files from status; ask for all of them.
    ProcessResult status = run(root, {"-c", "status.showUntrackedFiles=all", "status", "--porcelain", "-z",
                                      "--ignored=matching", "--", pathspec});
    if (!status.succeeded()) return IgnoreStatus::failed(describe(status));
    for (const std::string& piece : GitOutput::nulSeparated(status.stdoutBytes)) {
        std::string entry = Text::repairUTF8(piece);
        if (!Text::startsWith(entry, "!! ")) continue;
        std::string rest = entry.substr(3);
        if (Text::endsWith(rest, "/")) rest.pop_back();
        if (rest == *rel || Text::startsWith(*rel, rest + "/")) return IgnoreStatus::ignored();
    }
    return IgnoreStatus::notIgnored();
}

std::optional<Worktree> GitClient::soleWorktree(const std::filesystem::path& repo) const {
    if (!memory_ || !runner) return std::nullopt;
    const auto folders = RefsOnDisk::ownRepository(repo);
    if (!folders || folders->own != folders->common || !platform::lookAt(folders->common / "worktrees").absent())
        return std::nullopt;
    // Where the files lie and whether there are any are the configuration's to say.
    std::string listing;
    if (std::holds_alternative<ProcessResult>(configurationOptions(repo, &listing)) ||
        !GitOutput::settingValues(listing, "core.worktree").empty())
        return std::nullopt;
    // A top folder holding its ".git" folder and not said to be bare, or a bare repository's own
    // folder that says it is one.
    const bool top = RefsOnDisk::isTopFolder(repo, *folders);
    const auto bare = GitOutput::settingBoolean(listing, "core.bare", false);
    if (!bare || *bare == top || (!top && repo.filename() == ".git")) return std::nullopt;
    char* real = ::realpath(repo.c_str(), nullptr);
    if (!real) return std::nullopt;
    Worktree only;
    only.path = real;
    std::free(real);
    if (!top) {
        only.isBare = true;
        return only;
    }
    const auto head = RefsOnDisk::head(folders->own);
    if (!head) return std::nullopt;
    only.head = head->commit.empty() ? std::string(40, '0') : head->commit;
    if (head->branch)
        only.branch = withoutHeadsPrefix(*head->branch);
    else
        only.isDetached = true;
    return only;
}

std::optional<std::vector<Worktree>> GitClient::worktrees(const std::filesystem::path& repo) const {
    if (auto only = soleWorktree(repo)) return std::vector<Worktree>{std::move(*only)};
    ProcessResult result = run(repo, {"worktree", "list", "--porcelain", "-z"});
    if (!result.succeeded()) return std::nullopt;
    return GitOutput::worktrees(result.stdoutBytes, '\0');
}

std::optional<std::vector<std::string>> GitClient::remotes(const std::filesystem::path& repo) const {
    // What "remote" lists is in the configuration listing every run is checked against, once git
    // takes the folder for a repository of ours (elsewhere the listing lacks its settings).
    if (RefsOnDisk::ownRepository(repo)) {
        std::string listing;
        if (!runner || std::holds_alternative<ProcessResult>(configurationOptions(repo, &listing))) return std::nullopt;
        return GitOutput::remoteNames(listing);
    }
    ProcessResult result = run(repo, {"remote"});
    if (!result.succeeded()) return std::nullopt;
    return GitOutput::lines(result.output());
}

std::optional<int> GitClient::unpushedCommitCount(const std::filesystem::path& repo) const {
    ProcessResult result = run(repo, {"rev-list", "--count", "--branches", "--not", "--remotes"});
    if (!result.succeeded()) return std::nullopt;
    return GitOutput::count(result.output());
}

std::optional<std::vector<CommitSummary>> GitClient::unpushedCommits(const std::filesystem::path& repo,
                                                                     int limit) const {
    ProcessResult result =
        run(repo, {"log", "--branches", "--not", "--remotes", "-n", std::to_string(limit), commitFormat});
    if (!result.succeeded()) return std::nullopt;
    return GitOutput::commits(result.output());
}

std::optional<std::vector<BranchCommits>> GitClient::unpushedByBranch(const std::filesystem::path& repo,
                                                                      int limit) const {
    ProcessResult refs = run(repo, {"for-each-ref", "--format=%(refname)", "refs/heads"});
    if (!refs.succeeded()) return std::nullopt;
    std::vector<std::string> names;
    for (const std::string& ref : GitOutput::lines(refs.output()))
        if (Text::startsWith(ref, headsPrefix)) names.push_back(ref);
    // Each branch is asked about on its own, side by side; one that gets no answer spoils the list.
    std::vector<std::optional<BranchCommits>> found(names.size());
    std::atomic<bool> failed{false};
    ParallelWork::run(static_cast<int>(names.size()), 4, [&](int n) {
        const std::string& ref = names[static_cast<size_t>(n)];
        if (failed) return;
        ProcessResult counted = run(repo, {"rev-list", "--count", ref, "--not", "--remotes", "--"});
        const auto total = counted.succeeded() ? GitOutput::count(counted.output()) : std::nullopt;
        if (!total) {
            failed = true;
            return;
        }
        if (*total < 1) return;
        ProcessResult log =
            run(repo, {"log", ref, "--not", "--remotes", "-n", std::to_string(limit), commitFormat, "--"});
        if (!log.succeeded()) {
            failed = true;
            return;
        }
        found[static_cast<size_t>(n)] = BranchCommits{withoutHeadsPrefix(ref), *total, GitOutput::commits(log.output())};
    });
    if (failed) return std::nullopt;
    std::vector<BranchCommits> branches;
    for (auto& branch : found)
        if (branch) branches.push_back(std::move(*branch));
    GitOutput::sortByTotal(branches);
    return branches;
}

std::optional<int> GitClient::uncommittedCount(const std::filesystem::path& folder, std::string_view leaving) const {
    std::vector<std::string> arguments{"-c", "status.showUntrackedFiles=all", "status", "--porcelain=v1", "-z",
                                       "--untracked-files=all"};
    if (!leaving.empty()) arguments.insert(arguments.end(), {"--", ":(top,exclude,literal)" + std::string(leaving)});
    ProcessResult result = run(folder, arguments);
    if (!result.succeeded()) return std::nullopt;
    return GitOutput::statusEntryCount(result.stdoutBytes);
}

std::optional<int> GitClient::stashCount(const std::filesystem::path& repo) const {
    if (RefsOnDisk::holdsNoStash(repo)) return 0;
    // The stash's reflog, as "stash list" shows it, but readable in a bare repository too.
    ProcessResult result = run(repo, {"log", "--walk-reflogs", "--format=%H", "--ignore-missing", "refs/stash", "--"});
    if (!result.succeeded()) return std::nullopt;
    return static_cast<int>(GitOutput::lines(result.output()).size());
}

std::optional<Date> GitClient::lastCommitDate(const std::filesystem::path& repo) const {
    if (memory_ && isTopFolder(repo))
        if (auto disk = memory_->onDisk(repo))
            if (auto seconds = disk->newestTipTime()) return GitOutput::commitTime(std::to_string(*seconds));
    // Work committed today on another branch is as recent as work on the checked-out one; an
    // unborn HEAD beside other branches is no failure.
    ProcessResult result = runShared(repo, {"log", "-1", "--format=%ct", "--branches", "--ignore-missing", "HEAD", "--"});
    if (!result.succeeded()) return std::nullopt;
    return GitOutput::commitTime(result.output());
}

std::optional<std::optional<Date>> GitClient::trackedChangeSince(const std::filesystem::path& repo, Date since) const {
    // Status names its paths from the top folder.
    if (!isTopFolder(repo)) return std::nullopt;
    const int64_t after = since.time_since_epoch().count();
    auto inside = [after](std::optional<int64_t> seconds) -> std::optional<Date> {
        if (!seconds || *seconds <= after) return std::nullopt;
        return Date(std::chrono::seconds(*seconds));
    };
    if (memory_)
        if (auto disk = memory_->onDisk(repo))
            if (auto times = disk->trackedTimes()) {
                const auto& differing = times->newestDiffering;
                const auto& matching = times->newestMatching;
                // A file that matches its index entry may be staged and not committed: only status can tell,
                // and only when it is newer than every file known to differ, unless the index is the
                // committed tree itself and git trusts every such file's entry.
                if (!matching || *matching <= after || (differing && *differing >= *matching) ||
                    (!times->racy && disk->indexMatchesHead()))
                    return inside(differing);
            }
    // The status the untracked files are read from too; its untracked entries are left out here.
    ProcessResult status = fullStatus(repo);
    if (!status.succeeded()) return std::nullopt;
    const int top = ::open(repo.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (top < 0) return std::nullopt;
    std::optional<int64_t> newest;
    const auto pieces = GitOutput::nulSeparated(status.stdoutBytes);
    for (size_t i = 0; i < pieces.size(); ++i) {
        const std::string& entry = pieces[i];
        if (entry.size() > 1 && (entry[0] == 'R' || entry[0] == 'C' || entry[1] == 'R' || entry[1] == 'C'))
            ++i;  // the next piece is the source path of this entry
        if (entry.size() < 4 || entry[2] != ' ' || Text::startsWith(entry, "?? ")) continue;
        const std::string path = entry.substr(3);
        if (path.front() == '/' || Paths::hasDotComponent(path)) continue;
        // A deleted file is dated by its folder.
        if (auto time = RepoOnDisk::pathTime(top, path)) newest = std::max<int64_t>(newest.value_or(*time), *time);
    }
    ::close(top);
    return inside(newest);
}

std::optional<int> GitClient::localOnlyCommitCount(const std::string& ref, const std::filesystem::path& repo) const {
    // A ref that starts with "-" would be read as an option.
    if (ref.empty() || ref.front() == '-') return std::nullopt;
    ProcessResult result = run(repo, {"rev-list", "--count", ref, "--not", "--remotes"});
    if (!result.succeeded()) return std::nullopt;
    return GitOutput::count(result.output());
}

}  // namespace tesset
