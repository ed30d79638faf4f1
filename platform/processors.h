#pragma once
#include <cstddef>

namespace tesset::platform {

// Processors this process may run on (sched_getaffinity), at least 1.
int activeProcessorCount();

// Bytes of the second-level data cache of one processor (sysconf, else the kernel's cache
// description of cpu0); 0 when neither says.
size_t level2CacheBytes();

}  // namespace tesset::platform
