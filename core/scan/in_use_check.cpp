/*
 * Answers whether cleanup items are in use by matching them against a reading of the running
 * processes. Every question goes through `inUse` for item facts, which takes a new reading when
 * there is none or the last is too old. `runningNow` is the default reader and builds its reading
 * from a single process list.
 */
#include "core/scan/in_use_check.h"

#include "core/scan/process_list.h"
#include "core/scan/system_conditions.h"

#include <chrono>

namespace tesset {

InUseCheck::InUseCheck(double maxAge, Reader read, Clock now)
    : maxAge(maxAge), read(std::move(read)), now(std::move(now)) {}

double InUseCheck::steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::optional<BusyItems::InUse> InUseCheck::inUse(const BusyItems::ItemFacts& item) {
    std::lock_guard guard(lock);
    // With a `maxAge` of 5, a reading from second 100 still serves at 105 and is replaced after
    // that. Its age counts from when the reading finished.
    if (!readings || now() - readAt > maxAge) {
        readings = read();
        readAt = now();
    }
    return BusyItems::inUse(item, *readings);
}

std::optional<std::string> InUseCheck::reason(const BusyItems::ItemFacts& item) {
    auto found = inUse(item);
    if (!found) return std::nullopt;
    return found->reason;
}

// Each item takes the lock on its own, so a long list can span two readings.
std::vector<std::string> InUseCheck::notes(const std::vector<BusyItems::ItemFacts>& items) {
    std::vector<std::string> out;
    for (const auto& item : items) {
        if (auto found = inUse(item)) out.push_back(item.title + ": " + found->reason);
    }
    return out;
}

std::vector<std::string> InUseCheck::notes(const std::vector<CleanupItem>& items) {
    std::vector<BusyItems::ItemFacts> facts;
    facts.reserve(items.size());
    for (const auto& item : items) facts.push_back(BusyItems::factsOf(item));
    return notes(facts);
}

ConditionReadings InUseCheck::runningNow() {
    const auto processes = ProcessList::all();
    auto running = SystemConditions::runningTools(processes);
    ConditionReadings readings;
    readings.busyTools = std::move(running.tools);
    readings.processArguments = std::move(running.arguments);
    for (const auto& process : processes) {
        if (BusyItems::watchedForOpenFiles().count(process.name)) {
            // A path that several watched processes hold open keeps the name of the last one
            // listed.
            for (auto& path : ProcessList::openPaths(process.pid)) readings.openFiles[path] = process.name;
        }
        readings.processNames.insert(process.name);
        if (!process.scriptName.empty()) readings.processNames.insert(process.scriptName);
    }
    return readings;
}

}  // namespace tesset
