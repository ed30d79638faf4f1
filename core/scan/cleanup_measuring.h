#pragma once
#include "core/foundation/bulk_walk.h"
#include "core/foundation/locked_box.h"
#include "core/foundation/size_cache.h"
#include "core/git/only_on_this_mac.h"
#include "core/scan/cleanup_scanner.h"
#include "core/scan/measuring_ahead.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

// How a cleanup scan sizes its items (cleanup_measuring.cpp), and what the scan's other steps
// share with it.
namespace tesset::CleanupMeasuring {

// What measuring learned about one item.
struct ItemMeasure {
    enum class Source { none, reused, measured } source = Source::none;
    std::string key;
    std::optional<SizeCache::Entry> entry;  // for the size cache
    // The repositories inside, from the walk that measured it; absent where no whole walk did.
    std::optional<OnlyOnThisMac::ReposInside> repos;
};

// One tree to measure (see cleanup_measuring.cpp).
struct Job;

class Measuring {
public:
    Measuring(const CleanupScanner& scanner, const ScanContext& context, Date startedAt,
              const CleanupScanner::Progress& progress)
        : scanner_(scanner), context_(context), startedAt_(startedAt), progress_(progress) {}

    // Sizes the items and says, for each, where its size came from: `loaded` is the size cache as
    // the scan began, `ahead` what was walked while the rules looked.
    std::vector<ItemMeasure> run(std::vector<CleanupItem>& items, const std::optional<SizeCache>& loaded,
                                 MeasuringAhead& ahead);

private:
    void send(const ScanProgress& message) const {
        if (progress_) progress_(message);
    }
    std::set<std::string> reusableKeys(const std::optional<SizeCache>& loaded,
                                       const std::vector<std::pair<size_t, std::string>>& needed) const;
    void linkNested(std::vector<Job>& jobs) const;
    void measure(Job& job, const std::vector<Job>& jobs, const std::vector<CleanupItem>& items,
                 CleanupScanner::ProgressEstimate& estimate, LockedBox<double>& finished,
                 MeasuringAhead& ahead) const;

    const CleanupScanner& scanner_;
    const ScanContext& context_;
    Date startedAt_;
    const CleanupScanner::Progress& progress_;
};

}  // namespace tesset::CleanupMeasuring
