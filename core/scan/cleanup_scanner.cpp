#include "core/scan/cleanup_scanner.h"

#include "core/foundation/fingerprint.h"
#include "core/foundation/locked_box.h"
#include "core/foundation/parallel_work.h"
#include "core/foundation/paths.h"
#include "core/foundation/text.h"
#include "core/foundation/volume_space.h"
#include "core/git/only_on_this_mac.h"
#include "core/git/repo_discovery.h"
#include "core/scan/cleanup_measuring.h"
#include "core/scan/repository_guard.h"
#include "platform/file_descriptor.h"
#include "platform/look.h"
#include "platform/processors.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <future>
#include <iterator>
#include <map>
#include <set>
#include <system_error>
#include <thread>

namespace tesset {

namespace {

using CleanupMeasuring::ItemMeasure;
using CleanupMeasuring::Measuring;
using CleanupMeasuring::MeasuringAhead;
using Paths::plainPath;

constexpr int repoSearchDepth = 6;

// The merge key of an item's folder: its standardised path with a final "/".
std::string claimKey(const std::filesystem::path& url) {
    std::string key = Paths::standardized(url.native());
    if (key.empty() || key.back() != '/') key += '/';
    return key;
}

int tierRank(Tier tier) { return static_cast<int>(tier); }

struct Vetted {
    std::vector<CleanupItem> items;
    std::vector<std::string> warnings;
};

// Why an offered file or folder must not be offered, or the fingerprint it carries when it passes.
CleanupMeasuring::Vetting vet(const CleanupItem& item, const ProtectionPolicy& policy) {
    const bool picked = item.pickedByYou.value_or(false);
    const auto verdict =
        picked ? policy.checkPicked(*item.url) : policy.check(*item.url, item.repository.has_value(), false);
    if (!verdict.isAllowed()) return {"Skipped " + item.location + ": " + *verdict.blockedReason, std::nullopt};
    const auto fingerprint = Fingerprint::of(plainPath(*item.url));
    if (!fingerprint || fingerprint->isSymbolicLink)
        return {"Skipped " + item.location + ": it is missing or a symbolic link.", std::nullopt};
    // A link higher up (a cache folder pointing into a project) would offer another folder's item.
    if (!picked && policy.leadsOutOfItsFolder(*item.url))
        return {"Skipped " + item.location + ": a folder on its path is a symbolic link.", std::nullopt};
    return {std::nullopt, fingerprint};
}

Vetted mergeAndVet(const std::vector<std::shared_ptr<const CleanupRule>>& rules,
                   std::vector<std::optional<RuleOutput>>& slots, const ProtectionPolicy& policy,
                   const MeasuringAhead& ahead, const std::function<bool(const CleanupItem&)>& wanted) {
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
            if (wanted && !wanted(item)) continue;
            candidates.push_back(std::move(item));
            steps.push_back(Step{nullptr, candidates.size() - 1});
        }
    }
    // Most items were checked when they were offered: only the others start threads.
    std::vector<std::optional<std::string>> refusals(candidates.size());
    std::vector<size_t> unvetted;
    const auto take = [&](size_t n, CleanupMeasuring::Vetting vetting) {
        refusals[n] = std::move(vetting.refusal);
        if (!refusals[n]) candidates[n].fingerprint = vetting.fingerprint;
    };
    for (size_t n = 0; n < candidates.size(); ++n) {
        if (!candidates[n].url) continue;
        if (auto vetting = ahead.vetted(candidates[n])) {
            take(n, std::move(*vetting));
        } else {
            unvetted.push_back(n);
        }
    }
    ParallelWork::run(static_cast<int>(unvetted.size()), CleanupScanner::ruleWidth(), [&](int u) {
        const size_t n = unvetted[static_cast<size_t>(u)];
        take(n, vet(candidates[n], policy));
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

// A home that can't be listed or entered hides all that is in it: said in one sentence, so the
// scan's few finds aren't taken for all there is.
std::optional<std::string> homeUnreadable(const std::filesystem::path& home) {
    if (home.empty()) return std::nullopt;
    const platform::FileDescriptor fd(platform::openRetrying(AT_FDCWD, home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    int error = fd.ok() ? 0 : errno;
    if (fd.ok()) error = platform::lookAt(fd.get(), ".").error;  // entering it, as every rule does
    if (error == 0 || error == ENOENT) return std::nullopt;
    return "Mivane couldn't read your home folder " + home.string() + " (" + std::strerror(error) +
           "), so nothing in it was looked at.";
}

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
    context.shared = std::make_shared<SharedAnswers>();
    context.wanted = wanted;
    auto send = [&](const ScanProgress& message) {
        if (progress) progress(message);
    };

    if (!context.cacheDirectory && sizeCache) context.cacheDirectory = sizeCache->url.parent_path();
    if (!context.toolAnswers) context.toolAnswers = std::make_shared<ToolQuery::Answers>();
    // The tools (a Python or a Node.js each) answer while the repositories are found and the other
    // rules run; the rules that need them then wait only for what is still out.
    std::jthread askingAhead;
    try {
        askingAhead = std::jthread([this, early = context] {
            ParallelWork::run(static_cast<int>(rules.size()), ruleWidth(), [&](int i) {
                try {
                    rules[static_cast<size_t>(i)]->askAhead(early);
                } catch (...) {
                    // The rule asks again itself.
                }
            });
        });
    } catch (const std::system_error&) {
        // No thread to spare: the rules ask when they run.
    }

    if (auto sentence = homeUnreadable(context.home)) result.unreadable.push_back(std::move(*sentence));
    result.notAllowed = RepoDiscovery::notAllowed(context.projectRoots);
    for (const auto& root : result.notAllowed) {
        result.warnings.push_back("macOS didn't let Mivane look in " + context.policy.display(root) +
                                  ", so the projects there weren't checked.");
    }
    // The repositories are found while the rules that don't read them already look (a thread of
    // its own when one is free, else by the first rule that waits for them).
    std::shared_future<std::vector<DiscoveredRepo>> repos;
    if (context.repos.empty()) {
        send(ScanProgress("Finding repositories"));
        repos = std::async(std::launch::async | std::launch::deferred,
                           [&roots = context.projectRoots, &policy = context.policy] {
                               return RepoDiscovery::find(roots, policy, repoSearchDepth);
                           })
                    .share();
    } else {
        std::promise<std::vector<DiscoveredRepo>> given;
        given.set_value(context.repos);
        repos = given.get_future().share();
    }
    send(ScanProgress("Looking for things to clean"));

    // Each rule's items are walked as soon as it offers them, while the slower rules still look, and
    // the repositories a walk meets are checked at once.
    const std::optional<SizeCache> loaded = sizeCache ? sizeCache->load() : std::nullopt;
    RepositoryGuard repositories(context.git, perItemTimeout);
    MeasuringAhead ahead(
        [&policy = context.policy](const CleanupItem& offered) { return vet(offered, policy); }, usage.clonesAware,
        perItemTimeout, loaded, reuseSizes,
        [&repositories](const std::string& folder, const OnlyOnThisMac::ReposInside& found) {
            repositories.checkAhead(folder, found);
        });
    const auto offerWanted = [&](const std::vector<CleanupItem>& offered) {
        if (!wanted) return ahead.offer(offered);
        try {
            std::vector<CleanupItem> some;
            std::copy_if(offered.begin(), offered.end(), std::back_inserter(some), wanted);
            ahead.offer(some);
        } catch (const std::exception&) {
            // What wasn't taken here is checked and measured after the merge.
        }
    };
    context.offerAhead = offerWanted;

    const int count = static_cast<int>(rules.size());
    // The rules that read the repositories start last: they wait for them.
    std::vector<size_t> order;
    for (size_t i = 0; i < rules.size(); ++i)
        if (!rules[i]->readsRepositories()) order.push_back(i);
    for (size_t i = 0; i < rules.size(); ++i)
        if (rules[i]->readsRepositories()) order.push_back(i);
    LockedBox<std::vector<std::optional<RuleOutput>>> slots{std::vector<std::optional<RuleOutput>>(rules.size())};
    LockedBox<int> checked{0};
    ParallelWork::run(count, ruleWidth(), [&](int n) {
        const size_t i = order[static_cast<size_t>(n)];
        std::optional<RuleOutput> output;
        // What a rule that gives way offers may well be dropped by the merge: it is measured after it.
        const bool yields = rules[i]->yieldsToOtherRules();
        try {
            ScanContext own = context;
            if (yields) own.offerAhead = nullptr;
            if (rules[i]->readsRepositories()) own.repos = repos.get();
            output = rules[i]->candidates(own);
        } catch (...) {
            // A rule must not fail; one that throws anyway leaves its slot empty.
        }
        if (output && !yields) offerWanted(output->items);
        slots.withLock([&](auto& list) { list[i] = std::move(output); });
        const int done = checked.withLock([](int& value) { return ++value; });
        if (progress) {
            send(ScanProgress("Looking for things to clean: " + std::to_string(done) + " of " + std::to_string(count) +
                              " checks done"));
        }
    });

    context.repos = repos.get();
    Vetted vetted = mergeAndVet(rules, slots.stored, context.policy, ahead, wanted);
    result.warnings.insert(result.warnings.end(), vetted.warnings.begin(), vetted.warnings.end());
    std::vector<CleanupItem> items = std::move(vetted.items);
    // Measured first: the walks note the repositories inside each folder, so that the check for them
    // need not list every folder again.
    std::vector<ItemMeasure> measures(items.size());
    try {
        measures = Measuring(*this, context, result.startedAt, progress).run(items, loaded, ahead);
    } catch (const std::exception&) {
        // Measuring reads the disk only; what it could not finish stays unmeasured.
    }
    repositories.guard(items, measures, result.warnings);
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

}  // namespace tesset
