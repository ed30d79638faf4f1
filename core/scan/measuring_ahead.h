#pragma once
#include "core/foundation/bulk_walk.h"
#include "core/foundation/fingerprint.h"
#include "core/foundation/size_cache.h"
#include "core/git/only_on_this_mac.h"
#include "core/scan/cleanup_item.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tesset::CleanupMeasuring {

// What checking an offered item found: why it can't be offered, or its fingerprint.
struct Vetting {
    std::optional<std::string> refusal;
    std::optional<Fingerprint> fingerprint;
};

// One tree's walk, with its multiply linked files unsettled.
struct Walked {
    BulkWalk::Part whole;
    double seconds = 0;
};

// Walks the items rules offer while the slower rules still look: an item that passes its checks is
// walked as soon as it is offered, four at a time, on the scan's one crew, so that measuring need
// not wait for the slowest rule. What the merge then drops was walked for nothing; a folder that
// turns out to hold another measured folder is walked again around it by the measuring pass, so
// every size is the one a walk after the merge gives.
class MeasuringAhead {
public:
    using Vet = std::function<Vetting(const CleanupItem&)>;
    // Told, on the walking thread, the repositories a finished walk met in a folder (at least one).
    using FoundRepos = std::function<void(const std::string& folder, const OnlyOnThisMac::ReposInside&)>;

    // `clonesAware` as the scan measures; with `reuse`, the keys of `loaded` are left to the
    // measuring pass, which may reuse their sizes.
    MeasuringAhead(Vet vet, bool clonesAware, double perItemTimeout, const std::optional<SizeCache>& loaded,
                   bool reuse, FoundRepos foundRepos = nullptr);
    ~MeasuringAhead();  // stops what hasn't begun and waits for the walks under way
    MeasuringAhead(const MeasuringAhead&) = delete;
    MeasuringAhead& operator=(const MeasuringAhead&) = delete;

    // Checks the items and walks those that pass; an item or a tree offered again is not.
    // Any number of threads may call it at once.
    void offer(const std::vector<CleanupItem>& items);
    // The size cache key of a place offered and checked here.
    std::optional<std::string> keyOf(const std::filesystem::path& url) const;
    // What checking `item` found, when it was offered.
    std::optional<Vetting> vetted(const CleanupItem& item) const;
    // The measuring pass will use only the walks of these trees (key, clone setting): the others
    // are not begun.
    void keepOnly(const std::set<std::pair<std::string, bool>>& used);
    // The walk of a tree, waiting for it when it is under way; absent when it wasn't offered or
    // can't be walked here.
    std::optional<Walked> take(const std::string& key, bool clones);
    // The crew every walk of the scan shares: most items are small, and their walks share its threads
    // and rings rather than each starting its own.
    BulkWalk::Crew& crew();

    // How the measuring pass walks a tree too.
    static Walked walk(const BulkWalk& settings, const std::string& path, BulkWalk::Crew& crew);
    // The clone setting an item is measured with.
    static bool clonesFor(const CleanupItem& item, bool clonesAware);
    // The repositories a walk from `key` noted, as looking in `folder` (the same folder, perhaps
    // reached by another path) finds them; absent when the walk can't stand in for that look.
    static std::optional<OnlyOnThisMac::ReposInside> reposNoted(const BulkWalk::Part& whole, const std::string& key,
                                                                const std::string& folder);

private:
    enum class State { waiting, walking, walked, dropped };
    struct Tree {
        std::string path;
        State state = State::waiting;
        std::optional<Walked> walked;
        std::condition_variable ended;  // its walk ended, or won't begin
    };
    using TreeKey = std::pair<std::string, bool>;

    static std::string vettingKey(const CleanupItem& item);
    void offerEach(const std::vector<CleanupItem>& items);
    void serve();

    Vet vet_;
    bool clonesAware_;
    double perItemTimeout_;
    const std::optional<SizeCache>& loaded_;
    bool reuse_;
    FoundRepos foundRepos_;

    mutable std::mutex lock_;
    std::condition_variable work_;  // a tree to walk was added, or the end came
    std::map<std::string, Vetting> vettings_;
    std::map<std::string, std::string> keys_;  // an offered place's size cache key
    std::map<TreeKey, Tree> trees_;
    std::deque<TreeKey> queue_;
    bool closing_ = false;
    std::optional<BulkWalk::Crew> crew_;
    std::vector<std::thread> threads_;
};

}  // namespace tesset::CleanupMeasuring
