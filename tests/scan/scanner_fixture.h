/*
 * Lets a test dictate what the rules report, so that only the scanner's handling of it is under
 * test. Items from itemAt or sized go into a rule, the rules into scannerWith, and the scan runs
 * on a context from contextFor. Afterwards find picks an item out of the result, and Collected
 * holds the progress reported on the way.
 */
#pragma once
// Rules made up for a test, the scanner over them, and what it reports.
#include "core/scan/cleanup_scanner.h"
#include "tests/support/fake_runner.h"
#include "tests/support/temp_dir.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace tesset::testing::scanning {

namespace fs = std::filesystem;

struct FakeRule : CleanupRule {
    std::string name;
    bool yields = false;
    RuleOutput output;
    // Not a constructor argument: set it on the rule before scanning. The throw comes before the
    // return, so none of the rule's items or warnings get out.
    bool throws = false;

    FakeRule(std::string name_, bool yields_, std::vector<CleanupItem> items, std::vector<std::string> warnings = {})
        : name(std::move(name_)), yields(yields_), output{std::move(items), std::move(warnings)} {}
    std::string id() const override { return name; }
    bool yieldsToOtherRules() const override { return yields; }
    RuleOutput candidates(const ScanContext&) const override {
        if (throws) throw std::runtime_error("broken rule");
        return output;
    }
};

// Hands items over while it still looks, as a rule that goes through repositories does.
struct OfferingRule : FakeRule {
    // Separate from output: an item listed only here is offered early but missing from the rule's
    // final answer.
    std::vector<CleanupItem> ahead;
    using FakeRule::FakeRule;
    RuleOutput candidates(const ScanContext& context) const override {
        if (context.offerAhead) context.offerAhead(ahead);
        return FakeRule::candidates(context);
    }
};

// Leaving out roots passes an empty list, not nullopt. The fixed time keeps runs comparable.
inline ScanContext contextFor(const fs::path& home, std::vector<fs::path> roots = {}) {
    return ScanContext::make(home, std::nullopt, std::make_shared<tesset::testing::FakeRunner>(), std::nullopt,
                             std::nullopt, std::move(roots), IsoDate::fromUnix(1'750'000'000));
}

// Only builds the record; the folder must be made separately. A relative part starting with a
// slash would replace home in the joined path.
inline CleanupItem itemAt(const std::string& rule, const fs::path& home, const std::string& relative,
                   Tier tier = Tier::safe) {
    return CleanupItem(rule, relative, "~/" + relative, home / relative, Ecosystem::apps, tier,
                       CleanupAction::moveToTrash(), "lose", "back");
}

// Has its size already but no path, so ScanResult::total leaves it out when its second argument is
// true.
inline CleanupItem sized(const std::string& title, Tier tier, int64_t freeable, Ecosystem ecosystem = Ecosystem::apps) {
    CleanupItem item("r.sized", title, title, std::nullopt, ecosystem, tier, CleanupAction::moveToTrash(), "", "");
    SizeReport size;
    size.freeableBytes = freeable;
    item.size = size;
    return item;
}

inline std::shared_ptr<FakeRule> rule(std::string name, bool yields, std::vector<CleanupItem> items,
                               std::vector<std::string> warnings = {}) {
    return std::make_shared<FakeRule>(std::move(name), yields, std::move(items), std::move(warnings));
}

// Points into result, so keep the result in a variable: a pointer into a temporary dangles once
// the statement ends. Gives the first match, or null.
inline const CleanupItem* find(const ScanResult& result, const std::string& id) {
    for (const auto& item : result.items)
        if (item.id == id) return &item;
    return nullptr;
}

// The callback holds a pointer to this object, which must therefore outlive the scan. Adding takes
// the lock, but messages does not, so read only after the scan has returned.
class Collected {
public:
    CleanupScanner::Progress callback() {
        return [this](const ScanProgress& p) {
            std::lock_guard guard(lock);
            all.push_back(p);
        };
    }
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const auto& p : all) out.push_back(p.message);
        return out;
    }
    std::vector<ScanProgress> all;
    mutable std::mutex lock;
};

// Sizes carry over between two scanners only through a shared store: pass the same one to both,
// with reuse true.
inline CleanupScanner scannerWith(std::vector<std::shared_ptr<const CleanupRule>> rules,
                           std::shared_ptr<const ChangeJournal> journal, std::optional<SizeCacheStore> store = {},
                           bool reuse = false, bool clonesAware = false) {
    return CleanupScanner(std::move(rules), DiskUsage{clonesAware}, 120, std::move(store), reuse, std::move(journal));
}

// Names restart at f0 on each call, so 2 files and then 3 in one folder leave three names, not
// five.
inline void makeFiles(const fs::path& folder, int count, int64_t size = 100) {
    for (int i = 0; i < count; ++i) tesset::testing::makeFile(folder / ("f" + std::to_string(i)), size);
}

}  // namespace tesset::testing::scanning
