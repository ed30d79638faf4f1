#include "core/scan/repository_guard.h"

#include "core/foundation/locked_box.h"
#include "core/foundation/parallel_work.h"
#include "core/foundation/paths.h"
#include "core/scan/cleanup_scanner.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <exception>

namespace tesset {

namespace {

// Why a folder must not be offered: a repository in it (the folder itself or one below) holds work
// that exists only on this Mac, or git could not say. Absent when nothing stands in the way.
std::optional<std::string> unsavedWork(const std::string& folder, const OnlyOnThisMac::ReposInside& found,
                                       const std::optional<GitClient>& git) {
    if (!found.complete) return "Mivane couldn't finish looking for git repositories in it.";
    if (found.repos.empty()) return std::nullopt;
    if (!git) {
        return "it holds a git repository, and git isn't available to check it for work that exists only on this "
               "Mac.";
    }
    // A linked worktree or a submodule is asked about as itself: its changes lie in this folder.
    std::vector<RepoWork> reports(found.repos.size());
    ParallelWork::run(static_cast<int>(reports.size()), 4, [&](int n) {
        const size_t i = static_cast<size_t>(n);
        reports[i] = OnlyOnThisMac::verdict(DiscoveredRepo{found.repos[i].root, false}, *git);
    });
    for (size_t i = 0; i < reports.size(); ++i) {
        const DiscoveredRepo& repo = found.repos[i];
        const RepoWork& work = reports[i];
        if (!work.needsAttention()) continue;
        const std::string& root = repo.root.native();
        const bool itself = root == folder;
        const std::string named = itself ? "it is a git repository"
                                         : "it holds the git repository " + root.substr(folder.size() + 1);
        if (work.showsWork()) return named + " with work that exists only on this Mac.";
        return named + (itself ? " that" : ", which") +
               " Mivane couldn't check for work that exists only on this Mac.";
    }
    return std::nullopt;
}

// Folders checked at once ahead: their git runs share the processors with the tools still answering,
// which the scan waits for, and slow them down when run side by side.
constexpr size_t checksAhead = 1;

}  // namespace

RepositoryGuard::RepositoryGuard(std::optional<GitClient> git, double perItemTimeout)
    : git_(std::move(git)), timeout_(perItemTimeout) {}

RepositoryGuard::~RepositoryGuard() {
    {
        std::lock_guard guard(lock_);
        closing_ = true;
    }
    work_.notify_all();
    for (auto& thread : threads_) thread.join();
}

void RepositoryGuard::checkAhead(const std::string& folder, const OnlyOnThisMac::ReposInside& found) {
    try {
        std::lock_guard guard(lock_);
        if (closing_ || checks_.count(folder)) return;
        if (idle_ <= queue_.size() && threads_.size() < checksAhead) threads_.emplace_back([this] { serve(); });
        Pending pending{folder, found, {}};
        checks_.emplace(folder, Check{found.repos, pending.answer.get_future().share()});
        queue_.push_back(std::move(pending));
        work_.notify_one();
    } catch (const std::exception&) {
        // No thread or memory to spare: the folder is checked with the others at the end.
    }
}

void RepositoryGuard::answer(Pending& pending) {
    try {
        pending.answer.set_value(unsavedWork(pending.folder, pending.found, git_));
    } catch (...) {
        pending.answer.set_exception(std::current_exception());
    }
}

void RepositoryGuard::serve() {
    std::unique_lock guard(lock_);
    for (;;) {
        ++idle_;
        work_.wait(guard, [&] { return closing_ || !queue_.empty(); });
        --idle_;
        if (closing_) return;  // the scan is over: no one waits for what is still queued
        Pending pending = std::move(queue_.front());
        queue_.pop_front();
        guard.unlock();
        answer(pending);
        guard.lock();
    }
}

RepositoryGuard::Reason RepositoryGuard::reason(const std::string& folder, const OnlyOnThisMac::ReposInside& found) {
    std::optional<std::shared_future<Reason>> ahead;
    std::optional<Pending> queued;
    {
        std::lock_guard guard(lock_);
        auto it = checks_.find(folder);
        if (it != checks_.end() && found.complete && it->second.repos == found.repos) {
            ahead = it->second.reason;
            auto waiting = std::find_if(queue_.begin(), queue_.end(),
                                        [&](const Pending& pending) { return pending.folder == folder; });
            if (waiting != queue_.end()) {
                queued = std::move(*waiting);
                queue_.erase(waiting);
            }
        }
    }
    if (queued) answer(*queued);
    if (ahead) {
        try {
            return ahead->get();
        } catch (const std::exception&) {
            // Asked again below.
        }
    }
    return unsavedWork(folder, found, git_);
}

// As many items at a time as the rules run (git's own limit holds its runs).
void RepositoryGuard::guard(std::vector<CleanupItem>& items, std::vector<CleanupMeasuring::ItemMeasure>& measures,
                            std::vector<std::string>& warnings) {
    LockedBox<std::vector<Reason>> box(std::vector<Reason>(items.size()));
    // Only a folder's walk notes repositories: one that met none leaves nothing to ask, and no
    // thread starts for it.
    std::vector<size_t> asked;
    for (size_t i = 0; i < items.size(); ++i) {
        const std::optional<OnlyOnThisMac::ReposInside>& noted = measures[i].repos;
        if (items[i].url && !(noted && noted->complete && noted->repos.empty())) asked.push_back(i);
    }
    ParallelWork::run(static_cast<int>(asked.size()), CleanupScanner::ruleWidth(), [&](int a) {
        const size_t n = asked[static_cast<size_t>(a)];
        const CleanupItem& item = items[n];
        std::optional<OnlyOnThisMac::ReposInside>& noted = measures[n].repos;
        const std::string folder = Paths::plainPath(*item.url);
        struct stat st {};
        if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
        if (!noted) {
            const WalkDeadline deadline = std::chrono::system_clock::now() +
                                          std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                              std::chrono::duration<double>(timeout_));
            noted = OnlyOnThisMac::reposInside(folder, deadline);
        }
        auto why = reason(folder, *noted);
        if (why) box.withLock([&](auto& all) { all[n] = std::move(why); });
    });
    std::vector<Reason> reasons = box.withLock([](auto& all) { return std::move(all); });
    std::vector<CleanupItem> kept;
    std::vector<CleanupMeasuring::ItemMeasure> keptMeasures;
    for (size_t i = 0; i < items.size(); ++i) {
        if (reasons[i]) {
            warnings.push_back("Skipped " + items[i].location + ": " + *reasons[i]);
            continue;
        }
        kept.push_back(std::move(items[i]));
        keptMeasures.push_back(std::move(measures[i]));
    }
    items = std::move(kept);
    measures = std::move(keptMeasures);
}

}  // namespace tesset
