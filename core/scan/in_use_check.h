#pragma once
#include "core/scan/condition_readings.h"
#include "core/scan/busy_items.h"

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tesset {

// Answers whether items are in use from one snapshot kept for `maxAge` seconds. Shared between
// threads: the snapshot is read under the lock, so concurrent questions wait for one reading.
class InUseCheck {
public:
    using Reader = std::function<ConditionReadings()>;  // callable from any thread
    using Clock = std::function<double()>;              // seconds on a clock that never goes back

    explicit InUseCheck(double maxAge, Reader read = &InUseCheck::runningNow, Clock now = steadySeconds);
    InUseCheck(const InUseCheck&) = delete;
    InUseCheck& operator=(const InUseCheck&) = delete;

    std::optional<BusyItems::InUse> inUse(const BusyItems::ItemFacts& item);
    std::optional<std::string> reason(const BusyItems::ItemFacts& item);
    // "<title>: <reason>" for each busy item, in item order.
    std::vector<std::string> notes(const std::vector<BusyItems::ItemFacts>& items);
    std::optional<BusyItems::InUse> inUse(const CleanupItem& item) { return inUse(BusyItems::factsOf(item)); }
    std::optional<std::string> reason(const CleanupItem& item) { return reason(BusyItems::factsOf(item)); }
    std::vector<std::string> notes(const std::vector<CleanupItem>& items);

    // Busy tools, interpreter command lines, process names and the device-sync agents' open files.
    // Power and idle time are not read.
    static ConditionReadings runningNow();
    static double steadySeconds();

private:
    std::mutex lock;
    const double maxAge;
    const Reader read;
    const Clock now;
    std::optional<ConditionReadings> readings;
    double readAt = 0;
};

}  // namespace tesset
