#pragma once
#include "core/foundation/command_running.h"
#include "core/scan/scan_context.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tesset {

// Every cleanup rule the system knows, in the order the scanner merges them. It composes the scanner's own
// rules and the developer-tool rules, so it stands above both folders.
namespace RuleRegistry {

using Rules = std::vector<std::shared_ptr<const CleanupRule>>;
// Builds one rule afresh from the process environment of that moment.
using Maker = std::function<std::shared_ptr<const CleanupRule>(const Environment& environment)>;

struct Entry {
    std::string id;
    bool scheduled = false;  // an unattended run may use it; otherwise it is in the default set only
    Maker make;              // empty while the rule is not built yet
};

// All rows in merge order: the scheduled ones first, then those of the default set only.
const std::vector<Entry>& entries();
// Rows whose rule is not built yet, in order.
std::vector<std::string> waiting();
// New rule values of the rows that have one; only the scheduled rows when `scheduledOnly`.
Rules build(bool scheduledOnly, const Environment& environment);
// The lists, built afresh with the process environment on every call.
Rules scheduledRules();
Rules defaultRules();

}  // namespace RuleRegistry

}  // namespace tesset
