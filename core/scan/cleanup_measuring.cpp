// Sizing a cleanup scan's items: one walk per tree, nested trees walked around, sizes reused where
// the change journal proves them unchanged.
#include "core/scan/cleanup_measuring.h"

#include "core/foundation/display_texts.h"
#include "core/foundation/folder_skip.h"
#include "core/foundation/parallel_work.h"
#include "core/foundation/paths.h"
#include "core/foundation/text.h"
#include "core/scan/in_use_check.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <map>

namespace tesset {

namespace {

// Stands in for a tree's measuring time when the size cache has no entry under its key. It only
// weights the progress bar, and no walk is cut short by it.
constexpr double defaultExpectedSeconds = 0.3;
// A floor for the divisor of the progress fraction, which would be zero when there is nothing to
// measure.
constexpr double smallestTotal = 0.001;
constexpr double throttleInterval = 0.2;
// Caps a tree that has outgrown its cached file count: with 1,000 files before and 1,500 now, its
// share stays at 0.98 instead of 1.5 until the walk ends.
constexpr double walkShare = 0.98;
// Items measured at once, all on the scan's one crew of walking threads.
constexpr int itemWidth = 4;

// Cache entries store the device as a 32-bit number; a device beyond that cannot be matched safely.
bool fitsEntry(uint64_t device) { return device <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max()); }

}  // namespace

