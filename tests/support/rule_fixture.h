#pragma once
#include "core/scan/scan_context.h"

#include <filesystem>
#include <string>
#include <vector>

namespace tesset::testing {

// A context for running one rule over a fixture home: default policy, no project roots, a fake runner.
ScanContext ruleContext(const std::filesystem::path& home);
// The items' titles, in order.
std::vector<std::string> titles(const RuleOutput& output);

}  // namespace tesset::testing
