#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tesset::testing {

// What a step run in a child process took, as the kernel tells it.
struct ChildUsage {
    int answer = 0;
    int64_t treePeakBytes = 0;        // resident bytes of the child and all under it together, sampled
    int64_t largestProcessBytes = 0;  // wait4's peak: the largest of the child and its reaped children
    double processorSeconds = 0;      // user and system time of the child and its reaped children
};

// Runs `step` in a forked child, with the processes it starts, and measures it. When their resident
// memory together passes `stopAbove`, all of them are killed and the step fails. Absent when the
// child failed or was stopped; `failure` then says why.
std::optional<ChildUsage> usageOfChild(const std::function<int()>& step, int64_t stopAbove,
                                       std::string* failure = nullptr);

}  // namespace tesset::testing
