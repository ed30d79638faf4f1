#pragma once
#include "core/scan/condition_readings.h"
#include "core/scan/process_list.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tesset {

// The production reader: power, idle time, the process list, and the tool names running processes stand for.
class SystemConditions final : public ConditionReading {
public:
    struct RunningTools {
        std::set<std::string> tools;
        std::vector<std::vector<std::string>> arguments;
        bool operator==(const RunningTools&) const = default;
    };
    using ArgumentsReader = std::function<std::optional<ProcessList::ArgumentsAndEnvironment>(
        int32_t pid, const std::set<std::string>& keys)>;

    ConditionReadings read() const override;

    static std::optional<bool> onACPower();
    static std::optional<double> idleSeconds();
    static RunningTools runningTools();
    // The same pass over a process list already read.
    static RunningTools runningTools(const std::vector<ProcessList::Entry>& processes);
    // The same pass over a given process list, reading command lines through `readArguments`.
    static RunningTools runningTools(const std::vector<ProcessList::Entry>& processes,
                                     const ArgumentsReader& readArguments);
    static std::set<std::string> busyTools();
    // The tool an interpreter process stands for; `arguments` is its command line, program first.
    static std::optional<std::string> tool(const std::string& name, const std::vector<std::string>& arguments);

    static const std::set<std::string>& toolNames();
    static const std::map<std::string, std::string>& nodeScripts();
    static const std::set<std::string>& pythonEnvironmentKeys();
};

}  // namespace tesset
