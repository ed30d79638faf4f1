/*
 * Checks the rule registry's table of rows against the rule lists built from it. The rows fix the
 * merge order and say which rules are scheduled, and the built lists have to follow them while
 * leaving out rows that have no maker yet. Further tests pick concrete rules out of the default
 * list by type, to check their settings and their answers for an empty home folder.
 */
#include "core/rules/rule_registry.h"
#include "core/scan/app_cache_rule.h"
#include "core/scan/browser_cache_rule.h"
#include "core/scan/cleanup_scanner.h"
#include "core/scan/container_cache_rule.h"
#include "core/scan/device_backups_rule.h"
#include "core/scan/editor_extensions_rule.h"
#include "core/scan/everyday_app_rule.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <set>

using namespace tesset;
using Strings = std::vector<std::string>;

namespace {

Strings ids(const RuleRegistry::Rules& rules) {
    Strings out;
    for (const auto& rule : rules) out.push_back(rule->id());
    return out;
}

// The rows that have a rule now, optionally the scheduled ones only.
Strings builtIds(bool scheduledOnly) {
    Strings out;
    // A row with an empty maker is passed over even if it is scheduled, so the result can be
    // shorter than the table but keeps its order.
    for (const auto& entry : RuleRegistry::entries())
        if (entry.make && (entry.scheduled || !scheduledOnly)) out.push_back(entry.id);
    return out;
}

// Throws where the type is missing, so a test fails with a message and the returned reference is
// valid. It points into the list, which must outlive it.
template <typename Rule>
const Rule& find(const RuleRegistry::Rules& rules) {
    for (const auto& rule : rules)
        if (auto* found = dynamic_cast<const Rule*>(rule.get())) return *found;
    throw std::runtime_error("rule missing");
}

}  // namespace

TEST(RuleRegistry, ListsEveryRuleInMergeOrder) {
    Strings all;
    Strings scheduled;
    for (const auto& entry : RuleRegistry::entries()) {
        all.push_back(entry.id);
        if (entry.scheduled) scheduled.push_back(entry.id);
    }
    const Strings expected{"xcode",         "simulator",         "node.caches",      "node.modules",
                           "gradle",        "android",           "cocoapods",        "python.caches",
                           "projects.builds", "homebrew.cache",  "rust.cargo",       "go.caches",
                           "java.maven",    "flutter.pub",       "unity.caches",     "editor.extensions",
                           "projects.declared", "devices.updates", "browser.cache",  "docker",
                           "homebrew.cleanup", "node.versions",  "app.cache",        "app.containerCache",
                           "app.everyday",  "devices.backups"};
    EXPECT_EQ(all, expected);
    // The scheduled rows must be the unbroken head of the table, from xcode to browser.cache;
    // docker, the twentieth, is the first that isn't scheduled.
    EXPECT_EQ(scheduled, Strings(expected.begin(), expected.begin() + 19));
    // A set drops duplicates, so equal sizes prove that no id occurs twice.
    EXPECT_EQ(std::set<std::string>(all.begin(), all.end()).size(), all.size());

    // The lists hold the rules built so far, in that order; once every rule is built they have 19 and 26.
    EXPECT_EQ(ids(RuleRegistry::scheduledRules()), builtIds(true));
    EXPECT_EQ(ids(RuleRegistry::defaultRules()), builtIds(false));
    // A row counts as either built or waiting. One missing from both lists would make 25.
    EXPECT_EQ(RuleRegistry::defaultRules().size() + RuleRegistry::waiting().size(), 26u);
}

TEST(RuleRegistry, OnlyTheCacheRulesAndTheDeclaredCleanupYield) {
    const std::set<std::string> yielding{"projects.declared", "app.cache", "app.containerCache"};
    const auto rules = RuleRegistry::defaultRules();
    ASSERT_FALSE(rules.empty());
    // Compared in both directions: a listed rule that stops yielding fails, and so does an
    // unlisted one that starts to.
    for (const auto& rule : rules) EXPECT_EQ(rule->yieldsToOtherRules(), yielding.contains(rule->id())) << rule->id();
}

TEST(RuleRegistry, BuildsFreshRulesWithTheirSettings) {
    const auto first = RuleRegistry::defaultRules();
    const auto second = RuleRegistry::defaultRules();
    ASSERT_EQ(first.size(), second.size());
    // Both lists are still alive here, so different addresses do mean different objects and not
    // reused memory.
    for (size_t i = 0; i < first.size(); ++i) EXPECT_NE(first[i].get(), second[i].get());

    EXPECT_EQ(find<EditorExtensionsRule>(first).editors, EditorExtensionsRule::table());
    EXPECT_EQ(find<BrowserCacheRule>(first).browsers, BrowserCacheRule::table());
    EXPECT_EQ(find<AppCacheRule>(first).minimumBytes, 50'000'000);
    EXPECT_EQ(find<ContainerCacheRule>(first).minimumBytes, 50'000'000);
    EXPECT_EQ(find<ContainerCacheRule>(first).photoAnalysisBytes, 1'000'000'000);
    EXPECT_EQ(find<EverydayAppRule>(first).minimumBytes, 50'000'000);

    // The Full Disk Access test answers no when the probe cannot tell (no Trash folder here).
    tesset::testing::TempDir home("home");
    EXPECT_FALSE(find<BrowserCacheRule>(first).canLookPrivate(home.path()));
    EXPECT_FALSE(find<ContainerCacheRule>(first).canLook(home.path()));
    EXPECT_FALSE(find<DeviceBackupsRule>(first).canLook(home.path()));
}
