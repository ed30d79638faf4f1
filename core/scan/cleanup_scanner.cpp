#include "core/scan/cleanup_scanner.h"

#include "core/foundation/bulk_walk.h"
#include "core/foundation/display_texts.h"
#include "core/foundation/fingerprint.h"
#include "core/foundation/folder_skip.h"
#include "core/foundation/locked_box.h"
#include "core/foundation/parallel_work.h"
#include "core/foundation/paths.h"
#include "core/foundation/text.h"
#include "core/foundation/volume_space.h"
#include "core/git/only_on_this_mac.h"
#include "core/git/repo_discovery.h"
#include "platform/processors.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <set>

namespace tesset {

namespace {

constexpr int repoSearchDepth = 6;
constexpr double defaultExpectedSeconds = 0.3;
constexpr double smallestTotal = 0.001;
constexpr double throttleInterval = 0.2;
constexpr double walkShare = 0.98;
// Items measured at once, all on the scan's one crew of walking threads.
constexpr int itemWidth = 4;

double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The merge key of an item's folder: its standardised path with a final "/".
std::string claimKey(const std::filesystem::path& url) {
    std::string key = Paths::standardized(url.native());
    if (key.empty() || key.back() != '/') key += '/';
    return key;
}

// The path itself, so that lstat of a folder URL ("…/name/") does not follow a final link.
std::string plainPath(const std::filesystem::path& url) {
    std::string path = url.native();
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// Cache entries store the device as a 32-bit number; a device beyond that cannot be matched safely.
bool fitsEntry(uint64_t device) { return device <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max()); }

int tierRank(Tier tier) { return static_cast<int>(tier); }

struct Vetted {
    std::vector<CleanupItem> items;
    std::vector<std::string> warnings;
};

// Why an offered file or folder must not be offered; absent when it passes, and then it carries
// its fingerprint.
std::optional<std::string> refusal(CleanupItem& item, const ProtectionPolicy& policy) {
    const bool picked = item.pickedByYou.value_or(false);
    const auto verdict =
        picked ? policy.checkPicked(*item.url) : policy.check(*item.url, item.repository.has_value(), false);
    if (!verdict.isAllowed()) return "Skipped " + item.location + ": " + *verdict.blockedReason;
    const auto fingerprint = Fingerprint::of(plainPath(*item.url));
    if (!fingerprint || fingerprint->isSymbolicLink)
        return "Skipped " + item.location + ": it is missing or a symbolic link.";
    // A link higher up (a cache folder pointing into a project) would offer another folder's item.
    if (!picked && policy.leadsOutOfItsFolder(*item.url))
        return "Skipped " + item.location + ": a folder on its path is a symbolic link.";
    item.fingerprint = fingerprint;
    return std::nullopt;
}

Vetted mergeAndVet(const std::vector<std::shared_ptr<const CleanupRule>>& rules,
                   std::vector<std::optional<RuleOutput>>& slots, const ProtectionPolicy& policy) {
    std::vector<size_t> order;
    for (size_t i = 0; i < rules.size(); ++i)
        if (!rules[i]->yieldsToOtherRules()) order.push_back(i);
    for (size_t i = 0; i < rules.size(); ++i)
        if (rules[i]->yieldsToOtherRules()) order.push_back(i);

    // In merge order: each rule's own warnings, then its items that the merge keeps. The checks,
    // which read the disk, run for all of them at once; their outcomes are told in this order.
    struct Step {
        const std::vector<std::string>* warnings = nullptr;
        size_t candidate = 0;
    };
    std::vector<Step> steps;
    std::vector<CleanupItem> candidates;
    std::set<std::string> seen;
    std::vector<std::string> claimed;
    for (size_t r : order) {
        if (!slots[r]) continue;
        RuleOutput& output = *slots[r];
        steps.push_back(Step{&output.warnings, 0});
        const bool yields = rules[r]->yieldsToOtherRules();
        for (CleanupItem& item : output.items) {
            if (!seen.insert(item.id).second) continue;
            if (item.url) {
                const std::string key = claimKey(*item.url);
                if (yields) {
                    const bool overlaps = std::any_of(claimed.begin(), claimed.end(), [&](const std::string& k) {
                        return Text::startsWith(k, key) || Text::startsWith(key, k);
                    });
                    if (overlaps) continue;
                } else {
                    // Claimed before the checks: a folder whose item is skipped below stays claimed.
                    claimed.push_back(key);
                }
            }
            candidates.push_back(std::move(item));
            steps.push_back(Step{nullptr, candidates.size() - 1});
        }
    }
    std::vector<std::optional<std::string>> refusals(candidates.size());
    ParallelWork::run(static_cast<int>(candidates.size()), CleanupScanner::ruleWidth(), [&](int n) {
        CleanupItem& item = candidates[static_cast<size_t>(n)];
        if (item.url) refusals[static_cast<size_t>(n)] = refusal(item, policy);
    });

    Vetted out;
    for (const Step& step : steps) {
        if (step.warnings) {
            out.warnings.insert(out.warnings.end(), step.warnings->begin(), step.warnings->end());
        } else if (refusals[step.candidate]) {
            out.warnings.push_back(std::move(*refusals[step.candidate]));
        } else {
            out.items.push_back(std::move(candidates[step.candidate]));
        }
    }
    return out;
}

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
    for (const DiscoveredRepo& repo : found.repos) {
        // A linked worktree or a submodule is asked about as itself: its changes lie in this folder.
        const RepoWork work = OnlyOnThisMac::report(DiscoveredRepo{repo.root, false}, *git);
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

// What measuring learned about one item.
struct ItemMeasure {
    enum class Source { none, reused, measured } source = Source::none;
    std::string key;
    std::optional<SizeCache::Entry> entry;  // for the size cache
    // The repositories inside, from the walk that measured it; absent where no whole walk did.
    std::optional<OnlyOnThisMac::ReposInside> repos;
};

// Takes out every folder item that holds a repository with unsaved or unchecked work, four items at a
// time. An item whose walk noted the repositories inside is not listed again.
void guardRepositories(std::vector<CleanupItem>& items, std::vector<ItemMeasure>& measures,
                       std::vector<std::string>& warnings, const std::optional<GitClient>& git, double timeout) {
    std::vector<std::optional<std::string>> reasons(items.size());
    LockedBox<std::vector<std::optional<std::string>>> box(std::move(reasons));
    ParallelWork::run(static_cast<int>(items.size()), 4, [&](int n) {
        const CleanupItem& item = items[static_cast<size_t>(n)];
        if (!item.url) return;
        const std::string folder = plainPath(*item.url);
        struct stat st {};
        if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
        std::optional<OnlyOnThisMac::ReposInside>& noted = measures[static_cast<size_t>(n)].repos;
        if (!noted) {
            const WalkDeadline deadline = std::chrono::system_clock::now() +
                                          std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                              std::chrono::duration<double>(timeout));
            noted = OnlyOnThisMac::reposInside(folder, deadline);
        }
        auto reason = unsavedWork(folder, *noted, git);
        if (reason) box.withLock([&](auto& all) { all[static_cast<size_t>(n)] = std::move(reason); });
    });
    reasons = box.withLock([](auto& all) { return std::move(all); });
    std::vector<CleanupItem> kept;
    std::vector<ItemMeasure> keptMeasures;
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

// The repositories a walk from `key` noted, as looking in `folder` (the same folder, perhaps reached
// by another path) finds them; absent when the walk can't stand in for that look: it was stopped,
// or met another volume (a look enters a folder mounted from the same one).
std::optional<OnlyOnThisMac::ReposInside> reposNoted(const BulkWalk::Part& whole, const std::string& key,
                                                     const std::string& folder) {
    if (whole.stopped || whole.report.otherVolumeEntries > 0) return std::nullopt;
    OnlyOnThisMac::ReposInside found;
    const std::string_view base = key == "/" ? std::string_view() : std::string_view(key);
    for (const BulkWalk::GitEntry& entry : whole.gitEntries) {
        std::string_view path = entry.folder;
        if (path == key) {
            found.repos.push_back(DiscoveredRepo{folder, entry.isFile});
            continue;
        }
        if (!Text::startsWith(path, base) || path.size() <= base.size() || path[base.size()] != '/')
            return std::nullopt;
        const std::string_view relative = path.substr(base.size());
        // A look never enters a ".git" folder.
        if (relative.find("/.git/") != std::string_view::npos || Text::endsWith(relative, "/.git")) continue;
        found.repos.push_back(DiscoveredRepo{(folder == "/" ? std::string() : folder) + std::string(relative),
                                             entry.isFile});
    }
    std::sort(found.repos.begin(), found.repos.end(),
              [](const DiscoveredRepo& a, const DiscoveredRepo& b) { return a.root.native() < b.root.native(); });
    return found;
}

// One tree to measure, shared by every item with the same cache key and clone setting. A folder
// that holds other measured folders on the same device walks around exactly them and settles its
// hard links together with theirs, so no tree is walked twice and no file is counted twice.
struct Job {
    std::vector<size_t> items;
    std::string key;
    bool clones = false;
    bool folder = false;
    uint64_t device = 0;
    double expected = defaultExpectedSeconds;
    int64_t cachedFiles = 0;
    std::vector<size_t> inner;  // jobs directly inside this one
    bool done = false;
    BulkWalk::Part whole;  // this tree's walk with the inner ones', links unsettled
    SizeReport report;
    double seconds = 0;
};

struct Measured {
    std::map<std::string, SizeCache::Entry> entries;
    int reused = 0;
    int measured = 0;

    // What the kept items' measuring adds to the size cache, in the order it was learned.
    explicit Measured(const std::vector<ItemMeasure>& measures) {
        for (const ItemMeasure& measure : measures) {
            if (measure.source != ItemMeasure::Source::reused) continue;
            entries[measure.key] = *measure.entry;
            reused += 1;
        }
        for (const ItemMeasure& measure : measures) {
            if (measure.source != ItemMeasure::Source::measured) continue;
            measured += 1;
            if (measure.entry) entries[measure.key] = *measure.entry;
        }
    }
    Measured() = default;
};

class Measuring {
public:
    Measuring(const CleanupScanner& scanner, const ScanContext& context, Date startedAt,
              const CleanupScanner::Progress& progress)
        : scanner_(scanner), context_(context), startedAt_(startedAt), progress_(progress) {}

    // Sizes the items and says, for each, where its size came from.
    std::vector<ItemMeasure> run(std::vector<CleanupItem>& items);

private:
    void send(const ScanProgress& message) const {
        if (progress_) progress_(message);
    }
    std::set<std::string> reusableKeys(const std::optional<SizeCache>& loaded,
                                       const std::vector<std::pair<size_t, std::string>>& needed) const;
    void linkNested(std::vector<Job>& jobs) const;
    void measure(Job& job, const std::vector<Job>& jobs, const std::vector<CleanupItem>& items,
                 CleanupScanner::ProgressEstimate& estimate, LockedBox<double>& finished,
                 BulkWalk::Crew& crew) const;

    const CleanupScanner& scanner_;
    const ScanContext& context_;
    Date startedAt_;
    const CleanupScanner::Progress& progress_;
};

std::set<std::string> Measuring::reusableKeys(const std::optional<SizeCache>& loaded,
                                              const std::vector<std::pair<size_t, std::string>>& needed) const {
    std::set<std::string> reusable;
    if (!scanner_.reuseSizes || !loaded) return reusable;
    const auto history = scanner_.journal->historyID(context_.home);
    if (!history || *history != loaded->history) return reusable;
    const double age = std::chrono::duration<double>(startedAt_ - loaded->savedAt).count();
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

void Measuring::linkNested(std::vector<Job>& jobs) const {
    auto inside = [](const std::string& key, const std::string& folder) {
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
            const bool direct = std::none_of(candidates.begin(), candidates.end(),
                                             [&](size_t other) { return inside(jobs[c].key, jobs[other].key); });
            if (direct) jobs[o].inner.push_back(c);
        }
    }
}

void Measuring::measure(Job& job, const std::vector<Job>& jobs, const std::vector<CleanupItem>& items,
                        CleanupScanner::ProgressEstimate& estimate, LockedBox<double>& finished,
                        BulkWalk::Crew& crew) const {
    const CleanupItem& first = items[job.items.front()];
    BulkWalk walk;
    walk.clonesAware = job.clones;
    walk.notesGitEntries = true;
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
            if (previous >= 1) {
                const double share = std::min(static_cast<double>(files) / static_cast<double>(previous), walkShare);
                message = estimate.throttled(measuring, base + share * expected);
            } else {
                message = estimate.throttled(measuring + ": " + DisplayTexts::grouped(files) + " files so far", base);
            }
            if (message) send(*message);
        };
    }
    const double began = steadySeconds();
    std::vector<BulkWalk::Part> parts{walk.runPart(plainPath(*first.url), crew)};
    job.seconds = steadySeconds() - began;
    for (size_t i : job.inner) {
        parts.push_back(jobs[i].whole);
        job.seconds += jobs[i].seconds;
    }
    job.whole = BulkWalk::merge(parts);
    job.report = BulkWalk::settle(job.whole);
    finished.withLock([&](double& sum) { sum += job.expected; });
}

std::vector<ItemMeasure> Measuring::run(std::vector<CleanupItem>& items) {
    std::vector<ItemMeasure> result(items.size());
    std::vector<std::pair<size_t, std::string>> needed;
    for (size_t i = 0; i < items.size(); ++i)
        if (!items[i].size && items[i].url) needed.emplace_back(i, SizeCache::canonicalPath(*items[i].url));

    const std::optional<SizeCache> loaded = scanner_.sizeCache ? scanner_.sizeCache->load() : std::nullopt;
    const std::set<std::string> reusable = reusableKeys(loaded, needed);
    auto expectedClones = [&](const CleanupItem& item) {
        return item.tier == Tier::protected_ ? false : scanner_.usage.clonesAware;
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
        if (::lstat(plainPath(*item.url).c_str(), &st) == 0) {
            job.folder = S_ISDIR(st.st_mode);
            job.device = static_cast<uint64_t>(st.st_dev);
        }
        if (const SizeCache::Entry* old = cachedEntry(key)) {
            job.expected = old->seconds;
            job.cachedFiles = old->size.fileCount;
        }
        jobs.push_back(std::move(job));
    }
    linkNested(jobs);

    double total = 0;
    for (const Job& job : jobs)
        if (!job.done) total += job.expected;
    CleanupScanner::ProgressEstimate estimate(std::max(total, smallestTotal));
    LockedBox<double> finished{0.0};
    bool measuredAny = false;
    // Most items are small: their walks share the threads and rings rather than each starting its own.
    std::optional<BulkWalk::Crew> crew;
    if (!jobs.empty()) crew.emplace();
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
            measure(jobs[ready[static_cast<size_t>(n)]], jobs, items, estimate, finished, *crew);
        });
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
        if (item.fingerprint && fitsEntry(item.fingerprint->device)) {
            measure.entry = SizeCache::Entry{job.report, static_cast<int32_t>(item.fingerprint->device),
                                             item.fingerprint->inode, job.seconds, job.clones};
        }
        if (job.folder) measure.repos = reposNoted(job.whole, job.key, plainPath(*item.url));
    }
    if (measuredAny && progress_) send(estimate.progress("Sorting the results", estimate.total()));
    return result;
}

}  // namespace

