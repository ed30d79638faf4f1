/*
 * Turns a table of browsers into cleanup items, one for each browser whose cache folder exists
 * under the home's Library/Caches. The constructor settles which table and which access test to
 * use, and candidates then walks the table in order and skips what it may not read or can't find.
 * Each item carries the browser's process name, so that it counts as busy while that browser runs.
 */
#include "core/scan/browser_cache_rule.h"

#include "core/foundation/folder_access.h"

#include <sys/stat.h>

namespace tesset {

const std::vector<BrowserCacheRule::Browser>& BrowserCacheRule::table() {
    // The process names are compared exactly, case included, so "firefox" stays in lower case here
    // although people see "Firefox".
    static const std::vector<Browser> browsers{
        {"Safari", "com.apple.Safari", "Safari", true},
        {"Chrome", "Google/Chrome", "Google Chrome", false},
        {"Chrome Beta", "Google/Chrome Beta", "Google Chrome Beta", false},
        {"Chrome Canary", "Google/Chrome Canary", "Google Chrome Canary", false},
        {"Brave", "BraveSoftware/Brave-Browser", "Brave Browser", false},
        {"Brave Beta", "BraveSoftware/Brave-Browser-Beta", "Brave Browser Beta", false},
        {"Brave Nightly", "BraveSoftware/Brave-Browser-Nightly", "Brave Browser Nightly", false},
        {"Microsoft Edge", "Microsoft Edge", "Microsoft Edge", false},
        {"Opera", "com.operasoftware.Opera", "Opera", false},
        {"Firefox", "Firefox", "firefox", false},
        {"Vivaldi", "Vivaldi", "Vivaldi", false},
        {"Chromium", "Chromium", "Chromium", false},
    };
    return browsers;
}

BrowserCacheRule::BrowserCacheRule(std::vector<Browser> browsers_, LookPrivate canLookPrivate_)
    : browsers(std::move(browsers_)), canLookPrivate(std::move(canLookPrivate_)) {
    // An empty std::function throws when called, so the default goes in here and candidates can
    // call the test without checking it.
    if (!canLookPrivate) {
        canLookPrivate = [](const std::filesystem::path& home) {
            return FullDiskAccess::isGranted(home).value_or(false);
        };
    }
}

RuleOutput BrowserCacheRule::candidates(const ScanContext& context) const {
    RuleOutput output;
    const std::filesystem::path caches = context.home / "Library" / "Caches";
    const bool lookPrivate = canLookPrivate(context.home);
    for (const Browser& browser : browsers) {
        // Asked before lstat, so a folder that needs the access isn't touched without it. The
        // answer is taken once per scan and holds for the whole table.
        if (browser.needsFullDiskAccess && !lookPrivate) continue;
        const std::filesystem::path folder = caches / browser.cache;
        struct stat st {};
        // lstat of the name itself: a link is not a folder here.
        if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        const std::string& b = browser.name;
        CleanupItem item(ruleID, b + " cache", context.policy.display(folder), folder / "", Ecosystem::browsers,
                         Tier::safe, CleanupAction::moveToTrash(),
                         "Pages, scripts and images " + b +
                             " saved to load sites faster. Not your history, passwords, cookies or extensions; "
                             "those are in its profile, which Mivane never touches.",
                         b + " saves them again as you browse. Sites load a little slower at first.");
        item.waitsFor = std::vector<std::string>{browser.process};
        // The rule's id must stay in the table behind usual, which gives byItself for it;
        // otherwise the item has no comeback and sorts last.
        item.comeback = Comebacks::usual(ruleID);
        output.items.push_back(std::move(item));
    }
    return output;
}

}  // namespace tesset
