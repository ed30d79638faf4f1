/*
 * Works out which work in a repository lies only on this machine: unpushed commits, uncommitted
 * changes, stashes and commits at detached heads. One routine puts the questions to git in two
 * parallel rounds, since the second needs answers from the first, then writes the answers into a
 * record, where a failed question becomes a problem sentence. It calls itself for checked-out
 * submodules and folds their records into the superproject's. The full report and the quicker
 * verdict both go through it and differ only in whether listings are asked for. Records also
 * convert to and from JSON, and a separate folder walk finds the repositories below a path and
 * tells whether it could look everywhere.
 */
#include "core/git/only_on_this_mac.h"

#include "core/foundation/file_system.h"
#include "core/foundation/file_url.h"
#include "core/foundation/locked_box.h"
#include "core/foundation/parallel_work.h"
#include "core/foundation/paths.h"
#include "core/foundation/text.h"
#include "core/git/repo_discovery.h"
#include "core/git/tool_copies.h"

#include <nlohmann/json.hpp>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <utility>

namespace tesset {

std::string RepoWork::id() const { return root.string(); }

std::string RepoWork::name() const { return Paths::lastComponent(root.string()); }

// A worktree whose changes couldn't be read adds 0, so counts of 3, absent and 2 give 5. The total
// alone can't tell clean from unread.
int RepoWork::uncommittedTotal() const {
    int total = 0;
    for (const WorktreeWork& w : worktrees) total += w.uncommittedCount.value_or(0);
    return total;
}

// The tool's own copy is ruled out before any count is looked at. After that a single sign is
// enough.
bool RepoWork::showsWork() const {
    if (isToolsCopy) return false;
    if (lacksRemoteForItsWork() || unpushedCount > 0 || uncommittedTotal() > 0 || stashCount > 0) return true;
    // Commits at a detached head are held per worktree, outside the repository's totals above, so
    // they need their own look.
    for (const WorktreeWork& w : worktrees)
        if (w.localOnlyCommits >= 1) return true;
    return false;
}

void to_json(nlohmann::json& j, const WorktreeWork& w) {
    j = nlohmann::json{{"path", w.path}, {"isDetached", w.isDetached}, {"localOnlyCommits", w.localOnlyCommits}};
    // Optional values are written only when present, which keeps "not known" apart from zero: a
    // clean worktree writes 0, an unread one has no key.
    if (w.branch) j["branch"] = *w.branch;
    if (w.uncommittedCount) j["uncommittedCount"] = *w.uncommittedCount;
}

void from_json(const nlohmann::json& j, WorktreeWork& w) {
    w.path = j.at("path").get<std::string>();
    // A missing key clears the field, so reading into a record that was used before leaves no old
    // branch behind. The required keys go through at(), which throws when they are missing.
    w.branch = j.contains("branch") ? std::optional(j.at("branch").get<std::string>()) : std::nullopt;
    w.isDetached = j.at("isDetached").get<bool>();
    w.uncommittedCount =
        j.contains("uncommittedCount") ? std::optional(j.at("uncommittedCount").get<int>()) : std::nullopt;
    w.localOnlyCommits = j.at("localOnlyCommits").get<int>();
}

void to_json(nlohmann::json& j, const RepoWork& r) {
    j = nlohmann::json{{"root", FileURL::string(r.root, true)},
                       {"hasRemote", r.hasRemote},
                       {"holdsBranches", r.holdsBranches},
                       {"isToolsCopy", r.isToolsCopy},
                       {"unpushedCount", r.unpushedCount},
                       {"unpushed", r.unpushed},
                       {"branches", r.branches},
                       {"worktrees", r.worktrees},
                       {"stashCount", r.stashCount},
                       {"problems", r.problems}};
    if (r.lastCommit) j["lastCommit"] = IsoDate::format(*r.lastCommit);
}

void from_json(const nlohmann::json& j, RepoWork& r) {
    auto url = FileURL::parse(j.at("root").get<std::string>());
    // Thrown as the library's own type error, so whoever catches failures of at() and get()
    // catches a bad root or date too.
    if (!url) throw nlohmann::json::type_error::create(302, "root is not a file URL", &j);
    r.root = url->path;
    r.hasRemote = j.at("hasRemote").get<bool>();
    // Records written before these were known: as careful as then.
    r.holdsBranches = j.contains("holdsBranches") ? j.at("holdsBranches").get<bool>() : true;
    r.isToolsCopy = j.contains("isToolsCopy") ? j.at("isToolsCopy").get<bool>() : false;
    r.unpushedCount = j.at("unpushedCount").get<int>();
    r.unpushed = j.at("unpushed").get<std::vector<CommitSummary>>();
    r.branches = j.at("branches").get<std::vector<BranchCommits>>();
    r.worktrees = j.at("worktrees").get<std::vector<WorktreeWork>>();
    r.stashCount = j.at("stashCount").get<int>();
    // Cleared first, so a record without the key doesn't keep a date from earlier use.
    r.lastCommit = std::nullopt;
    if (j.contains("lastCommit")) {
        auto date = IsoDate::parse(j.at("lastCommit").get<std::string>());
        if (!date) throw nlohmann::json::type_error::create(302, "lastCommit is not a date", &j);
        r.lastCommit = date;
    }
    r.problems = j.at("problems").get<std::vector<std::string>>();
}

namespace {

// Submodules inside submodules are followed this deep.
constexpr int submoduleDepth = 8;

// The errors that mean the listed folder is no longer there: gone, replaced by something that
// isn't a folder, or replaced by a link, which O_NOFOLLOW reports as ELOOP. Others, such as a
// refused permission, leave open what lies inside.
bool wentAway(int error) { return error == ENOENT || error == ENOTDIR || error == ELOOP; }

// Adds a submodule's record to its superproject's, naming its branches and problems by `where`.
void fold(RepoWork& into, const RepoWork& sub, const std::string& where) {
    // The count is added in full while the list below is cut at its limit, so the count may be
    // larger than the list.
    into.unpushedCount += sub.unpushedCount;
    into.unpushed.insert(into.unpushed.end(), sub.unpushed.begin(), sub.unpushed.end());
    // Sorting newest first has to come before the cut: the submodule's commits were just appended
    // at the end, and cutting first would drop them even when they are newer. Being stable, it
    // leaves the superproject's commits ahead on equal dates.
    std::stable_sort(into.unpushed.begin(), into.unpushed.end(),
                     [](const CommitSummary& a, const CommitSummary& b) { return a.date > b.date; });
    if (into.unpushed.size() > static_cast<size_t>(OnlyOnThisMac::unpushedLimit))
        into.unpushed.resize(static_cast<size_t>(OnlyOnThisMac::unpushedLimit));
    // Taken by value because the name is changed. Names nest from the inside out: "main" in
    // submodule "b" of submodule "libs/a" becomes "main in b", then "main in b in libs/a".
    for (BranchCommits branch : sub.branches) {
        branch.branch += " in " + where;
        into.branches.push_back(std::move(branch));
    }
    // The joined list is two sorted runs at best, so it is put in order again.
    GitOutput::sortByTotal(into.branches);
    into.worktrees.insert(into.worktrees.end(), sub.worktrees.begin(), sub.worktrees.end());
    into.stashCount += sub.stashCount;
    for (const std::string& problem : sub.problems) into.problems.push_back("In " + where + ": " + problem);
}

// Asks the questions of one step of a report side by side: each is its own git run (or a read of
// the repository's files), and none needs another's answer.
void askTogether(std::initializer_list<std::function<void()>> questions) {
    // Each question must write to a variable of its own, as no lock guards them, and callers read
    // those variables only after this returns.
    const std::vector<std::function<void()>> asked(questions);
    ParallelWork::run(static_cast<int>(asked.size()), static_cast<int>(asked.size()),
                      [&](int i) { asked[static_cast<size_t>(i)](); });
}

// With `listings` off, only what decides whether work exists here is asked: the last commit, the
// unpushed commits and the branches they lie on are left out (their count is not).
RepoWork reportAt(const std::filesystem::path& root, const GitClient& git, int depth, bool listings) {
    RepoWork work(root);
    // The tool fetches it again whenever it needs it; nothing of the user's lies in it.
    if (ToolCopies::isToolsBareCopy(root)) {
        work.isToolsCopy = true;
        return work;
    }
    // A check that only decides stops at the first question that settles it: branches holding
    // commits with no remote to have them is work only here, whatever else the repository holds.
    std::optional<std::vector<std::string>> remotes;
    // Kept beyond the early check, so that the second round reuses the count instead of running
    // git again.
    std::optional<int> branchCommits;
    if (!listings) {
        // When this fails, remotes stays absent and the first round below asks once more.
        remotes = git.remotes(root);
        if (remotes && remotes->empty()) {
            branchCommits = git.branchCommitCount(root);
            if (branchCommits.value_or(0) > 0) return work;
        }
    }
    auto problem = [&](std::string sentence) { work.problems.push_back(std::move(sentence)); };
    // What doesn't depend on another answer is asked at once; problems are told in the order the
    // questions stand below.
    std::optional<bool> mirrors;
    const std::optional<std::string> revision = ToolCopies::cargoCheckoutRevision(root);
    std::optional<int> beyond, stashes;
    std::optional<std::vector<Worktree>> worktrees;
    askTogether({[&] {
                     if (!remotes) remotes = git.remotes(root);
                 },
                 [&] { mirrors = git.mirrorsRemote(root); },
                 [&] {
                     if (revision) beyond = git.commitsBeyond(root, *revision);
                 },
                 [&] { stashes = git.stashCount(root); },
                 [&] {
                     if (listings) work.lastCommit = git.lastCommitDate(root);
                 },
                 [&] { worktrees = git.worktrees(root); }});

    if (remotes)
        work.hasRemote = !remotes->empty();
    else
        problem("Couldn't list remotes.");
    // A mirror's branches are its remote's, and a Cargo checkout's are Cargo's while they stay at
    // the revision the checkout is named after.
    bool branchesElsewhere = false;
    // A checkout with 2 commits beyond its revision, or one where they couldn't be counted, is
    // treated like an ordinary repository.
    const bool cargoCheckout = revision && beyond && *beyond == 0;
    // The mirror question was asked alongside the others before the remotes were known. Without a
    // remote its answer, or its failure, means nothing and is dropped.
    if (work.hasRemote) {
        if (mirrors)
            branchesElsewhere = *mirrors;
        else
            problem("Couldn't read the remotes' settings.");
    }
    // From here on this switches off the questions about unpushed commits, and their failures are
    // then not told as problems either.
    branchesElsewhere = branchesElsewhere || cargoCheckout;

    // Failing to list the remotes must not pass for having none: the problem it left keeps this
    // false. It has to be worked out here, before problems from unrelated questions, such as the
    // stashes, are added.
    const bool countBranches = !work.hasRemote && work.problems.empty();
    // The worktrees git listed, each with what is asked about it.
    struct Asked {
        Worktree tree;
        WorktreeWork entry;
        bool detached = false;
        std::optional<int> localOnly;
        std::optional<std::vector<std::string>> inside;
    };
    std::vector<Asked> trees;
    // git names a submodule's own gitdir as its main worktree; its files lie at the root.
    struct stat gitEntry {};
    // A regular file named ".git" points to a git folder kept elsewhere, as in a submodule. lstat
    // keeps a link from counting as one.
    const bool gitFile = ::lstat((root / ".git").c_str(), &gitEntry) == 0 && S_ISREG(gitEntry.st_mode);
    bool first = true;
    for (Worktree w : worktrees.value_or(std::vector<Worktree>{})) {
        // True for the first listed worktree alone. It is used up before bare entries are skipped,
        // so a linked worktree listed after a bare main one isn't taken for the main one.
        const bool main = std::exchange(first, false);
        if (w.isBare) continue;
        if (main && gitFile && !FileSystem::hasEntry(w.path / ".git")) w.path = root;
        Asked asked;
        asked.entry.path = w.path.string();
        asked.entry.branch = w.branch;
        asked.entry.isDetached = w.isDetached;
        // The head is dereferenced in the second round, so a detached worktree without a known
        // head must not be marked.
        asked.detached = w.isDetached && w.head;
        asked.tree = std::move(w);
        // The list is complete before the parallel work starts, as growing it would move the
        // elements the workers hold references to.
        trees.push_back(std::move(asked));
    }
    // The commits on branches and each worktree's changes are asked side by side.
    std::optional<int> commits, unpushedCount;
    std::optional<std::vector<CommitSummary>> unpushed;
    // Two layers tell three cases apart: outer absent means not asked, inner absent means asked
    // but failed, and otherwise the list is there.
    std::optional<std::optional<std::vector<BranchCommits>>> byBranch;
    // Two strands run side by side: the questions about branches and those about worktrees.
    askTogether({[&] {
                     askTogether({[&] {
                                      if (countBranches)
                                          commits = branchCommits ? branchCommits : git.branchCommitCount(root);
                                  },
                                  [&] {
                                      if (!branchesElsewhere) unpushedCount = git.unpushedCommitCount(root);
                                  },
                                  [&] {
                                      if (!branchesElsewhere && listings)
                                          unpushed = git.unpushedCommits(root, OnlyOnThisMac::unpushedLimit);
                                  }});
                     // Stands after the inner group because it needs the unpushed count; with
                     // none, or an unknown count, the listing by branch is skipped.
                     if (!branchesElsewhere && listings && unpushedCount.value_or(0) > 0)
                         byBranch = git.unpushedByBranch(root, OnlyOnThisMac::perBranchLimit);
                 },
                 [&] {
                     ParallelWork::run(static_cast<int>(trees.size()), 4, [&](int n) {
                         Asked& asked = trees[static_cast<size_t>(n)];
                         const Worktree& w = asked.tree;
                         askTogether({[&] {
                                          if (asked.detached) asked.localOnly = git.localOnlyCommitCount(*w.head, root);
                                      },
                                      [&] {
                                          // A prunable worktree is one git would clear away,
                                          // usually because its folder is gone, so nothing is
                                          // asked inside it.
                                          if (!w.isPrunable)
                                              asked.entry.uncommittedCount = git.uncommittedCount(
                                                  w.path, cargoCheckout ? ToolCopies::cargoMarker : std::string_view());
                                      },
                                      [&] {
                                          if (!w.isPrunable) asked.inside = git.submodules(w.path);
                                      }});
                     });
                 }});
    if (countBranches) {
        if (commits)
            work.holdsBranches = *commits > 0;
        else
            problem("Couldn't count the commits on branches.");
    }
    if (!branchesElsewhere) {
        if (unpushedCount)
            work.unpushedCount = *unpushedCount;
        else
            problem("Couldn't count unpushed commits.");
        // An absent list is a problem only when it was asked for; a verdict leaves it out on
        // purpose.
        if (unpushed)
            work.unpushed = std::move(*unpushed);
        else if (listings)
            problem("Couldn't list unpushed commits.");
    }
    if (byBranch) {
        if (*byBranch)
            work.branches = std::move(**byBranch);
        else
            problem("Couldn't list unpushed commits by branch.");
    }
    if (stashes)
        work.stashCount = *stashes;
    else
        problem("Couldn't list stashes.");
    // A branch without commits yet has no date; that says nothing about work here.

    if (!worktrees) problem("Couldn't list worktrees.");
    // Collected first and folded in after the loop, so the repository's own worktrees and problems
    // come before those of its submodules.
    std::vector<std::pair<std::filesystem::path, RepoWork>> submodules;
    for (Asked& asked : trees) {
        const Worktree& w = asked.tree;
        WorktreeWork& entry = asked.entry;
        if (asked.detached) {
            if (asked.localOnly)
                entry.localOnlyCommits = *asked.localOnly;
            else
                problem("Couldn't count the commits at " + entry.path + ".");
        }
        if (!w.isPrunable) {
            if (!entry.uncommittedCount) problem("Couldn't read the changes in " + entry.path + ".");
            if (const auto& paths = asked.inside) {
                for (const std::string& path : *paths) {
                    const std::filesystem::path folder = w.path / path;
                    // Not checked out: nothing of it lies here.
                    if (!FileSystem::hasEntry(folder / ".git")) continue;
                    // The top repository has depth 0. A submodule at depth 8 still gets its
                    // report, but a checked-out one inside it becomes a problem, so the gap is
                    // told rather than passed over.
                    if (depth >= submoduleDepth)
                        problem("Couldn't check the submodule " + path + ": submodules are nested too deep.");
                    else
                        submodules.emplace_back(path, reportAt(folder, git, depth + 1, listings));
                }
            } else {
                problem("Couldn't list the submodules of " + entry.path + ".");
            }
        }
        // Moved out last, since the problem sentences above still use the entry's path.
        work.worktrees.push_back(std::move(entry));
    }
    for (const auto& [path, sub] : submodules) fold(work, sub, path.string());
    return work;
}

}  // namespace

namespace OnlyOnThisMac {

RepoWork report(const DiscoveredRepo& repo, const GitClient& git) { return reportAt(repo.root, git, 0, true); }

RepoWork verdict(const DiscoveredRepo& repo, const GitClient& git) { return reportAt(repo.root, git, 0, false); }

std::vector<RepoWork> report(const std::vector<DiscoveredRepo>& repos, const GitClient& git) {
    // Git lists linked worktrees with their main repository, whose record covers them; a report of
    // their own would count the same work twice.
    std::vector<const DiscoveredRepo*> kept;
    for (const DiscoveredRepo& repo : repos)
        if (!repo.isLinkedWorktree) kept.push_back(&repo);
    // One slot for each repository, filled by index, keeps the records in the order of the input
    // whichever report finishes first.
    LockedBox<std::vector<std::optional<RepoWork>>> slots(std::vector<std::optional<RepoWork>>(kept.size()));
    ParallelWork::run(static_cast<int>(kept.size()), 4, [&](int i) {
        // Worked out before the lock is taken, so the others don't wait while git runs.
        RepoWork work = report(*kept[i], git);
        slots.withLock([&](auto& all) { all[i] = std::move(work); });
    });
    std::vector<RepoWork> records;
    slots.withLock([&](auto& all) {
        for (auto& slot : all)
            if (slot) records.push_back(std::move(*slot));
    });
    return records;
}

// Walks with a list of pending paths instead of recursion, so deep trees don't use up the stack.
// `complete` turns false whenever a part that might hold a repository couldn't be looked at.
ReposInside reposInside(const std::filesystem::path& folder,
                        std::optional<std::chrono::system_clock::time_point> deadline) {
    ReposInside found;
    // Trailing slashes go before lstat, which would otherwise follow a link at the end of the
    // path. A lone "/" stays.
    std::string start = folder.native();
    while (start.size() > 1 && start.back() == '/') start.pop_back();
    struct stat top {};
    if (::lstat(start.c_str(), &top) != 0 || !S_ISDIR(top.st_mode)) return found;
    std::vector<std::string> pending{start};
    size_t read = 0;
    while (!pending.empty()) {
        // The clock is read at every 64th folder only, so even a deadline already past lets 63
        // folders be looked at.
        if (deadline && ++read % 64 == 0 && std::chrono::system_clock::now() >= *deadline) {
            found.complete = false;
            break;
        }
        const std::string path = std::move(pending.back());
        pending.pop_back();
        // O_NOFOLLOW: a folder swapped for a link since it was listed is not entered.
        const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            // A folder gone or swapped for something else since it was listed holds nothing here;
            // one that couldn't be entered may hide a repository.
            if (!wentAway(errno)) found.complete = false;
            continue;
        }
        struct stat st {};
        // Folders on another device than the start are left alone, so mounted volumes aren't
        // walked. `st` starts zeroed, so a failed fstat leaves the device at 0.
        if (::fstat(fd, &st) != 0 || st.st_dev != top.st_dev) {
            if (st.st_dev == 0) found.complete = false;  // couldn't tell where it lies
            ::close(fd);
            continue;
        }
        // A ".git" folder is never listed here, so a git folder is a bare repository.
        if (RepoDiscovery::isGitFolder(fd)) {
            // Nothing inside a bare repository is put on the pending list.
            found.repos.push_back({path, false});
            ::close(fd);
            continue;
        }
        // On success the stream owns the descriptor and closedir closes it; on failure it is still
        // ours to close.
        DIR* dir = ::fdopendir(fd);
        if (!dir) {
            found.complete = false;
            ::close(fd);
            continue;
        }
        // Keeps children of "/" from being named with two slashes, as in "//usr".
        const std::string prefix = path == "/" ? path : path + "/";
        for (;;) {
            // readdir returns null both at the end and on an error; only an errno cleared
            // beforehand tells them apart.
            errno = 0;
            const dirent* entry = ::readdir(dir);
            if (!entry) {
                if (errno != 0) found.complete = false;
                break;
            }
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            if (name == ".git") {
                struct stat git {};
                const bool linked = ::fstatat(::dirfd(dir), ".git", &git, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(git.st_mode);
                // Only ".git" itself is skipped; the walk goes on through the rest of this folder,
                // so repositories nested in its work tree are found too.
                found.repos.push_back({path, linked});
                continue;
            }
            bool isFolder = entry->d_type == DT_DIR;  // a link is DT_LNK and never followed
            // Some file systems don't give the type with the entry, so it is looked up. An entry
            // that vanished meanwhile doesn't make the answer incomplete.
            if (entry->d_type == DT_UNKNOWN) {
                struct stat child {};
                const bool known = ::fstatat(::dirfd(dir), entry->d_name, &child, AT_SYMLINK_NOFOLLOW) == 0;
                if (!known && !wentAway(errno)) found.complete = false;
                isFolder = known && S_ISDIR(child.st_mode);
            }
            // The name is copied here because the view points into the directory entry, which the
            // next readdir may overwrite.
            if (isFolder) pending.push_back(prefix + std::string(name));
        }
        ::closedir(dir);
    }
    // Folders come in whatever order the file system lists them; sorting by path makes the result
    // the same each time.
    std::sort(found.repos.begin(), found.repos.end(),
              [](const DiscoveredRepo& a, const DiscoveredRepo& b) { return a.root.native() < b.root.native(); });
    return found;
}

}  // namespace OnlyOnThisMac

}  // namespace tesset
