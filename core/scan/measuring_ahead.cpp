/*
 * Checks cleanup items as they are offered and walks their folders on background threads, so that
 * sizes are ready when the measuring pass asks. `offer` vets an item, stores the verdict and
 * queues its tree; `serve` walks queued trees; `take` waits for a result and hands it over once. A
 * tree goes from waiting to walking to walked, and ends as dropped when it is taken, unwanted or
 * failed. `lock_` guards the shared maps, the queue and the states, and is released during vetting
 * and walking.
 */
#include "core/scan/measuring_ahead.h"

#include "core/foundation/parallel_work.h"
#include "core/foundation/paths.h"
#include "core/foundation/text.h"
#include "core/git/repo_discovery.h"
#include "core/scan/in_use_check.h"

#include <algorithm>
#include <chrono>

namespace tesset::CleanupMeasuring {

namespace {

// Items walked at once, as the measuring pass does.
constexpr int itemsAtOnce = 4;

}  // namespace

MeasuringAhead::MeasuringAhead(Vet vet, bool clonesAware, double perItemTimeout,
                               const std::optional<SizeCache>& loaded, bool reuse, FoundRepos foundRepos)
    : vet_(std::move(vet)),
      clonesAware_(clonesAware),
      perItemTimeout_(perItemTimeout),
      loaded_(loaded),
      reuse_(reuse),
      foundRepos_(std::move(foundRepos)) {}

// A walk under way is finished first, while trees still queued are left. The lock is released
// before joining because `serve` needs it to end. Offers must be over by now, since the thread
// list is read here without the lock.
MeasuringAhead::~MeasuringAhead() {
    {
        std::lock_guard guard(lock_);
        closing_ = true;
    }
    work_.notify_all();
    for (auto& thread : threads_) thread.join();
}

// A walk can't stand in for a look when it was stopped, met another volume (a look enters a folder
// mounted from the same one) or couldn't read a folder (the look says which way that leaves it).
std::optional<OnlyOnThisMac::ReposInside> MeasuringAhead::reposNoted(const BulkWalk::Part& whole,
                                                                     const std::string& key,
                                                                     const std::string& folder) {
    if (whole.stopped || whole.report.otherVolumeEntries > 0 || whole.report.unreadableEntries > 0)
        return std::nullopt;
    OnlyOnThisMac::ReposInside found;
    std::vector<std::string> bare;  // as `folder` reaches them
    // The root becomes an empty base so that the slash test below works for it too: "/src/a" then
    // has the relative path "/src/a".
    const std::string_view base = key == "/" ? std::string_view() : std::string_view(key);
    for (const BulkWalk::GitEntry& entry : whole.gitEntries) {
        std::string_view path = entry.folder;
        std::string_view relative;
        if (path != key) {
            // The character after the base must be a slash: "/a/dev2/x" starts with "/a/dev" but
            // lies outside it. One such entry voids the whole answer, and the caller gets none.
            if (!Text::startsWith(path, base) || path.size() <= base.size() || path[base.size()] != '/')
                return std::nullopt;
            relative = path.substr(base.size());
            // A look never enters a ".git" folder.
            if (relative.find("/.git/") != std::string_view::npos || Text::endsWith(relative, "/.git")) continue;
        }
        // Entries carry canonical paths, but callers know the folder by its own spelling. With key
        // "/private/tmp/w" and folder "/tmp/w", the entry "/private/tmp/w/lib" becomes
        // "/tmp/w/lib".
        std::string root = relative.empty() ? folder : (folder == "/" ? std::string() : folder) + std::string(relative);
        if (entry.isHead) {
            // The test above covers paths below the key, so this one also catches a walk that
            // starts at a ".git" folder itself.
            if (Paths::lastComponent(std::string(path)) == ".git" || !RepoDiscovery::isGitFolder(std::string(path)))
                continue;
            bare.push_back(root);
        }
        found.repos.push_back(DiscoveredRepo{std::move(root), entry.isFile});
    }
    // Nor does it enter a bare repository.
    std::erase_if(found.repos, [&](const DiscoveredRepo& repo) {
        return std::any_of(bare.begin(), bare.end(), [&](const std::string& outer) {
            return Paths::isInside(repo.root.native(), outer);
        });
    });
    // Sorting makes the result independent of the order in which the walk met the entries.
    std::sort(found.repos.begin(), found.repos.end(),
              [](const DiscoveredRepo& a, const DiscoveredRepo& b) { return a.root.native() < b.root.native(); });
    return found;
}

// The setting is half of a tree's key, so whoever calls `take` must pass the same value to find
// the walk.
bool MeasuringAhead::clonesFor(const CleanupItem& item, bool clonesAware) {
    return item.tier == Tier::protected_ ? false : clonesAware;
}

// The item must have a URL; both callers check that first. An item "x" picked by the user, without
// a repository, at "/a" gives "x", a line break, then "p-/a".
std::string MeasuringAhead::vettingKey(const CleanupItem& item) {
    // The checks depend on the place and on how the item came to be offered.
    return item.id + '\n' + (item.pickedByYou.value_or(false) ? "p" : "-") + (item.repository ? "r" : "-") +
           item.url->native();
}

void MeasuringAhead::offer(const std::vector<CleanupItem>& items) {
    try {
        offerEach(items);
    } catch (const std::exception&) {
        // What wasn't taken here is checked and measured after the merge.
    }
}

void MeasuringAhead::offerEach(const std::vector<CleanupItem>& items) {
    for (const CleanupItem& item : items) {
        if (!item.url) continue;
        const std::string vettingName = vettingKey(item);
        {
            std::lock_guard guard(lock_);
            if (closing_ || vettings_.count(vettingName)) continue;
        }
        // Vetting runs without the lock so that the walking threads aren't held up. Two threads
        // may therefore vet the same item at once; `try_emplace` below keeps the first verdict.
        Vetting vetting = vet_(item);
        const bool passed = !vetting.refusal;
        std::optional<std::string> key;
        // Refused items and items that already have a size get no key, so their verdict is stored
        // but nothing is queued.
        if (passed && !item.size) key = SizeCache::canonicalPath(*item.url);
        std::lock_guard guard(lock_);
        vettings_.try_emplace(vettingName, std::move(vetting));
        if (!key) continue;
        keys_.try_emplace(item.url->native(), *key);
        // A size the change journal may prove unchanged is not measured at all.
        if (reuse_ && loaded_ && loaded_->entries.count(*key)) continue;
        const TreeKey tree{*key, clonesFor(item, clonesAware_)};
        auto [it, added] = trees_.try_emplace(tree);
        // Another item may already have brought the same tree; one walk serves both.
        if (!added) continue;
        it->second.path = Paths::plainPath(*item.url);
        queue_.push_back(tree);
        if (threads_.empty()) {
            // The crew must exist before the first thread starts, because `serve` uses it without
            // taking the lock for it.
            if (!crew_) crew_.emplace();
            for (int t = 0; t < itemsAtOnce; ++t) {
                try {
                    threads_.emplace_back([this] { serve(); });
                } catch (const std::exception&) {
                    break;  // the measuring pass walks what no thread here could
                }
            }
        }
        work_.notify_one();
    }
}

std::optional<Vetting> MeasuringAhead::vetted(const CleanupItem& item) const {
    if (!item.url) return std::nullopt;
    std::lock_guard guard(lock_);
    auto it = vettings_.find(vettingKey(item));
    if (it == vettings_.end()) return std::nullopt;
    return it->second;
}

// Dropped trees stay in the map, so a later offer of the same tree doesn't queue it again. Their
// keys may still be in the queue, where `serve` skips them.
void MeasuringAhead::keepOnly(const std::set<std::pair<std::string, bool>>& used) {
    std::lock_guard guard(lock_);
    for (auto& [key, tree] : trees_) {
        if (used.count(key)) continue;
        tree.state = State::dropped;  // a walk under way ends unused
        tree.walked.reset();
    }
}

// Looks the URL up exactly as it was offered; another spelling of the same place finds nothing.
std::optional<std::string> MeasuringAhead::keyOf(const std::filesystem::path& url) const {
    std::lock_guard guard(lock_);
    auto it = keys_.find(url.native());
    if (it == keys_.end()) return std::nullopt;
    return it->second;
}

std::optional<Walked> MeasuringAhead::take(const std::string& key, bool clones) {
    std::unique_lock guard(lock_);
    auto it = trees_.find({key, clones});
    if (it == trees_.end()) return std::nullopt;
    Tree& tree = it->second;
    // If no thread could be started, nobody would ever walk this tree and the wait below would not
    // end.
    if (tree.state == State::waiting && threads_.empty()) tree.state = State::dropped;
    // Waiting releases the lock so that a walker can store its result. The reference to the tree
    // must outlive that gap, so the map has to keep its elements in place while others are added.
    tree.ended.wait(guard, [&] { return tree.state == State::walked || tree.state == State::dropped; });
    if (tree.state == State::dropped) return std::nullopt;
    std::optional<Walked> walked = std::move(tree.walked);
    tree.walked.reset();
    tree.state = State::dropped;  // taken once
    return walked;
}

// The crew is created at most once and never replaced, so the reference holds for as long as this
// object lives.
BulkWalk::Crew& MeasuringAhead::crew() {
    std::lock_guard guard(lock_);
    if (!crew_) crew_.emplace();
    return *crew_;
}

Walked MeasuringAhead::walk(const BulkWalk& settings, const std::string& path, BulkWalk::Crew& crew) {
    const double began = InUseCheck::steadySeconds();
    BulkWalk::Part part = settings.runPart(path, crew);
    const double seconds = InUseCheck::steadySeconds() - began;
    return Walked{std::move(part), seconds};
}

void MeasuringAhead::serve() {
    std::unique_lock guard(lock_);
    for (;;) {
        work_.wait(guard, [&] { return closing_ || !queue_.empty(); });
        if (closing_) return;
        const TreeKey key = queue_.front();
        queue_.pop_front();
        Tree& tree = trees_.at(key);
        // `keepOnly` may have dropped the tree while it was queued.
        if (tree.state != State::waiting) continue;
        tree.state = State::walking;
        // Copied under the lock, because the walk uses it after the lock is released.
        const std::string path = tree.path;
        guard.unlock();
        std::optional<Walked> walked;
        try {
            BulkWalk settings;
            settings.clonesAware = key.second;
            settings.notesGitEntries = true;
            // The time limit starts with the walk, so time spent in the queue doesn't count
            // against it.
            settings.deadline = std::chrono::system_clock::now() +
                                std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                    std::chrono::duration<double>(perItemTimeout_));
            walked = walk(settings, path, *crew_);
            if (foundRepos_) {
                const auto found = reposNoted(walked->whole, key.first, path);
                // Called from the walking threads without the lock, so it must cope with several
                // calls at once.
                if (found && !found->repos.empty()) foundRepos_(path, *found);
            }
        } catch (const std::exception&) {
            // The measuring pass walks it again, and the guard looks again.
        }
        guard.lock();
        // `keepOnly` may have dropped the tree during the walk; the result is then discarded.
        // Waiters are woken in either case.
        if (walked && tree.state == State::walking) {
            tree.walked = std::move(walked);
            tree.state = State::walked;
        } else {
            tree.state = State::dropped;
        }
        tree.ended.notify_all();
    }
}

}  // namespace tesset::CleanupMeasuring
