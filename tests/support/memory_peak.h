#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tesset::testing {

// True in a build with AddressSanitizer, whose shadow memory and quarantine swell what is resident.
bool underAddressSanitizer();

// This process's resident bytes now and at their peak (from /proc); absent where they can't be read.
std::optional<int64_t> residentBytes();
std::optional<int64_t> peakResidentBytes();
// Sets the peak to what is resident now; false where the kernel doesn't allow it.
bool resetPeakResident();

// What a step answered and how far the resident peak rose above what was resident before it ran.
struct PeakGrowth {
    int answer = 0;
    int64_t bytes = 0;
};

// Runs `step` in a child process, alone, so that nothing else this process does counts. A child
// whose resident memory grows past `stopAbove` ends itself at once, so that a step that runs away
// fails its test rather than the machine. Absent when the child failed, stopped itself or couldn't
// reset its peak; `failure` then says why.
std::optional<PeakGrowth> peakGrowthInChild(const std::function<int()>& step, int64_t stopAbove,
                                            std::string* failure = nullptr);

}  // namespace tesset::testing
