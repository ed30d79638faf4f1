#pragma once
#include "core/scan/scan_context.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tesset {

// Offers each known browser's cache folder under ~/Library/Caches, safe to move; the browser's
// profile lives elsewhere and is never touched.
struct BrowserCacheRule : CleanupRule {
    struct Browser {
        std::string name;
        std::string cache;    // relative to ~/Library/Caches; may hold a "/"
        std::string process;  // the running browser's process name
        bool needsFullDiskAccess = false;

        bool operator==(const Browser&) const = default;
    };
    // Whether folders that need Full Disk Access may be read; called from any thread.
    using LookPrivate = std::function<bool(const std::filesystem::path& home)>;

    static inline const std::string ruleID = "browser.cache";

    std::vector<Browser> browsers;
    LookPrivate canLookPrivate;

    // The default test: Full Disk Access known to be granted (an answer that cannot tell is no).
    explicit BrowserCacheRule(std::vector<Browser> browsers = table(), LookPrivate canLookPrivate = nullptr);

    // The known browsers, in the order their items come.
    static const std::vector<Browser>& table();

    std::string id() const override { return ruleID; }
    RuleOutput candidates(const ScanContext& context) const override;
};

}  // namespace tesset
