#pragma once

namespace tesset::platform {

// Processors this process may run on (sched_getaffinity), at least 1.
int activeProcessorCount();

}  // namespace tesset::platform
