#pragma once
#include "core/foundation/change_journal.h"
#include "core/foundation/disk_usage.h"
#include "core/foundation/size_cache.h"
#include "core/scan/cleanup_item.h"
#include "core/scan/scan_context.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tesset {

// Turns a list of cleanup rules into one scan result: rules in parallel, items merged, vetted,
// measured (reusing sizes the change journal proves unchanged), sorted.
struct CleanupScanner {
    using Progress = std::function<void(const ScanProgress&)>;

    std::vector<std::shared_ptr<const CleanupRule>> rules;
    DiskUsage usage;              // only clonesAware is used
    double perItemTimeout = 120;  // seconds one item's walk may take
    std::optional<SizeCacheStore> sizeCache;
    bool reuseSizes = false;
    std::shared_ptr<const ChangeJournal> journal;
    // The items the caller will use; empty: all. The others still claim their folders in the merge,
    // so no rule that gives way offers them, but they are not checked, measured or returned.
    std::function<bool(const CleanupItem&)> wanted;

    CleanupScanner(std::vector<std::shared_ptr<const CleanupRule>> rules, DiskUsage usage, double perItemTimeout,
                   std::optional<SizeCacheStore> sizeCache, bool reuseSizes,
                   std::shared_ptr<const ChangeJournal> journal);

    // Active processors, at least 4 and at most 8; computed once.
    static int ruleWidth();

    // Blocks until done; never fails (problems become warning sentences). `progress` may be empty and
    // is called from this thread and from worker threads.
    ScanResult scan(const ScanContext& context, const Progress& progress = nullptr) const;

    // The notes and tier change that follow from an item's size report.
    static void applySizeFindings(CleanupItem& item);

    // Turns expected seconds of measuring into fractions and time left.
    class ProgressEstimate {
    public:
        // `clock` gives monotonic seconds; the default is the steady clock.
        explicit ProgressEstimate(double total, std::function<double()> clock = nullptr);

        ScanProgress progress(const std::string& message, double done) const;
        // The same at most once every 0.2 seconds; nothing in between.
        std::optional<ScanProgress> throttled(const std::string& message, double done);

        double total() const { return total_; }

    private:
        double total_;
        std::function<double()> clock_;
        double started_;
        std::mutex lock_;
        double lastSent_;
    };
};

}  // namespace tesset
