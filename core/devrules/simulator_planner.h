#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tesset {

// Which simulators are unavailable and which runtimes must stay, decided from simctl's JSON.
struct SimulatorPlan {
    struct Device {
        std::string udid;
        std::string name;
        std::string runtimeIdentifier;
        std::optional<std::string> folder;
        bool operator==(const Device&) const = default;
    };
    struct Runtime {
        std::string uuid;
        std::string version;
        std::string runtimeIdentifier;
        std::string platformIdentifier;
        std::optional<std::string> imagePath;
        int64_t deviceCount = 0;
        std::optional<std::string> protectedReason;
        bool onlyMatchesSDK = false;

        std::string platformName() const;  // "iOS", or the identifier itself
        bool operator==(const Runtime&) const = default;
    };

    std::vector<Device> unavailable;
    std::vector<Runtime> runtimes;
    bool operator==(const SimulatorPlan&) const = default;
};

namespace SimulatorPlanner {

// Platform identifier to the SDK name xcrun knows it by.
const std::map<std::string, std::string>& sdkNames();
// Throws tesset::Error with a sentence when either JSON text does not have the expected shape.
SimulatorPlan plan(std::string_view devicesJSON, const std::optional<std::string>& runtimesJSON,
                   const std::map<std::string, std::string>& sdkVersions);
// "com.apple.CoreSimulator.SimRuntime.iOS-17-2" reads "iOS 17.2".
std::string runtimeName(const std::string& identifier);
std::vector<std::string> unavailableNotes(const std::vector<SimulatorPlan::Device>& devices, size_t limit);
// Version texts compared with digit runs as numbers: 17.9 < 17.10.
bool numericLess(std::string_view a, std::string_view b);

}  // namespace SimulatorPlanner

}  // namespace tesset
