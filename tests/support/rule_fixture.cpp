/*
 * Gives rule tests a scan context with a fake runner and reduces a rule's output to titles that
 * are easy to compare.
 */
#include "tests/support/rule_fixture.h"

#include "tests/support/fake_runner.h"

namespace tesset::testing {

ScanContext ruleContext(const std::filesystem::path& home) {
    // The date is fixed, so ages don't depend on the day the test runs.
    return ScanContext::make(home, std::nullopt, std::make_shared<FakeRunner>(), std::nullopt, std::nullopt,
                             std::vector<std::filesystem::path>{}, IsoDate::fromUnix(1'750'000'000));
}

std::vector<std::string> titles(const RuleOutput& output) {
    std::vector<std::string> out;
    for (const auto& item : output.items) out.push_back(item.title);
    return out;
}

}  // namespace tesset::testing