namespace CleanupMeasuring {

// One tree to measure, shared by every item with the same cache key and clone setting. A folder
// that holds other measured folders on the same device walks around exactly them and settles its
// hard links together with theirs, so no tree is walked twice and no file is counted twice.
struct Job {
    // Indexes into the item list given to run. The first one supplies the path that is walked and
    // the name shown in the progress.
    std::vector<size_t> items;
    std::string key;
    bool clones = false;
    bool folder = false;
    // Stays 0, with folder false, when lstat fails. Such a tree is measured on its own, since
    // linkNested pairs folders only.
    uint64_t device = 0;
    double expected = defaultExpectedSeconds;
    int64_t cachedFiles = 0;
    // These are positions in the job list, so the list must not be reordered once linkNested has
    // filled them.
    std::vector<size_t> inner;  // jobs directly inside this one
    bool done = false;
    // Kept unsettled because an enclosing job merges it with its own part, and shared hard links
    // can only be settled once all the parts are together.
    BulkWalk::Part whole;  // this tree's walk with the inner ones', links unsettled
    SizeReport report;
    // Includes the inner trees' seconds. It goes into the cache entry and becomes the expected
    // time in a later scan.
    double seconds = 0;
};

// Returns the keys whose cached size may stand. Any doubt about the cache as a whole gives an
// empty set, so everything is measured. The journal is asked last, after the cheaper reasons to
// give up.
std::set<std::string> Measuring::reusableKeys(const std::optional<SizeCache>& loaded,
                                              const std::vector<std::pair<size_t, std::string>>& needed) const {
    std::set<std::string> reusable;
    if (!scanner_.reuseSizes || !loaded) return reusable;
    // Event IDs can be compared only within one journal history, so the saved eventID means
    // nothing under another history ID.
    const auto history = scanner_.journal->historyID(context_.home);
    if (!history || *history != loaded->history) return reusable;
    const double age = std::chrono::duration<double>(startedAt_ - loaded->savedAt).count();
    // Written as a negation so that an age that is not a number also counts as too old.
    if (!(age < SizeCache::maximumAge)) return reusable;
    std::set<std::string> keys;
    for (const auto& [index, key] : needed)
        if (loaded->entries.count(key)) keys.insert(key);
    if (keys.empty()) return reusable;
    send(ScanProgress("Checking what changed since the last scan"));
    const auto events = scanner_.journal->changes(loaded->eventID, std::vector<std::string>(keys.begin(), keys.end()));
    if (!events) return reusable;
    for (const auto& key : keys)
        if (!SizeCache::changed(key, *events)) reusable.insert(key);
    return reusable;
}

// Gives each folder only its nearest measured folders. With /a, /a/b and /a/b/c, /a gets /a/b, and
// /a/b gets /a/b/c. An inner key is longer than its outer one, so the links cannot form a circle
// and the rounds in run come to an end.
void Measuring::linkNested(std::vector<Job>& jobs) const {
    auto inside = [](const std::string& key, const std::string& folder) {
        // The length test keeps a key from being inside itself and keeps the index below in range.
        // The slash test keeps /a/bc out of /a/b.
        return key.size() > folder.size() + 1 && Text::startsWith(key, folder) &&
               (folder == "/" || key[folder.size()] == '/');
    };
    for (size_t o = 0; o < jobs.size(); ++o) {
        if (!jobs[o].folder) continue;
        std::vector<size_t> candidates;
        for (size_t i = 0; i < jobs.size(); ++i) {
            if (i == o || !jobs[i].folder || jobs[i].clones != jobs[o].clones || jobs[i].device != jobs[o].device)
                continue;
            if (inside(jobs[i].key, jobs[o].key)) candidates.push_back(i);
        }
        for (size_t c : candidates) {
            // A candidate is direct when no other candidate contains it. It does not rule itself
            // out, because no key is inside itself.
            const bool direct = std::none_of(candidates.begin(), candidates.end(),
                                             [&](size_t other) { return inside(jobs[c].key, jobs[other].key); });
            if (direct) jobs[o].inner.push_back(c);
        }
    }
}

// Runs on several threads at once. Each call writes only to its own job and reads inner jobs
// finished in an earlier round. The estimate's throttling and the finished sum have their own
// locks.
void Measuring::measure(Job& job, const std::vector<Job>& jobs, const std::vector<CleanupItem>& items,
                        CleanupScanner::ProgressEstimate& estimate, LockedBox<double>& finished,
                        MeasuringAhead& ahead) const {
    const CleanupItem& first = items[job.items.front()];
    BulkWalk walk;
    walk.clonesAware = job.clones;
    walk.notesGitEntries = true;
    // Counted from this tree's own start, so a slow tree does not use up the time of the ones
    // after it.
    walk.deadline = std::chrono::system_clock::now() +
                    std::chrono::duration_cast<std::chrono::system_clock::duration>(
                        std::chrono::duration<double>(scanner_.perItemTimeout));
    std::vector<std::filesystem::path> skipped;
    for (size_t i : job.inner) skipped.push_back(jobs[i].key);
    walk.skipping = FolderSkip::exactly(skipped);
    if (progress_) {
        const std::string measuring = "Measuring " + first.location;
        send(estimate.progress(measuring, finished.get()));
        const double expected = job.expected;
        const int64_t previous = job.cachedFiles;
        walk.progress = [this, &estimate, &finished, measuring, expected, previous](int64_t files) {
            const double base = finished.get();
            std::optional<ScanProgress> message;
            // With 1,000 files last time, 250 so far and 2 expected seconds, the bar stands 0.5
            // past the base. Without an earlier count there is no share to work out, so the text
            // carries the file count and the bar stays at the base.
            if (previous >= 1) {
                const double share = std::min(static_cast<double>(files) / static_cast<double>(previous), walkShare);
                message = estimate.throttled(measuring, base + share * expected);
            } else {
                message = estimate.throttled(measuring + ": " + DisplayTexts::grouped(files) + " files so far", base);
            }
            if (message) send(*message);
        };
    }
    // A tree walked while the rules looked is used as it is; one that holds other measured trees
    // was walked through them and is walked again around them.
    std::optional<Walked> walked = job.inner.empty() ? ahead.take(job.key, job.clones) : std::nullopt;
    if (!walked) walked = MeasuringAhead::walk(walk, Paths::plainPath(*first.url), ahead.crew());
    job.seconds = walked->seconds;
    std::vector<BulkWalk::Part> parts{std::move(walked->whole)};
    for (size_t i : job.inner) {
        // Copied, not moved: run still reads the inner job's part for its repositories.
        parts.push_back(jobs[i].whole);
        job.seconds += jobs[i].seconds;
    }
    // One part is its own sum.
    job.whole = parts.size() == 1 ? std::move(parts.front()) : BulkWalk::merge(parts);
    // Settled after the merge, so that a file linked from both an inner tree and this one counts
    // once. Adding up finished reports would count it twice.
    job.report = BulkWalk::settle(job.whole);
    // Adds the expected seconds, not those taken, because the estimate's total is the sum of the
    // same figures.
    finished.withLock([&](double& sum) { sum += job.expected; });
}

// The result has one entry per item, in the same order. Items that already have a size or have no
// URL keep Source::none. The others take a proven cached size or join a job, and the jobs are then
// measured from the innermost outwards.
std::vector<ItemMeasure> Measuring::run(std::vector<CleanupItem>& items, const std::optional<SizeCache>& loaded,
                                        MeasuringAhead& ahead) {
    std::vector<ItemMeasure> result(items.size());
    std::vector<std::pair<size_t, std::string>> needed;
    for (size_t i = 0; i < items.size(); ++i)
        if (!items[i].size && items[i].url) {
            auto key = ahead.keyOf(*items[i].url);
            needed.emplace_back(i, key ? std::move(*key) : SizeCache::canonicalPath(*items[i].url));
        }

    const std::set<std::string> reusable = reusableKeys(loaded, needed);
    auto expectedClones = [&](const CleanupItem& item) {
        return MeasuringAhead::clonesFor(item, scanner_.usage.clonesAware);
    };
    auto cachedEntry = [&](const std::string& key) -> const SizeCache::Entry* {
        if (!loaded) return nullptr;
        auto it = loaded->entries.find(key);
        return it == loaded->entries.end() ? nullptr : &it->second;
    };

    std::vector<Job> jobs;
    std::map<std::pair<std::string, bool>, size_t> jobOf;
    for (const auto& [index, key] : needed) {
        CleanupItem& item = items[index];
        const bool clones = expectedClones(item);
        const SizeCache::Entry* entry = reusable.count(key) ? cachedEntry(key) : nullptr;
        // An unchanged path is not enough: device and inode must show that it is still the same
        // file or folder, and the cached size must be complete and taken with the same clone
        // setting.
        if (item.fingerprint && entry && fitsEntry(item.fingerprint->device) &&
            static_cast<uint64_t>(entry->device) == item.fingerprint->device &&
            entry->inode == item.fingerprint->inode && entry->size.complete && entry->clonesAware == clones &&
            entry->size.newestChange) {
            item.size = entry->size;
            result[index] = ItemMeasure{ItemMeasure::Source::reused, key, *entry, std::nullopt};
            // A folder measured around it walks through it: a cached size holds no link counts
            // to settle with.
            continue;
        }
        // jobs.size() is the index the new job will get, which holds only because each newly
        // inserted key is followed by the push_back below.
        auto [it, inserted] = jobOf.try_emplace({key, clones}, jobs.size());
        if (!inserted) {
            jobs[it->second].items.push_back(index);
            continue;
        }
        Job job;
        job.items = {index};
        job.key = key;
        job.clones = clones;
        struct stat st {};
        if (::lstat(Paths::plainPath(*item.url).c_str(), &st) == 0) {
            job.folder = S_ISDIR(st.st_mode);
            job.device = static_cast<uint64_t>(st.st_dev);
        }
        // An entry too old or changed to be reused still serves as a guess for the progress.
        if (const SizeCache::Entry* old = cachedEntry(key)) {
            job.expected = old->seconds;
            job.cachedFiles = old->size.fileCount;
        }
        jobs.push_back(std::move(job));
    }
    linkNested(jobs);
    std::set<std::pair<std::string, bool>> walkedWhole;
    // The same condition as in measure: only a tree without inner ones can use a walk made ahead.
    for (const Job& job : jobs)
        if (job.inner.empty()) walkedWhole.emplace(job.key, job.clones);
    ahead.keepOnly(walkedWhole);

    double total = 0;
    for (const Job& job : jobs)
        if (!job.done) total += job.expected;
    CleanupScanner::ProgressEstimate estimate(std::max(total, smallestTotal));
    LockedBox<double> finished{0.0};
    bool measuredAny = false;
    // Each round measures the trees whose inner ones are done. Three folders nested in each other
    // take three rounds, while unrelated trees share the first.
    for (;;) {
        std::vector<size_t> ready;
        for (size_t j = 0; j < jobs.size(); ++j) {
            if (jobs[j].done) continue;
            const bool innerDone =
                std::all_of(jobs[j].inner.begin(), jobs[j].inner.end(), [&](size_t i) { return jobs[i].done; });
            if (innerDone) ready.push_back(j);
        }
        if (ready.empty()) break;
        ParallelWork::run(static_cast<int>(ready.size()), itemWidth, [&](int n) {
            measure(jobs[ready[static_cast<size_t>(n)]], jobs, items, estimate, finished, ahead);
        });
        // Set here after all workers have returned, so a round never sees a tree as done before
        // its part and report are complete.
        for (size_t j : ready) jobs[j].done = true;
        measuredAny = true;
    }

    // Sizes go to the items in item order, measured ones after the reused ones were set above.
    std::vector<std::pair<size_t, size_t>> assigned;  // item, job
    for (size_t j = 0; j < jobs.size(); ++j) {
        if (jobOf.count({jobs[j].key, jobs[j].clones}) == 0 || jobOf.at({jobs[j].key, jobs[j].clones}) != j) continue;
        for (size_t index : jobs[j].items) assigned.emplace_back(index, j);
    }
    std::sort(assigned.begin(), assigned.end());
    for (const auto& [index, j] : assigned) {
        CleanupItem& item = items[index];
        const Job& job = jobs[j];
        item.size = job.report;
        ItemMeasure& measure = result[index];
        measure.source = ItemMeasure::Source::measured;
        measure.key = job.key;
        // Without a matching device and inode a later scan could not tell the same folder again,
        // so the item gets its size but no cache entry.
        if (item.fingerprint && fitsEntry(item.fingerprint->device)) {
            measure.entry = SizeCache::Entry{job.report, static_cast<int32_t>(item.fingerprint->device),
                                             item.fingerprint->inode, job.seconds, job.clones};
        }
        // Read from the merged part, since this tree's own walk went around the inner ones. Items
        // sharing the job each pass their own path.
        if (job.folder) measure.repos = MeasuringAhead::reposNoted(job.whole, job.key, Paths::plainPath(*item.url));
    }
    if (measuredAny && progress_) send(estimate.progress("Sorting the results", estimate.total()));
    return result;
}

}  // namespace CleanupMeasuring

