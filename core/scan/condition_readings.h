#pragma once
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tesset {

// One snapshot of the machine's state, taken before a scheduled run or a move.
struct ConditionReadings {
    std::optional<bool> onACPower;
    std::optional<double> idleSeconds;
    // Display names of the developer tools, builds and heavy Docker work running now.
    std::set<std::string> busyTools;
    // For each interpreter-like process: its command line, then the chosen environment values with "/" appended.
    std::vector<std::vector<std::string>> processArguments;
    std::set<std::string> processNames;
    // Open path -> short name of the process holding it.
    std::map<std::string, std::string> openFiles;

    bool operator==(const ConditionReadings&) const = default;
};

// Anything that can take a snapshot. Never fails: what cannot be read is absent or empty.
class ConditionReading {
public:
    virtual ~ConditionReading() = default;
    virtual ConditionReadings read() const = 0;
};

}  // namespace tesset
