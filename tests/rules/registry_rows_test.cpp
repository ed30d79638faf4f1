/*
 * Sets CARGO_HOME to two values in turn and asks the registry for its scheduled rules after each
 * change, expecting seven rule types to carry the value just set. An environment kept from the
 * first read would fail the second pass.
 */
#include "core/devrules/cocoapods_rule.h"
#include "core/devrules/go_rule.h"
#include "core/devrules/python_cache_rule.h"
#include "core/devrules/homebrew_cache_rule.h"
#include "core/devrules/node_cache_rule.h"
#include "core/devrules/package_cache_rules.h"
#include "core/scan/cleanup_scanner.h"
#include "core/rules/rule_registry.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace tesset;

namespace {

template <typename Rule>
const Rule* find(const std::vector<std::shared_ptr<const CleanupRule>>& rules) {
    for (const auto& rule : rules)
        if (auto* found = dynamic_cast<const Rule*>(rule.get())) return found;
    return nullptr;
}

}  // namespace

TEST(DeveloperRuleRows, AChangedVariableIsSeenOnTheNextRead) {
    const char* before = std::getenv("CARGO_HOME");
    // Copied into a string because setenv may overwrite or free the storage that getenv pointed
    // into.
    const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
    for (const char* value : {"/first/cargo", "/second/cargo"}) {
        ::setenv("CARGO_HOME", value, 1);
        // Held in a local for the whole pass: the loop below keeps raw pointers into these rule
        // objects.
        const auto rules = RuleRegistry::scheduledRules();
        for (const auto* environment :
             {&find<CargoRule>(rules)->environment, &find<PubCacheRule>(rules)->environment,
              &find<CocoaPodsRule>(rules)->environment, &find<HomebrewCacheRule>(rules)->environment,
              &find<NodeCacheRule>(rules)->environment, &find<PythonCacheRule>(rules)->environment,
              &find<GoRule>(rules)->environment})
            EXPECT_EQ(environment->at("CARGO_HOME"), value);
    }
    if (saved)
        ::setenv("CARGO_HOME", saved->c_str(), 1);
    else
        ::unsetenv("CARGO_HOME");
}