CleanupScanner::CleanupScanner(std::vector<std::shared_ptr<const CleanupRule>> rules_, DiskUsage usage_,
                               double perItemTimeout_, std::optional<SizeCacheStore> sizeCache_, bool reuseSizes_,
                               std::shared_ptr<const ChangeJournal> journal_)
    : rules(std::move(rules_)),
      usage(usage_),
      perItemTimeout(perItemTimeout_),
      sizeCache(std::move(sizeCache_)),
      reuseSizes(reuseSizes_),
      journal(journal_ ? std::move(journal_) : std::make_shared<FSEventsJournal>()) {}

int CleanupScanner::ruleWidth() {
    static const int width = std::min(std::max(platform::activeProcessorCount(), 4), 8);
    return width;
}

ScanResult CleanupScanner::scan(const ScanContext& given, const Progress& progress) const {
    ScanResult result;
    result.startedAt = IsoDate::now();
    const uint64_t eventID = journal->currentEventID();
    ScanContext context = given;
    // Every rule and check of this scan shares what git said about each repository.
    if (context.git) context.git = context.git->forOneScan();
    auto send = [&](const ScanProgress& message) {
        if (progress) progress(message);
    };

    if (!context.cacheDirectory && sizeCache) context.cacheDirectory = sizeCache->url.parent_path();

    result.notAllowed = RepoDiscovery::notAllowed(context.projectRoots);
    for (const auto& root : result.notAllowed) {
        result.warnings.push_back("macOS didn't let Mivane look in " + context.policy.display(root) +
                                  ", so the projects there weren't checked.");
    }
    if (context.repos.empty()) {
        send(ScanProgress("Finding repositories"));
        context.repos = RepoDiscovery::find(context.projectRoots, context.policy, repoSearchDepth);
    }
    send(ScanProgress("Looking for things to clean"));

    const int count = static_cast<int>(rules.size());
    LockedBox<std::vector<std::optional<RuleOutput>>> slots{std::vector<std::optional<RuleOutput>>(rules.size())};
    LockedBox<int> checked{0};
    ParallelWork::run(count, ruleWidth(), [&](int i) {
        std::optional<RuleOutput> output;
        try {
            const ScanContext own = context;
            output = rules[static_cast<size_t>(i)]->candidates(own);
        } catch (...) {
            // A rule must not fail; one that throws anyway leaves its slot empty.
        }
        slots.withLock([&](auto& list) { list[static_cast<size_t>(i)] = std::move(output); });
        const int done = checked.withLock([](int& value) { return ++value; });
        if (progress) {
            send(ScanProgress("Looking for things to clean: " + std::to_string(done) + " of " + std::to_string(count) +
                              " checks done"));
        }
    });

    Vetted vetted = mergeAndVet(rules, slots.stored, context.policy);
    result.warnings.insert(result.warnings.end(), vetted.warnings.begin(), vetted.warnings.end());
    std::vector<CleanupItem> items = std::move(vetted.items);
    // Measured first: the walks note the repositories inside each folder, so that the check for them
    // need not list every folder again.
    std::vector<ItemMeasure> measures(items.size());
    try {
        measures = Measuring(*this, context, result.startedAt, progress).run(items);
    } catch (const std::exception&) {
        // Measuring reads the disk only; what it could not finish stays unmeasured.
    }
    guardRepositories(items, measures, result.warnings, context.git, perItemTimeout);
    Measured measured(measures);
    result.reusedSizes = measured.reused;
    result.measuredSizes = measured.measured;

    if (sizeCache) {
        if (auto history = journal->historyID(context.home)) {
            sizeCache->save(SizeCache(*history, eventID, result.startedAt, std::move(measured.entries)));
        }
    }

    for (auto& item : items) applySizeFindings(item);
    std::stable_sort(items.begin(), items.end(), [](const CleanupItem& a, const CleanupItem& b) {
        if (a.tier != b.tier) return tierRank(a.tier) < tierRank(b.tier);
        const int64_t x = a.size ? a.size->freeableBytes : 0;
        const int64_t y = b.size ? b.size->freeableBytes : 0;
        return x > y;
    });

    result.items = std::move(items);
    result.repos = context.repos;
    result.space = VolumeSpace::quick(context.home);
    result.finishedAt = IsoDate::now();
    return result;
}