// started_ calls clock_, so clock_ must be declared before it in the class. The infinitely early
// lastSent_ lets the first throttled message through.
CleanupScanner::ProgressEstimate::ProgressEstimate(double total, std::function<double()> clock)
    : total_(std::max(total, smallestTotal)),
      clock_(clock ? std::move(clock) : std::function<double()>(InUseCheck::steadySeconds)),
      started_(clock_()),
      lastSent_(-std::numeric_limits<double>::infinity()) {}

ScanProgress CleanupScanner::ProgressEstimate::progress(const std::string& message, double done) const {
    double fraction = done / total_;
    // Turns a negative fraction, or one that is not a number, into 0.
    if (!(fraction > 0)) fraction = 0;
    fraction = std::min(fraction, 1.0);
    const double elapsed = clock_() - started_;
    std::optional<double> left;
    // At a quarter done after 3 seconds, 0.75 * 3 / 0.25 gives 9 seconds left. Earlier than these
    // limits, small changes in the fraction would swing the guess widely.
    if (fraction >= 0.1 && elapsed >= 1.5 && fraction < 1) left = (1 - fraction) * elapsed / fraction;
    return ScanProgress(message, fraction, left);
}

// Shared by all trees measured at once, so a message from one holds back the others for the
// interval. The lock keeps the check and the update of lastSent_ together; a held-back message is
// dropped, not queued.
std::optional<ScanProgress> CleanupScanner::ProgressEstimate::throttled(const std::string& message, double done) {
    std::lock_guard guard(lock_);
    const double now = clock_();
    if (now - lastSent_ < throttleInterval) return std::nullopt;
    lastSent_ = now;
    return progress(message, done);
}

}  // namespace tesset