void CleanupScanner::applySizeFindings(CleanupItem& item) {
    if (!item.size) return;
    auto lower = [&item] {
        if (item.tier == Tier::safe) item.tier = Tier::decision;
        item.recommended.reset();
    };
    if (item.size->credentialNamedFiles > 0) {
        std::string note = "Contains " + std::to_string(item.size->credentialNamedFiles) +
                           " file(s) named like keys or secrets, counted by name only and never opened.";
        if (item.ecosystem == Ecosystem::node) note += " Packages often ship test certificates.";
        item.notes.push_back(std::move(note));
        lower();
    }
    if (!item.size->complete) {
        item.notes.push_back("Couldn't measure everything inside, so the size may be low.");
        lower();
    }
}

CleanupScanner::ProgressEstimate::ProgressEstimate(double total, std::function<double()> clock)
    : total_(std::max(total, smallestTotal)),
      clock_(clock ? std::move(clock) : std::function<double()>(steadySeconds)),
      started_(clock_()),
      lastSent_(-std::numeric_limits<double>::infinity()) {}

ScanProgress CleanupScanner::ProgressEstimate::progress(const std::string& message, double done) const {
    double fraction = done / total_;
    if (!(fraction > 0)) fraction = 0;
    fraction = std::min(fraction, 1.0);
    const double elapsed = clock_() - started_;
    std::optional<double> left;
    if (fraction >= 0.1 && elapsed >= 1.5 && fraction < 1) left = (1 - fraction) * elapsed / fraction;
    return ScanProgress(message, fraction, left);
}

std::optional<ScanProgress> CleanupScanner::ProgressEstimate::throttled(const std::string& message, double done) {
    std::lock_guard guard(lock_);
    const double now = clock_();
    if (now - lastSent_ < throttleInterval) return std::nullopt;
    lastSent_ = now;
    return progress(message, done);
}

}  // namespace tesset
